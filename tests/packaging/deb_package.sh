#!/usr/bin/env bash
# The Debian package, on this machine: made by CPack, installed with apt as a user would, then
# purged. Installed, the desktop entry, the file type (through xdg-mime as a session without a
# desktop asks it), the icons, the manual page, the completion and the program itself must work;
# purged, nothing of the package may be left. Exit 77 (skipped) where it cannot run: not root,
# no apt, or a tarn package already installed, which is someone's own and is not touched.
#
# usage: deb_package.sh <build tree's CPackConfig.cmake>
set -euo pipefail
: "${TARN_SOURCE_DIR:?}"
cpack_config=$(realpath "${1:?usage: deb_package.sh CPackConfig.cmake}")

skip() { echo "skipped: $*"; exit 77; }
fail() { echo "FAIL: $*" >&2; exit 1; }
[ "$(id -u)" = 0 ] || skip "installing a package needs root"
command -v apt-get >/dev/null && command -v dpkg >/dev/null || skip "no apt on this machine"
# dpkg's state of the tarn package: empty or not-installed when it has none.
tarn_state() { dpkg-query -W -f='${db:Status-Status}' tarn 2>/dev/null || true; }
if [[ ! $(tarn_state) =~ ^(not-installed)?$ ]]; then
  skip "a tarn package is already on this machine; remove it first (apt purge tarn)"
fi
for tool in desktop-file-validate update-desktop-database xdg-mime mimetype man cpack; do
  command -v "$tool" >/dev/null || skip "$tool is missing (scripts/install-deps.sh)"
done

work=$(mktemp -d)
installed=0
cleanup() {
  # A failed check must not leave the package behind.
  if ((installed)); then
    DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq tarn >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# Into a folder of its own, so that the build tree is left as it was.
(cd "$work" && cpack --config "$cpack_config" -B "$work/cpack" >"$work/cpack.log" 2>&1) ||
  { cat "$work/cpack.log" >&2; fail "cpack"; }
debs=("$work"/cpack/tarn_*.deb)
[ "${#debs[@]}" = 1 ] && [ -f "${debs[0]}" ] || fail "cpack made no single tarn_*.deb: ${debs[*]}"
deb=${debs[0]}

# Every dependency is a package Debian has, so apt can install the file on a fresh system.
depends=$(dpkg-deb -f "$deb" Depends)
[ -n "$depends" ] || fail "no Depends"
IFS=',|' read -r -a relations <<<"$depends"
for relation in "${relations[@]}"; do
  name=$(sed -E 's/^ *([^ (]+).*/\1/' <<<"$relation")
  [[ $name =~ ^[a-z0-9][a-z0-9.+-]+$ ]] || fail "not a Debian package name: '$relation'"
  policy=$(apt-cache policy "$name" 2>/dev/null)
  grep -Eq '^ *Candidate: [^(]' <<<"$policy" || fail "apt knows no package $name (Depends: $depends)"
done

# A file of the type to ask about.
python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1], "w").writestr("manifest.json", "{}")' \
  "$work/x.tarn"
# xdg-mime as in a session without a desktop (File::MimeInfo's `mimetype`), with no user's own
# MIME or application data in the way.
mkdir -p "$work/home"
headless() {
  env -u XDG_CURRENT_DESKTOP -u DESKTOP_SESSION -u KDE_FULL_SESSION -u GNOME_DESKTOP_SESSION_ID \
    -u MATE_DESKTOP_SESSION_ID -u XDG_DATA_DIRS -u XDG_CONFIG_DIRS -u DISPLAY -u WAYLAND_DISPLAY \
    HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share" XDG_CONFIG_HOME="$work/home/.config" \
    "$@"
}
[ "$(headless xdg-mime query filetype "$work/x.tarn")" != application/x-tarn ] ||
  fail "application/x-tarn is known before the package is installed"

installed=1
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$deb" >"$work/apt.log" 2>&1 ||
  { cat "$work/apt.log" >&2; fail "apt-get install"; }
dpkg -L tarn >"$work/listed"

# The program and its modules load with what the package depends on.
for binary in /usr/libexec/tarn/tarn /usr/libexec/tarn/tarn-window.so /usr/libexec/tarn/tarn-http.so; do
  [ -f "$binary" ] || fail "$binary is missing"
  ! ldd "$binary" | grep 'not found' || fail "$binary lacks a library"
done
[ "$(readlink /usr/bin/tarn)" = ../libexec/tarn/tarn ] || fail "/usr/bin/tarn: $(readlink /usr/bin/tarn)"
[ "$(command -v tarn)" = /usr/bin/tarn ] || fail "tarn on the PATH is $(command -v tarn)"
tarn --help >"$work/help" || fail "tarn --help: exit $?"
grep -q '^usage' "$work/help" || fail "tarn --help: $(cat "$work/help")"
# With no SketchUp at all, `tarn versions` answers nothing, exit 0.
mkdir -p "$work/Roaming" "$work/Local"
status=0
APPDATA=$work/Roaming LOCALAPPDATA=$work/Local timeout 60 tarn versions </dev/null \
  >"$work/versions" 2>"$work/versions.err" || status=$?
[ "$status" = 0 ] && [ ! -s "$work/versions" ] ||
  fail "tarn versions with no SketchUp: exit $status, out: $(cat "$work/versions"), err: $(cat "$work/versions.err")"

# The desktop entry: valid, where applications are looked for, and the one for the type.
desktop=/usr/share/applications/tarn.desktop
[ -f "$desktop" ] || fail "$desktop is missing"
desktop-file-validate "$desktop" >"$work/validate" 2>&1 || fail "desktop-file-validate: $(cat "$work/validate")"
[ ! -s "$work/validate" ] || fail "desktop-file-validate: $(cat "$work/validate")"
grep -q '^application/x-tarn=.*tarn\.desktop' /usr/share/applications/mimeinfo.cache ||
  fail "mimeinfo.cache does not give application/x-tarn to tarn.desktop"
mime=$(headless xdg-mime query filetype "$work/x.tarn")
[ "$mime" = application/x-tarn ] || fail "xdg-mime query filetype x.tarn: '$mime'"
default=$(headless xdg-mime query default application/x-tarn)
[ "$default" = tarn.desktop ] || fail "xdg-mime query default application/x-tarn: '$default'"
[ -f /usr/share/mime/application/x-tarn.xml ] || fail "the MIME database was not refreshed"

for icon in apps/tarn.svg mimetypes/application-x-tarn.svg; do
  grep -q '<svg' "/usr/share/icons/hicolor/scalable/$icon" || fail "icon $icon"
done

# The manual page, found and rendered without a warning.
[ "$(man -w tarn)" = /usr/share/man/man1/tarn.1.gz ] || fail "man -w tarn: $(man -w tarn 2>&1)"
MANWIDTH=80 man --warnings tarn >"$work/man" 2>"$work/man.err" </dev/null || fail "man tarn"
[ ! -s "$work/man.err" ] || fail "man tarn warns: $(cat "$work/man.err")"
grep -q 'tarn restore' "$work/man" || fail "man tarn shows no verbs"
version=$(dpkg-deb -f "$deb" Version)
[[ $(tail -n1 "$work/man") == "tarn $version "* ]] ||
  fail "the manual page's footer does not name tarn $version: $(tail -n1 "$work/man")"

# The completion bash-completion loads on demand.
completion=/usr/share/bash-completion/completions/tarn
[ "$(bash -c "source $completion && complete -p tarn")" = "complete -F _tarn tarn" ] ||
  fail "$completion does not complete tarn"

# Purged, nothing of it is left: every file it listed is gone, and a folder it listed remains
# only as another package's or with others' files in it.
DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq tarn >"$work/purge.log" 2>&1 ||
  { cat "$work/purge.log" >&2; fail "apt-get purge"; }
installed=0
[[ $(tarn_state) =~ ^(not-installed)?$ ]] || fail "dpkg still has tarn after the purge: $(tarn_state)"
while IFS= read -r path; do
  [ "$path" != /. ] || continue
  if [ -L "$path" ] || [ -f "$path" ]; then
    fail "left after the purge: $path"
  elif [ -d "$path" ] && ! dpkg -S "$path" >/dev/null 2>&1 && [ -z "$(ls -A "$path")" ]; then
    fail "empty folder left after the purge: $path"
  fi
done <"$work/listed"
[ ! -e /usr/libexec/tarn ] || fail "/usr/libexec/tarn is left"
[ ! -e /usr/share/mime/application/x-tarn.xml ] || fail "the MIME type is still in the database"
mime=$(headless xdg-mime query filetype "$work/x.tarn")
[ "$mime" != application/x-tarn ] || fail "x.tarn is still application/x-tarn after the purge"
! grep -q 'tarn\.desktop' /usr/share/applications/mimeinfo.cache ||
  fail "mimeinfo.cache still names tarn.desktop"
echo "deb_package: $(basename "$deb") installed, checked and purged ($(grep -c . "$work/listed") paths)"
