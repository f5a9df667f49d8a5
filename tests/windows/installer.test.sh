#!/usr/bin/env bash
# tarn-setup.exe /S in a fresh prefix: the programs below %LOCALAPPDATA%\Programs\tarn, the Start
# menu entry, the .tarn file type and the Apps & features entry, all without administrator
# rights; then uninstall.exe /S takes back exactly what was installed, and leaves alone what is
# not the installer's (a file the user put in the folder, a file type another program took).
set -euo pipefail
: "${TARN_SETUP_EXE:?set TARN_SETUP_EXE to the installer under test}"
: "${TARN_SOURCE_DIR:?}"
source "$(dirname "$0")/lib.sh"

# The text of one registry value (`@` for the key's default); fails when there is none. Read
# from an export, which is UTF-16: `reg query` prints in the console's code page, where the
# program's Chinese name does not survive.
reg_value() {
  local export_file=$WINEPREFIX/drive_c/tarn-test-export.reg status
  wine reg export "$1" "$(win_path "$export_file")" /y >/dev/null 2>&1 || return 1
  python3 - "$export_file" "$1" "$2" <<'PY' && status=0 || status=$?
import re, sys
path, key, name = sys.argv[1:]
roots = {"HKCU": "HKEY_CURRENT_USER", "HKLM": "HKEY_LOCAL_MACHINE"}
head, _, rest = key.partition("\\")
section = "[" + roots.get(head, head) + "\\" + rest + "]"
lines = open(path, encoding="utf-16").read().splitlines()
lines = lines[lines.index(section) + 1:]
wanted = "@" if name == "@" else '"' + name.replace("\\", "\\\\").replace('"', '\\"') + '"'
for line in lines:
    if line.startswith("["):
        break
    if line.startswith(wanted + '="'):
        print(re.sub(r'\\(.)', r'\1', line[len(wanted) + 2:-1]))
        sys.exit(0)
sys.exit(1)
PY
  rm -f "$export_file"
  return "$status"
}
no_key() { ! wine reg query "$1" >/dev/null 2>&1; }
install() {
  wine "$TARN_SETUP_EXE" /S
  wineserver -w
}
uninstall() {
  wine "$install_dir/uninstall.exe" /S
  # The uninstaller copies itself to TEMP and runs from there, so its own process ends at once.
  wineserver -w
}
# Every file and folder of the user's profile but TEMP (where the uninstaller's copy of itself
# waits for a restart to be deleted, as on Windows).
profile_listing() {
  (cd "$WINEPREFIX/drive_c/users" && find . \( -path "./$win_user/Temp" -o \
    -path "./$win_user/AppData/Local/Temp" \) -prune -o -print | sort)
}

version=$(tarn_version)
product=$(sed -n 's/.*kProductName = "\([^"]*\)".*/\1/p' "$TARN_SOURCE_DIR/src/app/app_info.h")
[ -n "$version" ] && [ -n "$product" ] || fail "no version or product name in the sources"
install_dir=$local_appdata/Programs/tarn
shortcut="$roaming_appdata/Microsoft/Windows/Start Menu/Programs/$product.lnk"
classes='HKCU\Software\Classes'
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\tarn'
open_command="\"$(win_path "$install_dir")\\tarn.exe\" --restore \"%1\""

# What the build produced beside tarn.exe is what the installer ships.
expected_files=$(cd "$(dirname "$TARN_EXE")" && ls tarn.exe tarn.com 2>/dev/null; echo uninstall.exe)
expected_files=$(sort <<<"$expected_files")
# Windows keeps the per-user programs folder once anything was installed there.
mkdir -p "$local_appdata/Programs"
before=$(profile_listing)

install
[ "$(cd "$install_dir" && ls | sort)" = "$expected_files" ] ||
  fail "installed files: $(ls "$install_dir" | tr '\n' ' ')"
cmp "$install_dir/tarn.exe" "$TARN_EXE"
[ ! -e "$(dirname "$TARN_EXE")/tarn.com" ] || cmp "$install_dir/tarn.com" "$(dirname "$TARN_EXE")/tarn.com"
[ -s "$shortcut" ] || fail "no Start menu entry at $shortcut"
# A shell link holds its target's path as 8-bit text (and its icon's in UTF-16).
strings -a "$shortcut" | grep -qxF "$(win_path "$install_dir")\\tarn.exe" ||
  fail "the Start menu entry does not start tarn.exe"

[ "$(reg_value "$classes\\.tarn" @)" = tarn.archive ] || fail ".tarn is not tarn's file type"
[ "$(reg_value "$classes\\tarn.archive\\shell\\open\\command" @)" = "$open_command" ] ||
  fail "opening a .tarn file runs: $(reg_value "$classes\\tarn.archive\\shell\\open\\command" @)"

[ "$(reg_value "$uninstall_key" DisplayName)" = "$product" ] || fail "DisplayName"
[ "$(reg_value "$uninstall_key" DisplayVersion)" = "$version" ] || fail "DisplayVersion"
[ "$(reg_value "$uninstall_key" UninstallString)" = "\"$(win_path "$install_dir")\\uninstall.exe\"" ] ||
  fail "UninstallString: $(reg_value "$uninstall_key" UninstallString)"
no_key 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\tarn' ||
  fail "the installer wrote below HKLM"

# Round one: the user keeps a file in the program's folder and another program takes over
# .tarn. The uninstaller removes its own files, shortcut and entry, and nothing of theirs.
printf 'mine' >"$install_dir/notes.txt"
wine reg add "$classes\\.tarn" /ve /d other.archive /f >/dev/null 2>&1
uninstall
[ "$(ls "$install_dir")" = notes.txt ] || fail "left in the folder: $(ls "$install_dir" | tr '\n' ' ')"
[ ! -e "$shortcut" ] || fail "the Start menu entry stayed"
[ "$(reg_value "$classes\\.tarn" @)" = other.archive ] || fail "another program's .tarn type went"
no_key "$classes\\tarn.archive" || fail "tarn's file type stayed"
no_key "$uninstall_key" || fail "the Apps & features entry stayed"

# Round two, on a clean profile: after install and uninstall the profile is as it was.
rm -r "$install_dir"
wine reg delete "$classes\\.tarn" /f >/dev/null 2>&1
install
uninstall
after=$(profile_listing)
[ "$before" = "$after" ] || fail "left behind: $(diff <(echo "$before") <(echo "$after") || true)"
no_key "$classes\\.tarn" || fail ".tarn stayed"
no_key "$classes\\tarn.archive" || fail "tarn's file type stayed"
no_key "$uninstall_key" || fail "the Apps & features entry stayed"
echo ok
