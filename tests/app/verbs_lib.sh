# Sourced by the tests of the command verbs (tarn versions, backup, info, verify, preview,
# restore), which drive the built program from outside: a private temporary folder with SketchUp
# trees in it, the program's output and exit status captured, and the fixtures they share.
#
# Every run is in English unless a test says otherwise, and has stdin and stderr that are not
# terminals, as under ctest.
: "${TARN_BINARY:?set TARN_BINARY to the program under test}"

work=$(mktemp -d)
sketchup_pid="" sketchup_watcher=""
verbs_cleanup() {
  [ -z "$sketchup_pid" ] || kill -KILL "$sketchup_pid" 2>/dev/null || true
  [ -z "$sketchup_watcher" ] || wait "$sketchup_watcher" 2>/dev/null || true
  rm -rf "$work"
}
trap verbs_cleanup EXIT
export APPDATA=$work/Roaming LOCALAPPDATA=$work/Local
mkdir -p "$APPDATA" "$LOCALAPPDATA"
unset LC_ALL LC_MESSAGES LANGUAGE
export LANG=C
# The folder every run starts in, where default archive names land.
cwd=$work/cwd
mkdir -p "$cwd"
cd "$cwd"

# Debian's python3 when there is one: a version manager's shim first in PATH costs most of a
# second at every start, and these tests start it often.
if [ -x /usr/bin/python3 ]; then
  python3() { /usr/bin/python3 "$@"; }
fi

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# run <arg>...: runs the program with stdin from /dev/null; leaves $out, $err and $status.
run() {
  status=0
  "$TARN_BINARY" "$@" </dev/null >"$work/run.out" 2>"$work/run.err" || status=$?
  out=$(cat "$work/run.out")
  err=$(cat "$work/run.err")
}
# expect <status> <what>: the last run ended with that status.
expect() {
  [ "$status" = "$1" ] || fail "$2: exit $status (expected $1)
stdout: $out
stderr: $err"
}
# expect_ok <what>: the last run succeeded and wrote nothing on stderr (no question, no bar).
expect_ok() {
  expect 0 "$1"
  [ -z "$err" ] || fail "$1: stderr not empty: $err"
}
# expect_error <status> <verb> <what>: the last run failed with that status, said why on stderr
# after the verb's prefix, and printed nothing on stdout.
expect_error() {
  expect "$1" "$3"
  [ -z "$out" ] || fail "$3: stdout not empty: $out"
  [[ "$err" == "tarn $2: "?* ]] || fail "$3: stderr lacks the prefix \"tarn $2: \": $err"
}
has_cjk() { python3 -c 'import re, sys; sys.exit(not re.search("[\u4e00-\u9fff]", sys.argv[1]))' "$1"; }

# json_get <json text> <python expression on `v`>
json_get() {
  python3 -c 'import json, sys; v = json.loads(sys.argv[1]); print(eval(sys.argv[2]))' "$1" "$2"
}
# json_check <what> <json text> <python condition on `v`>
json_check() {
  [ "$(json_get "$2" "$3")" = True ] || fail "$1: not ($3) in: $2"
}
json_quote() { python3 -c 'import json, sys; print(json.dumps(sys.argv[1], ensure_ascii=False))' "$1"; }

roaming() { printf '%s' "$APPDATA/SketchUp/SketchUp $1/SketchUp"; }
local_su() { printf '%s' "$LOCALAPPDATA/SketchUp/SketchUp $1/SketchUp"; }
install_su() { # <version>: the files that make a version count as installed
  mkdir -p "$(roaming "$1")/Plugins" "$(local_su "$1")"
  printf '{}' >"$(roaming "$1")/SharedPreferences.json"
  printf '{}' >"$(local_su "$1")/PrivatePreferences.json"
}

# The marker a damaged archive has one byte of flipped; in an uncompressed archive it stands in
# the entry's data as written.
damage_marker=TARN-TEST-DAMAGE-MARKER-0123456789

# make_source <version>: an installed version with every part: extensions (a Chinese name among
# them, and a folder), shortcuts, environment preferences, a default template, styles.
make_source() {
  local v=$1 src
  install_su "$v"
  src=$(roaming "$v")
  mkdir -p "$src/Plugins/tool" "$src/Templates" "$src/Styles"
  printf 'puts 1\n' >"$src/Plugins/a.rb"
  printf 'require "tool/main"\n' >"$src/Plugins/tool.rb"
  printf '%s\n' "$damage_marker" >"$src/Plugins/tool/main.rb"
  printf '# 工具\n' >"$src/Plugins/工具.rb"
  printf 'skp' >"$src/Templates/Office.skp"
  printf 'style' >"$src/Styles/Ink.style"
  printf '{"Windows Only": {"Settings": {"Num_Shortcuts": 2, "Shortcut0": "Tools/Line:L"}},
 "Shared for All Computers": {"Preferences": {"Units": "mm"}}}' >"$src/SharedPreferences.json"
  printf '{"This Computer Only": {"Extensions": {"a": true},
 "Preferences": {"DefaultTemplate%s": "%s/Templates/Office.skp"}}}' "${v: -2}" "$src" \
    >"$(local_su "$v")/PrivatePreferences.json"
}

# make_target <version>: an installed version with data of its own in every part, set as a
# restore of its own safety backup would set it, so that undoing a restore can give it back.
make_target() {
  local v=$1 dst
  install_su "$v"
  dst=$(roaming "$v")
  mkdir -p "$dst/Plugins/old" "$dst/Templates" "$dst/Styles"
  printf '# already here\n' >"$dst/Plugins/old.rb"
  printf 'data' >"$dst/Plugins/old/data.bin"
  printf 'old skp' >"$dst/Templates/Old.skp"
  printf 'old style' >"$dst/Styles/Old.style"
  printf '{"Windows Only": {"Settings": {"Num_Shortcuts": 1, "Shortcut0": "Edit/Copy:C"}},
 "Shared for All Computers": {"Preferences": {"Units": "inch"}}}' >"$dst/SharedPreferences.json"
  printf '{"This Computer Only": {"Extensions": {"old": true},
 "Preferences": {"DefaultTemplate%s": "%s/Templates/Old.skp"}}}' "${v: -2}" "$dst" \
    >"$(local_su "$v")/PrivatePreferences.json"
}

# make_archive <file> <version> <plugins> <shortcuts> <env> <compressed>: a backup made through
# the command the page runs, so that a fault of the backup verb does not hide the others'.
make_archive() {
  local args
  args=$(printf '{"suVersion":"%s","backupPlugins":%s,"backupShortcuts":%s,"backupEnv":%s,' \
    "$2" "$3" "$4" "$5")
  args+=$(printf '"desc":"a note","outputPath":%s,"creatorVersion":"1.0","useCompression":%s,' \
    "$(json_quote "$1")" "$6")
  args+='"pluginsCount":3,"shortcutsCount":2,"envCount":2}'
  "$TARN_BINARY" invoke create_backup "$args" >/dev/null </dev/null ||
    fail "the fixture archive $1 could not be made"
}

# damage <archive> <copy>: the copy with one byte of the marker's entry flipped.
damage() {
  python3 - "$1" "$2" "$damage_marker" <<'PY'
import sys
data = bytearray(open(sys.argv[1], "rb").read())
marker = sys.argv[3].encode()
at = data.find(marker)
assert at >= 0 and data.find(marker, at + 1) < 0, "the marker is not in the archive once"
data[at + 5] ^= 0xFF
open(sys.argv[2], "wb").write(data)
PY
}

# make_archives: the archives of SketchUp 2024 the tests read, under $work/archives: $full (every
# part, compressed), $plugins_only, $stored (every part, stored) and $damaged (a copy of $stored
# with one entry's byte flipped).
make_archives() {
  full=$work/archives/full.tarn
  plugins_only=$work/archives/plugins-only.tarn
  stored=$work/archives/stored.tarn
  damaged=$work/archives/damaged.tarn
  mkdir -p "$work/archives"
  make_archive "$full" 2024 true true true true
  make_archive "$plugins_only" 2024 true false false true
  make_archive "$stored" 2024 true true true false
  damage "$stored" "$damaged"
}

# invoke_answer <command> <json>: the command's answer through `tarn invoke`.
invoke_answer() { "$TARN_BINARY" invoke "$1" "$2" </dev/null; }
restore_args() { # <archive> <version> <plugins> <shortcuts> <env>
  printf '{"filePath":%s,"suVersion":"%s","restorePlugins":%s,"restoreShortcuts":%s,"restoreEnv":%s}' \
    "$(json_quote "$1")" "$2" "$3" "$4" "$5"
}

# tree_state <folder>...: every path below the folders with its type and, for a file, its
# content's hash; equal states are equal trees, byte for byte.
tree_state() {
  local folder
  for folder in "$@"; do
    echo "== $folder"
    [ -e "$folder" ] || continue
    (cd "$folder" && find . -printf '%p %y\n' | LC_ALL=C sort &&
      find . -type f -print0 | LC_ALL=C sort -z | xargs -0 -r sha256sum)
  done
}
# target_state <version>: the target's folders, byte for byte, and its preference files as JSON
# values; reset_target <version>: the target as make_target makes it.
target_state() {
  local dst
  dst=$(roaming "$1")
  tree_state "$dst/Plugins" "$dst/Templates" "$dst/Styles"
  python3 -c 'import json, sys
for f in sys.argv[1:]: print(json.dumps(json.load(open(f)), sort_keys=True))' \
    "$dst/SharedPreferences.json" "$(local_su "$1")/PrivatePreferences.json"
}
reset_target() {
  rm -rf "$(roaming "$1")" "$(local_su "$1")"
  make_target "$1"
}
# Everything the program could write: both SketchUp trees and the current folder; not the
# versions' lock files in the program's own folder, which every run takes.
everything() {
  tree_state "$APPDATA" "$LOCALAPPDATA" "$cwd" | grep -v -e '^\./tarn/locks' -e '^\./tarn [d]$' \
    -e ' \./tarn/locks/'
}

today() { date +%y%m%d; }

# zip_names <archive>: the entries' names, sorted, one a line.
zip_names() {
  python3 -c 'import sys, zipfile; print("\n".join(sorted(zipfile.ZipFile(sys.argv[1]).namelist())))' "$1"
}
# zip_methods <archive>: the set of compression methods of the file entries, e.g. "{0}".
zip_methods() {
  python3 -c 'import sys, zipfile
print(sorted({i.compress_type for i in zipfile.ZipFile(sys.argv[1]).infolist() if not i.is_dir()}))' "$1"
}

# A stand-in for a running SketchUp: a copy of sleep whose image name is SketchUp.exe. Waits
# until /proc shows the new program (bounded generously for a loaded machine). A subshell with
# stderr discarded starts it and waits for it, so that the shell's notice of a killed job stays
# off the test's output; it writes the stand-in's exit status when it ends.
start_sketchup() {
  mkdir -p "$work/bin"
  cp /bin/sleep "$work/bin/SketchUp.exe"
  rm -f "$work/sketchup.pid" "$work/sketchup.status"
  (
    "$work/bin/SketchUp.exe" 600 &
    echo $! >"$work/sketchup.pid"
    ended=0
    wait $! || ended=$?
    echo "$ended" >"$work/sketchup.status"
  ) 2>/dev/null &
  sketchup_watcher=$!
  local _
  for _ in $(seq 200); do
    if [ -s "$work/sketchup.pid" ]; then
      sketchup_pid=$(cat "$work/sketchup.pid")
      [ "$(readlink "/proc/$sketchup_pid/exe" 2>/dev/null)" = "$work/bin/SketchUp.exe" ] && return
    fi
    sleep 0.1
  done
  fail "the SketchUp stand-in did not start"
}
# wait_sketchup_end: waits for the stand-in to end; leaves its exit status in $sketchup_status.
wait_sketchup_end() {
  wait "$sketchup_watcher" || true
  sketchup_pid="" sketchup_watcher=""
  sketchup_status=$(cat "$work/sketchup.status")
}
# Whether the stand-in still runs (a zombie has ended).
sketchup_running() {
  [ -n "$sketchup_pid" ] && [ -e "/proc/$sketchup_pid" ] &&
    ! grep -q '^State:.*Z' "/proc/$sketchup_pid/status" 2>/dev/null
}

# expect_json <what>: the last run's stdout is one JSON value and nothing else, indented by two
# spaces when it spans lines.
expect_json() {
  python3 - "$out" <<'PY' || fail "$1: stdout is not JSON as the verbs print it: $out"
import json, re, sys
text = sys.argv[1]
value = json.loads(text)
lines = text.split("\n")
if len(lines) > 1:
    assert re.match(r"^  [^ ]", lines[1]), "not indented by two spaces"
PY
}

# on_terminal <input> <arg>...: runs the program in the current folder with a terminal (script
# from util-linux) as stdin and stderr, typing the input; stdout goes to a file. Leaves stdout
# in $out, what the terminal showed in $shown, and the status in $status.
on_terminal() {
  local input=$1 command
  shift
  command=$(printf '%q ' "$TARN_BINARY" "$@")
  status=0
  printf '%s' "$input" |
    script -qefc "cd $(printf %q "$PWD") && $command>$(printf %q "$work/pty.out")" /dev/null \
      >"$work/pty.shown" 2>&1 || status=$?
  shown=$(cat "$work/pty.shown")
  out=$(cat "$work/pty.out")
}
