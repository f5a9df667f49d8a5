#!/usr/bin/env bash
# Installs, from Debian's packages, whatever the build, the program and the tests need and
# this machine lacks. Safe to run again: it asks apt only for what is missing.
set -euo pipefail

packages=(
  # build
  cmake g++ make pkg-config git
  # rebuilds of the three trees compile only what changed
  ccache
  # libraries
  libzip-dev zlib1g-dev libzstd-dev liblzma-dev libbz2-dev libdeflate-dev nlohmann-json3-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libcpp-httplib-dev libglib2.0-dev libcli11-dev
  # OpenSSL's headers: the program loads libcrypto itself for its digests
  libssl-dev
  # at run time: the legacy upgrade downloads with curl; the page's Chinese text and emoji
  curl fonts-noto-cjk fonts-noto-color-emoji
  # tests; xmllint reads the Windows program's task definitions
  libgtest-dev libgmock-dev zip unzip python3 tzdata libxml2-utils
  xvfb xauth x11-utils xdotool imagemagick dbus-x11 dbus-daemon chromium nodejs
  # the Debian package's test (tests/packaging/deb_package.sh): dpkg-shlibdeps for CPack, the
  # desktop's tools it checks the package with, and xdg-mime's answer without a desktop
  # (File::MimeInfo's mimetype)
  dpkg-dev xdg-utils shared-mime-info desktop-file-utils man-db libfile-mimeinfo-perl
  # the sanitizer build and the fuzz targets: clang++, its sanitizer and libFuzzer runtimes,
  # llvm-symbolizer for readable reports
  clang libclang-rt-dev llvm
  # benchmarks (bench/): peak memory through /usr/bin/time; the tools compare.sh measures
  # the program against (zip and unzip are in the tests' line)
  time pigz libarchive-tools p7zip-full
  # the Windows program (scripts/build-windows.sh): mingw-w64 with posix threads, zlib for it,
  # Debian's source tools for the libraries it builds, NSIS for the installer; its tests run
  # under 64-bit Wine, so no i386 architecture is needed; its icon is drawn from the page's
  # logo with rsvg-convert and packed with icotool
  g++-mingw-w64-x86-64-posix libz-mingw-w64-dev dpkg-dev xz-utils nsis wine wine64
  librsvg2-bin icoutils
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

# Debian's own nodejs ships npm separately; other builds of nodejs bring it along.
if ! command -v npm >/dev/null 2>&1; then
  missing+=(npm)
fi

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages need root: run this script as root (or with sudo)." >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The page tests drive Debian's chromium with playwright-core from npm, which never downloads
# a browser of its own.
cd "$(dirname "$0")/.."
if [ ! -d tests/ui/node_modules/playwright-core ] ||
   [ tests/ui/package-lock.json -nt tests/ui/node_modules/.package-lock.json ]; then
  echo "Installing the page tests' npm packages (tests/ui)"
  (cd tests/ui && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
fi
