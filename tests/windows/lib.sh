# Sourced by the Windows tests: a Wine prefix private to the test run, and the folders inside it
# that the program sees as its user's.
#
# Wine sets APPDATA and LOCALAPPDATA from the prefix's registry, whatever the Linux environment
# holds, so the tests build their SketchUp trees inside the prefix:
#   $roaming_appdata  drive_c/users/<user>/AppData/Roaming     (C:\users\<user>\AppData\Roaming)
#   $local_appdata    drive_c/users/<user>/AppData/Local
# and `win_path <linux path inside the prefix>` gives the Windows spelling of a path;
# `roaming V` and `local_su V` are a SketchUp version's folders there, and `install_su V` makes
# the version count as installed.
: "${TARN_EXE:?set TARN_EXE to the tarn.exe under test}"

# No prompts for Mono or Gecko, no debugging chatter on stderr.
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# A session's display is not the tests' business: the programs under test open no window unless
# a test gives them one.
unset DISPLAY WAYLAND_DISPLAY

tarn_test_root=$(mktemp -d)
export WINEPREFIX=$tarn_test_root/prefix
windows_cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$tarn_test_root"
}
trap windows_cleanup EXIT

# Creating the prefix takes a few seconds; every later start is quick.
wine cmd /c exit >/dev/null 2>&1 || { echo "wine cannot start a program" >&2; exit 1; }
win_user=$(wine cmd /c 'echo %USERNAME%' 2>/dev/null | tr -d '\r')
roaming_appdata=$WINEPREFIX/drive_c/users/$win_user/AppData/Roaming
local_appdata=$WINEPREFIX/drive_c/users/$win_user/AppData/Local
mkdir -p "$roaming_appdata" "$local_appdata"

win_path() { # a path under $WINEPREFIX/drive_c -> C:\...
  local rest=${1#"$WINEPREFIX/drive_c"}
  printf 'C:%s' "${rest//\//\\}"
}

# A SketchUp version's two folders in the prefix, and the files that make it count as installed.
roaming() { printf '%s' "$roaming_appdata/SketchUp/SketchUp $1/SketchUp"; }
local_su() { printf '%s' "$local_appdata/SketchUp/SketchUp $1/SketchUp"; }
install_su() { # <version>
  mkdir -p "$(roaming "$1")/Plugins" "$(local_su "$1")"
  printf '{}' >"$(roaming "$1")/SharedPreferences.json"
  printf '{}' >"$(local_su "$1")/PrivatePreferences.json"
}

# Runs tarn.exe with the given arguments; its stdout, stderr and exit status are the program's.
tarn_exe() { wine "$TARN_EXE" "$@"; }

fail() {
  echo "$*" >&2
  exit 1
}
# In a test that stops at the first unexpected failure (set -e), say which command it was, so
# that a run cut short by a command that prints nothing still tells where it stopped.
if [[ $- == *e* ]]; then
  set -E
  trap 'echo "${BASH_SOURCE[0]##*/}:$LINENO: \"$BASH_COMMAND\" ended with status $?" >&2' ERR
fi
# The program's version, written once in CMakeLists.txt's project().
tarn_version() {
  sed -n 's/^project(tarn VERSION \([0-9.]*\).*/\1/p' "${TARN_SOURCE_DIR:?}/CMakeLists.txt"
}
