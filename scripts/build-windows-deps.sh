#!/usr/bin/env bash
# Builds, for the Windows program, the libraries Debian has no mingw-w64 package of: liblzma,
# libzstd, libbz2, libdeflate and libzip, from Debian's own source packages of the versions the Linux build
# uses, plus the headers of cpp-httplib and nlohmann-json. Static libraries go into one prefix in
# a cache folder outside the repository, once per set of versions; a later run finds them there
# and does nothing.
#
#   scripts/build-windows-deps.sh   prints the prefix (pass it as TARN_WINDOWS_DEPS)
#
# TARN_WINDOWS_CACHE overrides the cache folder (default ~/.cache/tarn-windows).
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
cache=${TARN_WINDOWS_CACHE:-$HOME/.cache/tarn-windows}
host=x86_64-w64-mingw32
toolchain=$here/cmake/mingw-w64-x86_64.cmake

need=(g++-mingw-w64-x86-64-posix libz-mingw-w64-dev dpkg-dev cmake make xz-utils
      nlohmann-json3-dev libdeflate-dev)
missing=()
for p in "${need[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  apt-get install -y --no-install-recommends "${missing[@]}" >&2
fi

# The source packages that match what this machine has installed for the Linux build.
packages=(xz-utils:liblzma-dev libzstd:libzstd-dev bzip2:libbz2-dev libdeflate:libdeflate-dev
          libzip:libzip-dev cpp-httplib:libcpp-httplib-dev nlohmann-json3:nlohmann-json3-dev)
versions=""
for entry in "${packages[@]}"; do
  binary=${entry#*:}
  versions+="${entry%%:*}=$(dpkg-query -W -f='${source:Version}' "$binary" 2>/dev/null || echo none) "
done
key=$(echo "$versions" | sha256sum | cut -c1-12)
prefix=$cache/prefix-$key
if [[ -f $prefix/.complete ]]; then
  echo "$prefix"
  exit 0
fi

# deb-src entries of this machine's suite, kept private to the cache: the system's apt
# sources stay as they are.
suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
apt_dir=$cache/apt
mkdir -p "$apt_dir/lists/partial"
cat >"$apt_dir/sources.list" <<SOURCES
deb-src http://deb.debian.org/debian $suite main
deb-src http://deb.debian.org/debian $suite-updates main
SOURCES
apt_options=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o Dir::Etc::SourceParts=/dev/null
             -o "Dir::State::Lists=$apt_dir/lists")
apt-get "${apt_options[@]}" update >&2

work=$cache/work-$key
rm -rf "$work" "$prefix"
mkdir -p "$work" "$prefix"/{include,lib}

fetch() { # source package, binary package whose version to match -> unpacked folder
  local version
  version=$(dpkg-query -W -f='${source:Version}' "$2")
  # The installed version may have been replaced in the suite by a stable update of the same
  # upstream release (a security fix); that one is taken then, and said.
  (cd "$work" && {
     apt-get "${apt_options[@]}" source --download-only "$1=$version" >&2 ||
       { echo "build-windows-deps: $1 $version is no longer served; taking the suite's" >&2 &&
         apt-get "${apt_options[@]}" source --download-only "$1" >&2; }
   } && dpkg-source -x --skip-patches "$(ls "$1"_*.dsc | head -1)" "$1-src" >&2) || return 1
  # Debian's own patches are applied too, so that the code is the code the Linux build runs.
  (cd "$work/$1-src" && if [[ -f debian/patches/series ]]; then
     while read -r patch; do
       [[ -z $patch || $patch == \#* ]] || patch -p1 <"debian/patches/${patch%% *}" >&2
     done <debian/patches/series
   fi) || return 1
  echo "$work/$1-src"
}

cmake_build() { # source folder, build folder, options...
  local src=$1 build=$2
  shift 2
  cmake -S "$src" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DTARN_WINDOWS_DEPS="$prefix" \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF "$@" >&2
  cmake --build "$build" -j"$(nproc)" >&2
  cmake --install "$build" >&2
}

src=$(fetch xz-utils liblzma-dev)
cmake_build "$src" "$work/xz-build"

src=$(fetch libzstd libzstd-dev)
cmake_build "$src/build/cmake" "$work/zstd-build" -DZSTD_BUILD_PROGRAMS=OFF \
  -DZSTD_BUILD_SHARED=OFF -DZSTD_BUILD_STATIC=ON -DZSTD_BUILD_TESTS=OFF

src=$(fetch bzip2 libbz2-dev)
(cd "$src" && make -j"$(nproc)" libbz2.a CC=$host-gcc-posix AR=$host-ar RANLIB=$host-ranlib >&2 &&
   cp libbz2.a "$prefix/lib/" && cp bzlib.h "$prefix/include/")

# Its Makefile names the static library of a mingw build libdeflatestatic.lib.
src=$(fetch libdeflate libdeflate-dev)
(cd "$src" && make -j"$(nproc)" libdeflatestatic.lib CC=$host-gcc-posix AR=$host-ar >&2 &&
   cp libdeflatestatic.lib "$prefix/lib/libdeflate.a" && cp libdeflate.h "$prefix/include/")

src=$(fetch libzip libzip-dev)
cmake_build "$src" "$work/libzip-build" -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF \
  -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF -DENABLE_WINDOWS_CRYPTO=OFF -DENABLE_BZIP2=ON \
  -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF \
  -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF

# cpp-httplib upstream is one header; Debian splits it into a library for Linux only.
src=$(fetch cpp-httplib libcpp-httplib-dev)
cp "$src/httplib.h" "$prefix/include/"

# nlohmann-json is header-only: Debian's header serves as it is. Copied, so that the cross
# build's include path holds no Linux system header.
cp -r /usr/include/nlohmann "$prefix/include/"

touch "$prefix/.complete"
rm -rf "$work"
echo "$prefix"
