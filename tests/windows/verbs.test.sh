#!/usr/bin/env bash
# The command verbs of tarn.exe under Wine: versions, a backup to the proposed name in the
# current folder, info and verify, a preview and a restore onto another version that gives back
# the same bytes, the safety backup and its undo, Chinese and English messages, and the exit
# statuses of a refusal and of a usage error; on a console: the text it shows, and Ctrl+C that
# cancels a backup; the partial files of other runs in a backup's folder; a kept history of
# backups; extensions listed and given a verdict through tarn.com.
set -euo pipefail
: "${TARN_SOURCE_DIR:?}"
source "$(dirname "$0")/lib.sh"

# verb <args...>: runs tarn.exe with stdin from /dev/null; leaves $out, $err and $status.
verb() {
  status=0
  tarn_exe "$@" </dev/null >"$tarn_test_root/out" 2>"$tarn_test_root/err" || status=$?
  out=$(tr -d '\r' <"$tarn_test_root/out")
  err=$(tr -d '\r' <"$tarn_test_root/err")
}
expect() { # <what> <exit status>
  [ "$status" = "$2" ] || fail "$1: exit $status (expected $2), stdout: $out, stderr: $err"
}
json_get() { python3 -c 'import json, sys; v = json.loads(sys.argv[1]); print(eval(sys.argv[2]))' "$1" "$2"; }

roaming() { printf '%s' "$roaming_appdata/SketchUp/SketchUp $1/SketchUp"; }
local_su() { printf '%s' "$local_appdata/SketchUp/SketchUp $1/SketchUp"; }
install_su() {
  mkdir -p "$(roaming "$1")/Plugins" "$(local_su "$1")"
  printf '{}' >"$(roaming "$1")/SharedPreferences.json"
  printf '{}' >"$(local_su "$1")/PrivatePreferences.json"
}
install_su 2024
install_su 2025
src=$(roaming 2024)
dst=$(roaming 2025)
mkdir -p "$src/Plugins/工具"
printf 'puts 1\r\n' >"$src/Plugins/a.rb"
printf 'require "工具/main"\n' >"$src/Plugins/工具.rb"
head -c 300000 /dev/urandom >"$src/Plugins/工具/数据.bin"
printf '# already here\n' >"$dst/Plugins/old.rb"
work=$WINEPREFIX/drive_c/工作
mkdir -p "$work"
cd "$work"
# The messages' language follows LANG; Wine takes its file-name charset from LC_CTYPE, which
# stays UTF-8 so that the Chinese names read as they are.
export LANG=C LC_CTYPE=C.UTF-8
unset LC_ALL LC_MESSAGES

# The version, printed rather than opening the window; another option is a usage error.
verb --version
expect "tarn --version" 0
[ "$out" = "tarn $(tarn_version)" ] || fail "tarn --version: $out"
verb --bogus
expect "an unknown option" 2
[[ "$err" == 'tarn: unknown option "--bogus"; see tarn --help' ]] || fail "an unknown option: $err"

verb versions
expect versions 0
[ "$out" = $'2025\n2024' ] || fail "versions: $out"

verb backup --version 2024 --json
expect backup 0
stamp=$(date +%y%m%d)
archive=$work/MyBackup_SU2024_$stamp.tarn
[ -f "$archive" ] || fail "backup: no $archive in the current folder; stdout: $out"
[ "$(json_get "$out" 'v["path"]')" = "$(win_path "$archive")" ] || fail "backup path: $out"
[ "$(json_get "$out" 'v["bytes"]')" = "$(stat -c %s "$archive")" ] || fail "backup bytes: $out"
tarn_exe invoke calculate_env_size \
  '{"suVersion":"2024","backupPlugins":true,"backupShortcuts":true,"backupEnv":true}' \
  </dev/null >"$tarn_test_root/counts"
[ "$(json_get "$out" 'v["plugins_count"]')" = "$(json_get "$(cat "$tarn_test_root/counts")" 'v["plugins_count"]')" ] ||
  fail "backup counts: $out"

verb info "$(win_path "$archive")"
expect info 0
[[ "$out" == *"SketchUp:    2024"* && "$out" == *"third-party extensions"* ]] || fail "info: $out"

verb verify "$(win_path "$archive")"
expect verify 0
[[ "$out" == "✓ The archive is sound"* ]] || fail "verify: $out"

LANG=zh_CN.UTF-8 verb preview "$(win_path "$archive")" --to 2025
expect preview 0
[[ "$out" == *"恢复至 SketchUp 2025"* && "$out" == *"工具"* && "$out" == *$'移除文件 1\n    old.rb'* ]] ||
  fail "preview: $out"

# Without a terminal to ask on, nothing is replaced without --yes.
before=$(find "$dst" -printf '%p %s %T@\n' | sort)
verb restore "$(win_path "$archive")" --to 2025
expect "restore without --yes" 1
[[ "$err" == "tarn restore: cannot ask for confirmation"* ]] || fail "refusal: $err"
[ "$(find "$dst" -printf '%p %s %T@\n' | sort)" = "$before" ] || fail "a refused restore changed files"

verb restore "$(win_path "$archive")" --to 2025 --parts plugins --yes --json
expect restore 0
diff -r "$src/Plugins" "$dst/Plugins" || fail "restored Plugins differ"
safety=$(json_get "$out" 'v["safety_backup"]')
[ "$safety" = "$(win_path "$work/AutoBackup_BeforeRestore_SU2025_$stamp.tarn")" ] ||
  fail "safety backup: $out"

# The safety backup undoes the restore.
verb restore "$safety" --to 2025 --parts plugins --no-safety-backup --yes
expect undo 0
[ "$(ls "$dst/Plugins")" = old.rb ] || fail "undo left: $(ls "$dst/Plugins")"

verb restore "$(win_path "$archive")" --to 2025 --no-safety-backup --safety-backup x.tarn
expect "contradicting options" 2

# Refused before anything changes: a safety backup inside the Plugins folder the restore
# replaces (letter case and separators as Windows compares them), and a version that is a path.
before=$(find "$dst" -printf '%p %s %T@\n' | sort)
inside=$(win_path "$dst/Plugins")
verb restore "$(win_path "$archive")" --to 2025 --parts plugins --yes \
  --safety-backup "${inside^^}\\safety.tarn"
expect "a safety backup inside Plugins" 1
[[ "$err" == *"a folder the restore replaces"* ]] || fail "safety inside Plugins: $err"
tarn_exe invoke execute_restore \
  "{\"filePath\":$(python3 -c 'import json,sys; print(json.dumps(sys.argv[1]))' "$(win_path "$archive")"),\"suVersion\":\"2025\\\\..\\\\..\\\\x\",\"restorePlugins\":true,\"restoreShortcuts\":false,\"restoreEnv\":false}" \
  </dev/null >"$tarn_test_root/out" 2>"$tarn_test_root/err" && fail "a version that is a path was restored"
grep -q '无效的 SketchUp 版本' "$tarn_test_root/out" "$tarn_test_root/err" ||
  fail "a version that is a path: $(cat "$tarn_test_root/out" "$tarn_test_root/err")"
[ "$(find "$dst" -printf '%p %s %T@\n' | sort)" = "$before" ] || fail "a refused restore changed files"

LANG=zh_CN.UTF-8 verb backup --version 2031
expect "a version that is not installed" 1
[[ "$err" == "tarn backup: 没有安装 SketchUp 2031"* ]] || fail "not installed: $err"

# The undo line names tarn.com by its full path while the program's folder is not on the PATH
# this process sees (a console opened before the installer added it), and `tarn` once it is,
# however the entry spells the folder. WINEPATH puts folders before Wine's PATH.
check_undo_command() {
  local folder line name=0 path_list
  folder=$(wine winepath -w "$(dirname "$TARN_EXE")" 2>/dev/null | tr -d '\r')
  for path_list in "" "C:\\other;${folder,,}\\" "\"${folder^^}\""; do
    name=$((name + 1))
    WINEPATH=$path_list verb restore "$(win_path "$archive")" --to 2025 --parts plugins --yes \
      --safety-backup "undo-$name.tarn"
    expect "restore with WINEPATH=$path_list" 0
    line=$(sed -n 's/^To undo this restore: //p' <<<"$out")
    if [ -z "$path_list" ]; then
      [[ "$line" == "\"$folder\\tarn.com\" restore "*" --to 2025 --parts plugins --no-safety-backup" ]] ||
        fail "the undo line off the PATH: $out"
    else
      [[ "$line" == "tarn restore "* ]] || fail "the undo line with WINEPATH=$path_list: $out"
    fi
  done
}
check_undo_command
# ---- On a console. Started from a terminal, a program gets a console from Wine (conhost), which
# draws it on the terminal.
tarn_com=${TARN_EXE%.exe}.com
stand_ins=${TARN_STAND_INS:-$(dirname "$TARN_EXE")/stand_ins}

# on_console [--ctrl-c-after <glob>] <program> <arg>...: runs the Windows program on a
# pseudo-terminal, as a user at a terminal would; with --ctrl-c-after, Ctrl+C is typed once a
# file matching the glob holds more than a MiB. Leaves what the console showed in $shown (the
# terminal's control sequences taken out) and the exit status in $status.
on_console() {
  status=0
  python3 - "$@" >"$tarn_test_root/shown" <<'PY' || status=$?
import glob, os, pty, re, select, signal, sys, time
args = sys.argv[1:]
ctrl_c_after = None
if args[0] == "--ctrl-c-after":
    ctrl_c_after, args = args[1], args[2:]
pid, terminal = pty.fork()
if pid == 0:
    os.execvp("wine", ["wine"] + args)
def grown(pattern):
    return any(os.path.getsize(f) > 1 << 20 for f in glob.glob(pattern) if os.path.isfile(f))
shown, typed = b"", False
deadline = time.monotonic() + 300
while True:
    if time.monotonic() > deadline:
        os.kill(pid, signal.SIGKILL)
        break
    if ctrl_c_after and not typed and grown(ctrl_c_after):
        os.write(terminal, b"\x03")
        typed = True
    ready, _, _ = select.select([terminal], [], [], 0.02)
    if ready:
        try:
            data = os.read(terminal, 65536)
        except OSError:  # the program has ended: the terminal is closed
            break
        if not data:
            break
        shown += data
_, wait_status = os.waitpid(pid, 0)
text = shown.decode("utf-8", "replace")
sys.stdout.write(re.sub(r"\x1b\[[0-9;?]*[A-Za-z]|\x1b\][^\x07]*\x07", "", text))
sys.exit(os.waitstatus_to_exitcode(wait_status))
PY
  shown=$(cat "$tarn_test_root/shown")
}

# The console shows the Chinese as it is: a console written a byte or a piece of a character at
# a time shows U+FFFD. A file or a pipe gets the program's UTF-8 bytes unchanged.
console_output() {
  local expected="tarn backup: 没有安装 SketchUp 2031。已安装的版本：2025, 2024"
  LANG=zh_CN.UTF-8 tarn_exe backup --version 2031 </dev/null >"$tarn_test_root/out" \
    2>"$tarn_test_root/err" || true
  printf '%s\n' "$expected" | cmp -s - "$tarn_test_root/err" ||
    fail "standard error in a file is not the UTF-8 line: $(od -c "$tarn_test_root/err" | head)"
  LANG=zh_CN.UTF-8 on_console "$tarn_com" backup --version 2031
  expect "a refusal on a console" 1
  # The terminal may be told to move over a blank rather than be sent one.
  [[ "${shown// /}" == *"${expected// /}"* && "$shown" != *$'\uFFFD'* ]] ||
    fail "the console showed: $shown"
}

# Ctrl+C part way through a backup: the console shows the bar, then that the backup was
# cancelled; the exit status is STATUS_CONTROL_C_EXIT (0xC000013A), of which Wine hands Linux
# the low byte (58); the partial file is gone, and the file the backup was to replace is as it
# was.
ctrl_c_cancels_backup() {
  local folder=$work/取消 i
  install_su 2026
  mkdir -p "$(roaming 2026)/Plugins/big" "$folder"
  for i in $(seq 25); do
    head -c 4000000 /dev/urandom >"$(roaming 2026)/Plugins/big/$i.bin"
  done
  printf 'my own file' >"$folder/existing.tarn"
  LANG=zh_CN.UTF-8 on_console --ctrl-c-after "$folder/.tarn-*.part" \
    "$tarn_com" backup --version 2026 -o "$(win_path "$folder/existing.tarn")" --yes
  expect "a backup cancelled by Ctrl+C" 58
  [[ "$shown" == *"%"*"tarn backup: 备份已取消，未写入任何文件"* ]] ||
    fail "a backup cancelled by Ctrl+C showed: $shown"
  [ "$(ls -A "$folder")" = existing.tarn ] || fail "a cancelled backup left: $(ls -A "$folder")"
  [ "$(cat "$folder/existing.tarn")" = "my own file" ] || fail "a cancelled backup changed the file"
  rm -rf "$(roaming 2026)/Plugins/big"
}

# A partial file another run holds locked is still being written and stays; one nobody holds
# was abandoned and is removed, whatever process id its name carries.
partial_files_of_other_runs() {
  local folder=$work/partials held=.tarn-1-0-11.part abandoned=.tarn-$$-0-12.part holder hold _
  mkdir -p "$folder"
  printf 'partial' >"$folder/$held"
  printf 'partial' >"$folder/$abandoned"
  mkfifo "$tarn_test_root/hold"
  wine "$stand_ins/file_lock_holder.exe" "$(win_path "$folder/$held")" <"$tarn_test_root/hold" \
    >"$tarn_test_root/holder.out" 2>&1 &
  holder=$!
  exec {hold}>"$tarn_test_root/hold"
  for _ in $(seq 300); do
    grep -q held "$tarn_test_root/holder.out" && break
    sleep 0.1
  done
  [ "$(tr -d '\r' <"$tarn_test_root/holder.out")" = held ] ||
    fail "the lock holder: $(cat "$tarn_test_root/holder.out")"
  verb backup --version 2024 -o "$(win_path "$folder/a.tarn")"
  expect "a backup beside other runs' partial files" 0
  [ "$(ls -A "$folder" | tr '\n' ' ')" = "$held a.tarn " ] ||
    fail "beside a held and an abandoned partial file, a backup left: $(ls -A "$folder")"
  exec {hold}>&-
  wait "$holder"
  verb backup --version 2024 -o "$(win_path "$folder/b.tarn")"
  expect "a backup once the other run ended" 0
  [ "$(ls -A "$folder" | tr '\n' ' ')" = "a.tarn b.tarn " ] ||
    fail "a partial file no longer held was left: $(ls -A "$folder")"
}

# com_verb <args...>: as verb, through the console program.
com_verb() {
  status=0
  wine "$tarn_com" "$@" </dev/null >"$tarn_test_root/out" 2>"$tarn_test_root/err" || status=$?
  out=$(tr -d '\r' <"$tarn_test_root/out")
  err=$(tr -d '\r' <"$tarn_test_root/err")
}

# Extensions through tarn.com: a version's, and a preview from SketchUp 2023 (Ruby 2.7) onto 2024
# (Ruby 3.2) that names the version change and gives each extension its verdict.
extensions_and_verdicts() {
  local plugins archive2023=$work/su2023.tarn
  install_su 2023
  plugins=$(roaming 2023)/Plugins
  mkdir -p "$plugins/stair_tools"
  printf "ext = SketchupExtension.new('Stair Tools', 'stair_tools/main')\r\next.version = '1.2'\r\next.creator = 'Tallpine'\r\n" \
    >"$plugins/stair_tools.rb"
  printf 'File.exists?(x)\r\n' >"$plugins/stair_tools/main.rb"
  printf 'RBE\x00encrypted' >"$plugins/locked.rbe"
  com_verb extensions --version 2023
  expect "extensions --version 2023" 0
  grep -qE '^Stair Tools +1\.2 +Tallpine +2 ' <<<"$out" && grep -qE '^locked +- +- +1 ' <<<"$out" ||
    fail "extensions --version 2023: $out"
  com_verb extensions
  expect "extensions without a source" 2
  com_verb backup --version 2023 --parts plugins -o "$(win_path "$archive2023")"
  expect "backup of 2023" 0
  com_verb extensions "$(win_path "$archive2023")" --json
  expect "extensions ARCHIVE --json" 0
  [ "$(json_get "$out" 'sorted(e["name"] for e in v["extensions"])')" = "['Stair Tools', 'locked']" ] ||
    fail "extensions ARCHIVE --json: $out"
  com_verb preview "$(win_path "$archive2023")" --to 2024
  expect "preview from 2023" 0
  for line in "Compatibility (SketchUp 2023 → 2024, Ruby 2.7 → 3.2)" \
    "  ! Stair Tools 1.2: may not work: stair_tools/main.rb line 1: Ruby 3.2 removed File.exists?" \
    "    locked: cannot check (encrypted files)"; do
    [[ "$out" == *"$line"* ]] || fail "preview from 2023 lacks [$line]: $out"
  done
  LANG=zh_CN.UTF-8 com_verb preview "$(win_path "$archive2023")" --to 2024
  expect "preview from 2023 in Chinese" 0
  [[ "$out" == *"可能不兼容：stair_tools/main.rb 第 1 行使用了 Ruby 3.2 已移除的 File.exists?"* &&
    "$out" == *"locked：无法检查（加密文件）"* ]] || fail "preview from 2023 in Chinese: $out"
}

# tarn.com migrate, end to end: 2023 (set up above) onto 2024 with its compatibility verdict in
# the report, the target's Plugins then those of 2023, no private archive left, and the safety
# backup undoing it.
migration_end_to_end() {
  local from=$(roaming 2023) to=$(roaming 2024) before
  before=$(find "$to" -printf '%P %s\n' | LC_ALL=C sort)
  com_verb migrate --from 2023 --to 2024 --parts plugins --no-safety-backup
  expect "migrate without --yes" 1
  [[ "$err" == "tarn migrate: cannot ask for confirmation"* ]] || fail "migrate refusal: $err"
  com_verb migrate --from 2023 --to 2024 --parts plugins --yes --safety-backup before-migrate.tarn
  expect "migrate --yes" 0
  [[ "$out" == *"Carried SketchUp 2023 onto SketchUp 2024"* && "$out" == *"may not work in SketchUp 2024"* ]] ||
    fail "migrate --yes: $out"
  diff -r "$from/Plugins" "$to/Plugins" || fail "migrated Plugins differ"
  [ -z "$(ls -A "$local_appdata/tarn/migrations" 2>/dev/null)" ] ||
    fail "migrate left $(ls -A "$local_appdata/tarn/migrations")"
  com_verb restore before-migrate.tarn --to 2024 --parts plugins --no-safety-backup --yes
  expect "the migration's undo" 0
  [ "$(find "$to" -printf '%P %s\n' | LC_ALL=C sort)" = "$before" ] || fail "undo left: $(ls "$to/Plugins")"
}

# tarn.com backup --to-folder DIR --keep 2, three archives written with a change before each:
# a run with nothing changed since the newest archive writes nothing and exits 0; the oldest of
# the version's archives goes once a third is written; a file of the user's and an archive of
# another version stay byte for byte. Each manifest records its digest (BCrypt's here), the same
# for another archive of the same content.
kept_history() {
  local folder=$work/历史 before names others first second third digest
  mkdir -p "$folder"
  printf 'mine\r\n' >"$folder/notes.txt"
  com_verb backup --version 2025 --parts plugins -o "$(win_path "$folder/su2025.tarn")" --yes
  expect "an archive of 2025 in the history" 0
  others=$(cd "$folder" && sha256sum notes.txt su2025.tarn)
  kept() { # <what>: a run into the history that must succeed, its answer in JSON in $out
    com_verb backup --version 2024 --to-folder "$(win_path "$folder")" --keep 2 --yes --json
    expect "$1" 0
  }
  file_name() { json_get "$1" "$2.split('\\\\')[-1]"; }
  digest_of() {
    python3 -c 'import json, sys, zipfile
print(json.loads(zipfile.ZipFile(sys.argv[1]).read("manifest.json"))["content_digest"])' "$1"
  }

  kept "the first kept run"
  first=$(file_name "$out" 'v["path"]')
  [ -f "$folder/$first" ] || fail "the first kept run wrote no $first: $out"
  before=$(find "$folder" -mindepth 1 -printf '%P %s %T@\n' | LC_ALL=C sort)
  kept "a run with nothing changed"
  [ "$(json_get "$out" 'v["skipped"] and v["path"] is None and v["removed"] == []')" = True ] ||
    fail "a run with nothing changed: $out"
  [ "$(find "$folder" -mindepth 1 -printf '%P %s %T@\n' | LC_ALL=C sort)" = "$before" ] ||
    fail "a run with nothing changed wrote: $(ls -A "$folder")"
  com_verb backup --version 2024 --to-folder "$(win_path "$folder")" --keep 2
  expect "a run with nothing changed, for people" 0
  [ "$out" = "SketchUp 2024 is unchanged since the last backup; skipped" ] ||
    fail "a run with nothing changed said: $out"

  printf 'puts 22\r\n' >"$src/Plugins/a.rb"
  kept "the second kept run"
  second=$(file_name "$out" 'v["path"]')
  [ "$(json_get "$out" 'v["removed"] == [] and v["not_removed"] == []')" = True ] ||
    fail "the second kept run removed: $out"
  printf 'puts 333\r\n' >"$src/Plugins/a.rb"
  kept "the third kept run"
  third=$(file_name "$out" 'v["path"]')
  [ "$(json_get "$out" 'len(v["removed"]) == 1 and v["not_removed"] == []')" = True ] &&
    [ "$(file_name "$out" 'v["removed"][0]')" = "$first" ] ||
    fail "the third kept run should remove $first: $out"
  names=$(ls -A "$folder" | LC_ALL=C sort | tr '\n' ' ')
  [ "$names" = "$(printf '%s\n' "$second" "$third" notes.txt su2025.tarn | LC_ALL=C sort | tr '\n' ' ')" ] ||
    fail "the history holds: $names"
  [ "$(cd "$folder" && sha256sum notes.txt su2025.tarn)" = "$others" ] ||
    fail "the history's other files changed"

  digest=$(digest_of "$folder/$third")
  [[ "$digest" =~ ^sha256:[0-9a-f]{64}$ ]] || fail "the digest recorded: $digest"
  [ "$digest" != "$(digest_of "$folder/$second")" ] || fail "a change kept the digest: $digest"
  com_verb backup --version 2024 -o "$(win_path "$work/same.tarn")" --yes
  expect "a backup of the same content" 0
  [ "$(digest_of "$work/same.tarn")" = "$digest" ] ||
    fail "the same content, another digest: $(digest_of "$work/same.tarn") and $digest"
}

console_output
kept_history
extensions_and_verdicts
migration_end_to_end
ctrl_c_cancels_backup
partial_files_of_other_runs
echo ok
