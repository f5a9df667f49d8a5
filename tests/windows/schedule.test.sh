#!/usr/bin/env bash
# tarn.com schedule under Wine. Wine's own Task Scheduler takes the task: add, list, replace and
# remove round trip, with the task it stores under system32\Tasks. Wine keeps only part of a
# definition (no triggers, principal or action), so the definition itself is checked as
# schtasks is handed it, through a stand-in (TARN_SCHTASKS): UTF-16 with a byte-order mark,
# well-formed, tarn.exe by its full path with the backup's arguments, the trigger at the time,
# started when available, as the user without elevation. Those arguments, run as the Task
# Scheduler would split them, make the backup that adds its line to the schedule log.
set -euo pipefail
: "${TARN_SOURCE_DIR:?}"
source "$(dirname "$0")/lib.sh"
stand_ins=${TARN_STAND_INS:-$(dirname "$TARN_EXE")/stand_ins}
tarn_com=${TARN_EXE%.exe}.com
for tool in xmllint iconv python3; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed (scripts/install-deps.sh)"; exit 77; }
done

# verb <args...>: runs tarn.com with stdin from /dev/null; leaves $out, $err and $status.
verb() {
  status=0
  wine "$tarn_com" "$@" </dev/null >"$tarn_test_root/out" 2>"$tarn_test_root/err" || status=$?
  out=$(tr -d '\r' <"$tarn_test_root/out")
  err=$(tr -d '\r' <"$tarn_test_root/err")
}
expect() { # <what> <exit status>
  [ "$status" = "$2" ] || fail "$1: exit $status (expected $2), stdout: $out, stderr: $err"
}
json_check() { # <what> <json> <python condition on v>
  python3 -c 'import json, sys; v = json.loads(sys.argv[1]); sys.exit(not eval("(" + sys.argv[2] + ")"))' \
    "$2" "$3" || fail "$1: not ($3) in: $2"
}

install_su 2024
printf 'puts 1\n' >"$(roaming 2024)/Plugins/a.rb"
export LANG=C LC_CTYPE=C.UTF-8
unset LC_ALL LC_MESSAGES

folder=$WINEPREFIX/drive_c/"备份 & R&D (1)"
mkdir -p "$folder"
records=$local_appdata/tarn/schedules
task=$WINEPREFIX/drive_c/windows/system32/tasks/tarn/"Backup SketchUp 2024"

# --- Wine's Task Scheduler: add, list, replace, remove.
verb schedule add --version 2024 --weekly --at 07:05 --to-folder "$(win_path "$folder")" --keep 3 \
  --parts plugins
expect "add" 0
[ -f "$task" ] || fail "add: no task under system32\\Tasks: $(find "$WINEPREFIX/drive_c/windows/system32/tasks")"
grep -q '"frequency":"weekly"' "$task" && grep -q '<StartWhenAvailable>true</StartWhenAvailable>' "$task" ||
  fail "the task Wine keeps: $(cat "$task")"
[ -f "$records/2024.json" ] || fail "add: no record in $records"
verb schedule list --json
expect "list" 0
json_check "list" "$out" 'v["scheduler"] == {"available": True, "kind": "task_scheduler"} and
  [(s["suVersion"], s["frequency"], s["at"], s["keep"], s["parts"]) for s in v["schedules"]] ==
  [("2024", "weekly", "07:05", 3, ["plugins"])]'
json_check "list: the folder" "$out" "v['schedules'][0]['folder'] == $(python3 -c 'import json, sys; print(json.dumps(sys.argv[1]))' "$(win_path "$folder")")"
verb schedule add --version 2024 --daily --to-folder "$(win_path "$folder")" --keep 2
expect "replacing add" 0
grep -q '"frequency":"daily"' "$task" || fail "the task was not replaced: $(cat "$task")"
verb schedule remove --version 2024
expect "remove" 0
[ ! -e "$task" ] && [ ! -e "$records/2024.json" ] || fail "remove left the task or its record"
verb schedule remove --version 2024
expect "removing twice" 1
[ -z "$(ls -A "$records")" ] || fail "files left in $records: $(ls -A "$records")"

# --- What schtasks is handed, through the stand-in.
mkdir -p "$WINEPREFIX/drive_c/stand"
cp "$stand_ins/schtasks.exe" "$WINEPREFIX/drive_c/stand/"
export TARN_SCHTASKS='C:\stand\schtasks.exe' SCHTASKS_LOG='C:\stand\calls.txt' SCHTASKS_XML='C:\stand\task.xml'
calls=$WINEPREFIX/drive_c/stand/calls.txt xml=$WINEPREFIX/drive_c/stand/task.xml

# A failing schtasks registers nothing, and says what it said.
SCHTASKS_EXIT=1 verb schedule add --version 2024 --weekly --at 07:05 --to-folder "$(win_path "$folder")" --keep 3
expect "a failing schtasks" 1
[[ "$err" == *"schtasks /Create failed: ERROR: the stand-in was told to fail"* ]] ||
  fail "a failing schtasks: $err"
[ ! -e "$records/2024.json" ] || fail "a failing schtasks left a record"

rm -f "$calls" "$xml"
verb schedule add --version 2024 --weekly --at 07:05 --to-folder "$(win_path "$folder")" --keep 3 \
  --parts plugins
expect "add through the stand-in" 0
head -n 4 "$calls" | tr -d '\r' >"$tarn_test_root/create"
printf '/Create\n/TN\ntarn\\Backup SketchUp 2024\n/XML\n' | cmp -s - "$tarn_test_root/create" ||
  fail "schtasks was called with: $(cat "$calls")"
[ -z "$(find "$records" -name 'task-*')" ] || fail "the definition's temporary file was left: $(ls "$records")"

[ "$(head -c 2 "$xml" | od -An -tx1 | tr -d ' ')" = fffe ] || fail "no UTF-16 byte-order mark"
iconv -f UTF-16 -t UTF-8 "$xml" >"$tarn_test_root/task.txt" || fail "not UTF-16"
# xmllint reads the file as it declares itself: UTF-16.
xmllint --noout "$xml" || fail "not well-formed: $(cat "$tarn_test_root/task.txt")"
program=$(winepath -w "$(dirname "$TARN_EXE")/tarn.exe" 2>/dev/null | tr -d '\r')
python3 - "$tarn_test_root/task.txt" "$program" "$(win_path "$folder")" \
  >"$tarn_test_root/words" <<'PY' || fail "the definition: $(cat "$tarn_test_root/task.txt")"
import sys, xml.etree.ElementTree as ET
text = open(sys.argv[1], encoding="utf-8").read()
ns = {"t": "http://schemas.microsoft.com/windows/2004/02/mit/task"}
root = ET.fromstring(text.encode("utf-16"))
one = lambda path: root.find(path, ns).text
assert one("t:Actions/t:Exec/t:Command").lower() == sys.argv[2].lower(), one("t:Actions/t:Exec/t:Command")
assert one("t:Settings/t:StartWhenAvailable") == "true"
trigger = "t:Triggers/t:CalendarTrigger/"
assert one(trigger + "t:StartBoundary") == "2024-01-01T07:05:00", one(trigger + "t:StartBoundary")
assert root.find(trigger + "t:ScheduleByWeek/t:DaysOfWeek/t:Monday", ns) is not None
assert one("t:Principals/t:Principal/t:LogonType") == "InteractiveToken"
assert one("t:Principals/t:Principal/t:RunLevel") == "LeastPrivilege"

# The arguments as a Windows program's C runtime splits them: 2n backslashes and a quote are n
# backslashes and a quote that opens or closes, 2n+1 and a quote are n and a literal quote,
# other backslashes stand as they are.
def split(line):
    words, word, quoted, started, i = [], "", False, False, 0
    while i < len(line):
        c = line[i]
        if c == "\\":
            j = i
            while j < len(line) and line[j] == "\\":
                j += 1
            n = j - i
            if j < len(line) and line[j] == '"':
                word += "\\" * (n // 2)
                if n % 2:
                    word += '"'
                    j += 1
            else:
                word += "\\" * n
            i, started = j, True
            continue
        if c == '"':
            quoted, started = not quoted, True
        elif c in " \t" and not quoted:
            if started:
                words.append(word)
            word, started = "", False
        else:
            word, started = word + c, True
        i += 1
    if started:
        words.append(word)
    return words

words = split(one("t:Actions/t:Exec/t:Arguments"))
expected = ["backup", "--version", "2024", "--to-folder", sys.argv[3], "--keep", "3",
            "--parts", "plugins", "--yes", "--log"]
assert words == expected, words
print("\n".join(words))
PY

# The scheduled run itself: those words, given to the program, back up and add their line.
mapfile -t words <"$tarn_test_root/words"
verb "${words[@]}"
expect "the scheduled run" 0
ls "$folder"/MyBackup_SU2024_*.tarn >/dev/null 2>&1 || fail "the scheduled run wrote nothing: $out $err"
log=$local_appdata/tarn/schedule.log
[ "$(wc -l <"$log")" = 1 ] && [ "$(cut -f2,3 "$log")" = $'SketchUp 2024\twritten' ] ||
  fail "the schedule log: $(cat "$log")"
verb invoke list_schedules
expect "list_schedules" 0
json_check "list_schedules" "$out" 'v["schedules"][0]["lastRun"]["outcome"] == "written"'

verb schedule remove --version 2024
expect "remove through the stand-in" 0
tail -n 5 "$calls" | tr -d '\r' >"$tarn_test_root/delete"
printf '/Delete\n/TN\ntarn\\Backup SketchUp 2024\n/F\n\n' | cmp -s - "$tarn_test_root/delete" ||
  fail "schtasks was called with: $(cat "$calls")"
echo "windows schedule: ok"
