#!/usr/bin/env bash
# The window on Windows, under Wine: tarn.exe finds Microsoft Edge (a stand-in that records how
# it was started and, like Edge, hands over to a child process), serves the page to it on
# 127.0.0.1 under a token, and ends when the last of Edge's processes has ended, or when the
# page closes the window. With no browser installed it says so and fails.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

stand_ins=${TARN_STAND_INS:-$(dirname "$TARN_EXE")/stand_ins}
edge_folder="$WINEPREFIX/drive_c/Program Files (x86)/Microsoft/Edge/Application"
mkdir -p "$edge_folder"
cp "$stand_ins/msedge.exe" "$edge_folder/"

exchange=$WINEPREFIX/drive_c/tarn-window-test
mkdir -p "$exchange"
log=$exchange/edge-command-line.txt
quit=$exchange/quit
export TARN_STAND_IN_LOG TARN_STAND_IN_QUIT
TARN_STAND_IN_LOG=$(win_path "$log")
TARN_STAND_IN_QUIT=$(win_path "$quit")

fail() {
  echo "FAIL: $*" >&2
  [ -s "$tarn_test_root/stderr" ] && sed 's/^/  tarn.exe: /' "$tarn_test_root/stderr" >&2
  exit 1
}

# Starts tarn.exe in the background with the given arguments and waits for Edge to be started.
start_window() {
  rm -f "$log"
  tarn_exe "$@" >"$tarn_test_root/stdout" 2>"$tarn_test_root/stderr" &
  tarn_pid=$!
  for _ in $(seq 600); do
    [ -f "$log" ] && break
    kill -0 "$tarn_pid" 2>/dev/null || fail "tarn.exe ended before it started the browser"
    sleep 0.1
  done
  [ -f "$log" ] || fail "the browser was not started within a minute"
  command_line=$(cat "$log")
  address=$(grep -oE -- '--app=[^ "]+' <<<"$command_line" | cut -d= -f2-)
}

# Waits for tarn.exe to end; its exit status must be the one given.
expect_end() {
  local expected=$1 tarn_pid=${2:-$tarn_pid} status=0
  for _ in $(seq 300); do
    kill -0 "$tarn_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$tarn_pid" 2>/dev/null && fail "tarn.exe is still running after its browser ended"
  wait "$tarn_pid" || status=$?
  [ "$status" = "$expected" ] || fail "tarn.exe ended with $status, not $expected"
}

bridge() { # <address> <json>: the bridge's reply
  curl -s --max-time 10 -H 'Content-Type: application/json' --data "$2" "${1}__tarn/bridge"
}

# --- Edge is started on the page, as an app window of its own profile, centred ---
start_window --restore 'C:\备份\my backup.tarn' 2024
[[ $address =~ ^http://127\.0\.0\.1:[0-9]+/[0-9a-f]{32}/$ ]] ||
  fail "the browser was not given the page's address: $command_line"
profile="--user-data-dir=$(win_path "$local_appdata/tarn/browser")"
for argument in "$profile" --window-size=860,685 --no-first-run --no-default-browser-check; do
  grep -qF -- "$argument" <<<"$command_line" || fail "no $argument in: $command_line"
done
grep -qE -- '--window-position=[0-9]+,[0-9]+( |$)' <<<"$command_line" ||
  fail "no window position in: $command_line"

# The address answers the page, with a bridge that leaves the frame and the dialogs to the host.
page=$(curl -s --max-time 10 -w '\n%{http_code}' "$address")
[ "$(tail -n1 <<<"$page")" = 200 ] || fail "the page's address answered $(tail -n1 <<<"$page")"
grep -q '"hostFrame":true' <<<"$page" || fail "the page is not told that Edge draws the frame"
for op in dialog.save dialog.open dialog.folder dialog.message dialog.ask window.close openUrl; do
  grep -qE "\"hostOperations\":\[[^]]*\"$op\"" <<<"$page" || fail "the host does not answer $op"
done
# Commands reach the program; the page sees the arguments it was started with.
reply=$(bridge "$address" '{"op":"invoke","command":"get_cli_args","args":{}}')
grep -qF '"--restore","C:\\备份\\my backup.tarn","2024"]' <<<"$reply" ||
  fail "get_cli_args answered $reply"
# Without the token there is nothing.
port=$(sed -E 's|^http://127\.0\.0\.1:([0-9]+)/.*|\1|' <<<"$address")
status=$(curl -s --max-time 10 -o /dev/null -w '%{http_code}' "http://127.0.0.1:$port/")
[ "$status" = 403 ] || fail "a request without the token answered $status"

# The launcher has ended; its child still shows the window, so the program goes on.
sleep 1
kill -0 "$tarn_pid" 2>/dev/null || fail "tarn.exe ended while the browser's child process ran"
touch "$quit"
expect_end 0
rm "$quit"

# --- A second window at the same time gets a browser profile of its own ---
# A browser started on a profile in use hands its window over to the running one and ends,
# which would end the second program at once.
start_window
first_pid=$tarn_pid
log=$exchange/second-edge-command-line.txt
TARN_STAND_IN_LOG=$(win_path "$log")
start_window
grep -qF -- "$profile " <<<"$command_line" && fail "the second window shares the first's profile"
grep -qE -- "--user-data-dir=.*\\\\tarn\\\\browser-[0-9]+( |\"|$)" <<<"$command_line" ||
  fail "the second window has no profile of its own: $command_line"
touch "$quit"
expect_end 0
expect_end 0 "$first_pid"
rm "$quit"

# --- The page's close button closes the window; the program then ends ---
start_window
reply=$(bridge "$address" '{"op":"window.close"}')
[ "$reply" = '{"ok":true,"value":null}' ] || fail "window.close answered $reply"
expect_end 0

# --- Neither Edge nor Chrome: a clear message, and no success ---
rm "$edge_folder/msedge.exe"
status=0
tarn_exe >"$tarn_test_root/stdout" 2>"$tarn_test_root/stderr" || status=$?
[ "$status" != 0 ] || fail "tarn.exe succeeded without a browser"
grep -q '找不到 Microsoft Edge，也找不到 Google Chrome' "$tarn_test_root/stderr" ||
  fail "no message naming the missing browser"
echo "PASS"
