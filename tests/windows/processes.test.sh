#!/usr/bin/env bash
# The Windows program's processes, console and arguments under Wine: SketchUp found and ended
# by image name in any letter case; a child's arguments surviving Windows quoting; Explorer
# started with the file selected; tarn.com (console) and tarn.exe (window) printing the same
# bytes and exit status as on Linux, Chinese included; Ctrl+C stopping `tarn serve` cleanly.
# The stand-ins (tests/windows/stand_ins) are built into stand_ins/ beside tarn.exe.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

tarn_com=${TARN_EXE%.exe}.com
stand_ins=${TARN_STAND_INS:-$(dirname "$TARN_EXE")/stand_ins}
# Wine turns the arguments it is given into Windows text by the Linux locale.
export LC_ALL=C.UTF-8

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
expect_eq() { # what, expected, actual
  [[ $3 == "$2" ]] || fail "$1: expected [$2], got [$3]"
}
# Runs a command with its stdout in $out, stderr in $err and exit status in $status.
capture() {
  local out_file=$tarn_test_root/out err_file=$tarn_test_root/err
  status=0
  "$@" >"$out_file" 2>"$err_file" || status=$?
  out=$(<"$out_file")
  err=$(<"$err_file")
  # Command substitution drops only the last newline; a CR anywhere would show here.
  if grep -q $'\r' "$out_file"; then
    fail "$* wrote a CR to stdout"
  fi
}
wait_until() { # seconds, command...: true once the command succeeds
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.2
  done
}

# ---- The two programs: tarn.exe opens no console window, tarn.com is the console one.
if command -v x86_64-w64-mingw32-objdump >/dev/null; then
  subsystem() { x86_64-w64-mingw32-objdump -p "$1" | awk '$1 == "Subsystem" { print $2 }'; }
  expect_eq "tarn.exe subsystem" 00000002 "$(subsystem "$TARN_EXE")"
  expect_eq "tarn.com subsystem" 00000003 "$(subsystem "$tarn_com")"
fi

# ---- Console output and exit status, from Wine directly and from cmd, which picks tarn.com
# for `tarn` (.COM before .EXE in PATHEXT).
program_folder=$(dirname "$TARN_EXE")
tarn_com_direct() { wine "$tarn_com" "$@"; }
tarn_in_cmd() { (cd "$program_folder" && wine cmd /c tarn "$@"); }
for run in tarn_exe tarn_com_direct tarn_in_cmd; do
  capture "$run" --help
  expect_eq "$run --help status" 0 "$status"
  [[ $out == *"usage:"*"tarn invoke <command> [<json>]"* ]] || fail "$run --help printed [$out]"

  capture "$run" invoke
  expect_eq "$run invoke (no command) status" 2 "$status"
  [[ $err == "usage: tarn invoke"* ]] || fail "$run invoke printed [$err] on stderr"

  capture "$run" invoke no_such_command
  expect_eq "$run invoke no_such_command status" 1 "$status"
  [[ -n $err && -z $out ]] || fail "$run invoke no_such_command: stdout [$out], stderr [$err]"

  # Arguments arrive as UTF-8 whatever the ANSI code page, and the answer is printed as the
  # same bytes Linux prints.
  capture "$run" invoke get_cli_args '{"名字":"备份 文件"}'
  expect_eq "$run invoke get_cli_args status" 0 "$status"
  [[ $out == '["'*'","invoke","get_cli_args","{\"名字\":\"备份 文件\"}"]' ]] ||
    fail "$run invoke get_cli_args printed [$out]"
done

# ---- SketchUp, found and ended by image name in any letter case.
su_running() {
  capture tarn_exe invoke check_su_running
  [[ $status == 0 ]] || fail "check_su_running: status $status, [$err]"
  printf '%s' "$out"
}
expect_eq "check_su_running with nothing running" false "$(su_running)"
programs=$WINEPREFIX/drive_c/programs
mkdir -p "$programs"
for name in SketchUp.exe sketchup.EXE; do
  cp "$stand_ins/SketchUp.exe" "$programs/$name"
  wine "$(win_path "$programs/$name")" &
  sketchup=$!
  wait_until 60 test "$(su_running)" = true || fail "$name running was not seen"
  capture tarn_exe invoke kill_su_process
  expect_eq "kill_su_process answer ($name)" "0 null" "$status $out"
  # Answered only once the process has gone.
  expect_eq "check_su_running after kill_su_process ($name)" false "$(su_running)"
  wait_until 10 eval '! kill -0 $sketchup 2>/dev/null' || {
    fail "$name still runs after kill_su_process"
    kill -9 "$sketchup"
  }
  wait "$sketchup" || true
  rm "$programs/$name"
done

# ---- SketchUp asked to close before it is ended by force. The stand-in (sketchup_window.exe,
# copied to SketchUp.exe) writes each WM_CLOSE its windows get to its record file, one line per
# window ("main", "owned", "hidden"), and either closes when asked or, like SketchUp with its
# "save changes?" question left unanswered, keeps running. Its windows need a display driver:
# Wine's null driver gives them one without a display.
# The driver is chosen as Wine starts, so it starts again with it.
wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
wineserver -w
cp "$stand_ins/sketchup_window.exe" "$programs/SketchUp.exe"
record=$programs/record.txt
start_window_sketchup() { # closes|keeps
  rm -f "$record"
  wine "$(win_path "$programs/SketchUp.exe")" "$(win_path "$record")" "$1" &
  sketchup=$!
  wait_until 60 grep -qx started "$record" 2>/dev/null || fail "the SketchUp stand-in ($1) did not start"
}
# The stand-in's exit status once it has ended (0: closed by itself; 1: TerminateProcess).
sketchup_status() {
  if ! wait_until 10 eval '! kill -0 $sketchup 2>/dev/null'; then
    kill -9 "$sketchup"
    echo "still running"
    return
  fi
  local code=0
  wait "$sketchup" || code=$?
  echo "$code"
}
record_text() { tr '\n' ' ' <"$record" 2>/dev/null | sed 's/ $//'; }

# Closes when asked: only its main window is asked, and nothing is forced.
start_window_sketchup closes
capture tarn_exe invoke end_sketchup
expect_eq "end_sketchup answer (closes when asked)" \
  '0 {"closed_politely":1,"forced":0,"message":"SketchUp 已按请求关闭","still_running":0}' \
  "$status $out"
expect_eq "stand-in that closes: its exit" 0 "$(sketchup_status)"
expect_eq "stand-in that closes: the windows asked" "started main" "$(record_text)"

start_window_sketchup closes
capture tarn_exe invoke kill_su_process
expect_eq "kill_su_process answer (closes when asked)" "0 null" "$status $out"
expect_eq "kill_su_process: stand-in's exit" 0 "$(sketchup_status)"
expect_eq "kill_su_process: the windows asked" "started main" "$(record_text)"

# Keeps running with its question open: asked first, then, through the restore verb, ended by
# force once the program has waited for it, and the restore goes on and says so.
install_su 2024
install_su 2025
printf 'puts 1\n' >"$roaming_appdata/SketchUp/SketchUp 2024/SketchUp/Plugins/tool.rb"
archive=$programs/su2024.tarn
capture tarn_exe backup --version 2024 --output "$(win_path "$archive")" --yes
expect_eq "backup for the restore with SketchUp running" 0 "$status"
start_window_sketchup keeps
# (English: LC_ALL is C.UTF-8.)
capture tarn_exe restore "$(win_path "$archive")" --to 2025 --yes --no-safety-backup \
  --kill-sketchup
expect_eq "restore --kill-sketchup (keeps running): status" 0 "$status"
[[ $out == *"SketchUp did not close when asked and was ended by force"* ]] ||
  fail "restore --kill-sketchup did not say SketchUp was forced: [$out] [$err]"
expect_eq "stand-in that keeps running: its exit" 1 "$(sketchup_status)"
expect_eq "stand-in that keeps running: the windows asked" "started main" "$(record_text)"
[[ -f "$roaming_appdata/SketchUp/SketchUp 2025/SketchUp/Plugins/tool.rb" ]] ||
  fail "restore --kill-sketchup did not restore once SketchUp was ended"
rm "$programs/SketchUp.exe"

# ---- A child's arguments, quoted for its command line and split back by the child; both
# pipes read at once (the stand-in fills stderr before it exits with status 3).
child_folder="$WINEPREFIX/drive_c/测试 程序"
mkdir -p "$child_folder"
cp "$stand_ins/argv_echo.exe" "$stand_ins/child_process_probe.exe" "$child_folder/"
arguments=("two words" 'say "hi"' 'C:\my dir\' '' 'a\\"b' $'tab\there' '备份 文件' 'C:\dir\' '\\server\share')
capture wine "$child_folder/child_process_probe.exe" "$(win_path "$child_folder/argv_echo.exe")" \
  "${arguments[@]}"
expect_eq "child_process_probe status" 0 "$status"
mapfile -t lines <<<"$out"
expect_eq "child exit status and stderr" "exit 3|stderr 524288 bytes" "${lines[0]}|${lines[1]}"
# lines[2] is the command line itself; the arguments follow, one per line.
expect_eq "argument count" "${#arguments[@]}" "$((${#lines[@]} - 3))"
for i in "${!arguments[@]}"; do
  expect_eq "argument $i" "${arguments[$i]}" "${lines[$((i + 3))]-<missing>}"
done
capture wine "$child_folder/child_process_probe.exe" 'C:\no such folder\program.exe'
[[ ${out%%$'\n'*} == "failed: "?* ]] || fail "a missing program gave [$out]"

# ---- Explorer, started from the Windows folder with the file selected. Its selection cannot
# be seen under Wine, so a stand-in takes its place and records its command line.
cp "$stand_ins/argv_echo.exe" "$WINEPREFIX/drive_c/windows/explorer.exe"
record=$WINEPREFIX/drive_c/explorer-command-line.txt
ARGV_ECHO_FILE=$(win_path "$record") capture tarn_exe invoke show_in_folder \
  '{"path":"C:\\my backups\\SU 2024, 备份.tarn"}'
expect_eq "show_in_folder answer" "0 null" "$status $out"
wait_until 30 test -f "$record" || fail "explorer.exe was not started"
expect_eq "explorer's command line" \
  '"C:\windows\explorer.exe" /select,"C:\my backups\SU 2024, 备份.tarn"' \
  "$(head -n 1 "$record" 2>/dev/null)"

# ---- Ctrl+C ends `tarn serve` cleanly, with status 0. Wine turns SIGINT into Ctrl+C for a
# console program; a window program has no console for Ctrl+C to come from.
serve_out=$tarn_test_root/serve.out
wine "$tarn_com" serve >"$serve_out" 2>"$tarn_test_root/serve.err" &
server=$!
if wait_until 60 grep -q '^http://127.0.0.1:' "$serve_out"; then
  kill -INT "$server"
  if wait_until 30 eval '! kill -0 $server 2>/dev/null'; then
    serve_status=0
    wait "$server" || serve_status=$?
    expect_eq "tarn serve status after Ctrl+C" 0 "$serve_status"
  else
    fail "tarn serve did not stop on Ctrl+C"
    kill -9 "$server"
  fi
else
  fail "tarn serve did not start: $(<"$tarn_test_root/serve.err")"
  kill -9 "$server" 2>/dev/null || true
fi

# ---- A port another program listens on: `tarn serve` fails with Winsock's reason, which is not
# in errno. The holder sets no address reuse, so every system refuses the bind.
holder_port=$tarn_test_root/holder.port
python3 -c '
import socket, sys, time
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen()
with open(sys.argv[1], "w") as f:
    f.write(str(s.getsockname()[1]))
time.sleep(120)' "$holder_port" &
holder=$!
if wait_until 30 test -s "$holder_port"; then
  taken=$(<"$holder_port")
  capture wine "$tarn_com" serve --port "$taken"
  expect_eq "tarn serve on a taken port: status" 1 "$status"
  # WSAEADDRINUSE, or WSAEACCES where the port is held exclusively (Wine answers that here): the
  # system's text for either, or the number where it has none (Wine, for WSAEADDRINUSE).
  case ${err#"tarn serve: cannot listen on 127.0.0.1:$taken: "} in
  "Only one usage of each socket address"* | "An attempt was made to access a socket"* | \
    "Access denied." | "Windows error 10048" | "Windows error 10013") ;;
  *) fail "tarn serve on a taken port said [$err]" ;;
  esac
else
  fail "no program could hold a port"
fi
kill "$holder" 2>/dev/null || true

if ((failures > 0)); then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "processes: all checks passed"
