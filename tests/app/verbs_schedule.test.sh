#!/usr/bin/env bash
# tarn schedule on Linux, in a private XDG_CONFIG_HOME with systemctl played by a script that
# records its arguments: add, list and remove round trip, the page's commands on the same
# schedules, units that systemd-analyze accepts, another program's unit left alone, and the
# crontab line offered without a user session, read back by /bin/sh word for word.
set -euo pipefail
source "$(dirname "$0")/verbs_lib.sh"

export XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work/runtime XDG_STATE_HOME=$work/state
for version in "2030 Beta" 2023 2024 2025; do install_su "$version"; done
mkdir -p "$XDG_RUNTIME_DIR"
units=$XDG_CONFIG_HOME/systemd/user
cat >"$work/systemctl" <<'STUB'
#!/bin/sh
echo "$*" >>"$SYSTEMCTL_LOG"
[ "$1 $2" != "--user show-environment" ] || [ -z "${NO_SESSION:-}" ]
STUB
chmod +x "$work/systemctl"
export TARN_SYSTEMCTL=$work/systemctl SYSTEMCTL_LOG=$work/systemctl.log
: >"$SYSTEMCTL_LOG"

folder="$work/Backups %h \$HOME \\ \"q\" 'x'"
mkdir -p "$folder"
run schedule add --version "2030 Beta" --weekly --at 07:05 --to-folder "$folder" --keep 3 \
  --parts plugins
[ "$status" = 0 ] || fail "add: exit $status: $err"
timer=$units/tarn-backup-2030-Beta.timer service=$units/tarn-backup-2030-Beta.service
[ -f "$timer" ] && [ -f "$service" ] || fail "units not written: $(ls -R "$XDG_CONFIG_HOME")"
grep -qx 'OnCalendar=Mon \*-\*-\* 07:05:00' "$timer" || fail "timer: $(cat "$timer")"
grep -qx -- '--user daemon-reload' "$SYSTEMCTL_LOG" || fail "no daemon-reload: $(cat "$SYSTEMCTL_LOG")"
grep -qx -- '--user enable --now tarn-backup-2030-Beta.timer' "$SYSTEMCTL_LOG" ||
  fail "timer not enabled: $(cat "$SYSTEMCTL_LOG")"

if command -v systemd-analyze >/dev/null; then
  # verify reads the units as the user manager would, the program in ExecStart included.
  (cd "$units" && systemd-analyze verify --user "./$(basename "$timer")" "./$(basename "$service")") \
    >"$work/verify.out" 2>&1 || fail "systemd-analyze verify: $(cat "$work/verify.out")"
else
  echo "systemd-analyze is not installed (dpkg -l systemd): the units were not verified"
fi

# A second add replaces the first; a version is scheduled once.
run schedule add --version "2030 Beta" --daily --to-folder "$folder" --keep 5
[ "$status" = 0 ] || fail "replacing add: exit $status: $err"
run schedule add --version 2024 --daily --at 23:59 --to-folder "$folder" --keep 1
run schedule list --json
[ "$status" = 0 ] || fail "list: exit $status: $err"
python3 - "$out" "$folder" <<'PY' || fail "list: $out"
import json, sys
listed = json.loads(sys.argv[1])["schedules"]
assert [s["suVersion"] for s in listed] == ["2024", "2030 Beta"], listed
beta = listed[1]
assert (beta["frequency"], beta["at"], beta["keep"], beta["parts"]) == ("daily", "12:00", 5, []), beta
assert beta["folder"] == sys.argv[2], beta
PY

# The page's commands and the verb see and change the same schedules.
[ "$(invoke_answer list_schedules '{}')" = "$(python3 -c 'import json,sys; print(json.dumps(json.loads(sys.argv[1]), separators=(",", ":")))' "$out")" ] ||
  fail "list_schedules differs from schedule list --json: $(invoke_answer list_schedules '{}')"
saved=$(invoke_answer save_schedule "{\"suVersion\":\"2025\",\"frequency\":\"weekly\",\"at\":\"06:30\",\"folder\":$(json_quote "$folder"),\"keep\":2,\"parts\":[\"shortcuts\"]}") ||
  fail "save_schedule refused"
json_check "save_schedule" "$saved" 'v["suVersion"] == "2025" and v["parts"] == ["shortcuts"] and v["lastRun"] is None'
grep -qx -- '--user enable --now tarn-backup-2025.timer' "$SYSTEMCTL_LOG" || fail "save_schedule: timer not enabled"
run schedule list
grep -Fqx "SketchUp 2025: weekly (Mondays) at 06:30 to $folder, keeping 2" <<<"$out" ||
  fail "the verb does not list what save_schedule saved: $out"
[ "$(invoke_answer remove_schedule '{"suVersion":"2025"}')" = '{"removed":true}' ] &&
  [ "$(invoke_answer remove_schedule '{"suVersion":"2025"}')" = '{"removed":false}' ] &&
  [ ! -e "$units/tarn-backup-2025.timer" ] || fail "remove_schedule"

# A unit of the same name that the program did not write is neither listed nor touched.
printf '[Timer]\nOnCalendar=daily\n' >"$units/tarn-backup-2023.timer"
run schedule list
[ "$(grep -c . <<<"$out")" = 2 ] || fail "list shows another unit: $out"
run schedule remove --version 2023
[ "$status" = 1 ] && [ -f "$units/tarn-backup-2023.timer" ] || fail "foreign unit: $status $err"
run schedule add --version 2023 --daily --to-folder "$folder" --keep 1
[ "$status" = 1 ] && grep -qx 'OnCalendar=daily' "$units/tarn-backup-2023.timer" ||
  fail "foreign unit replaced: $status $err"

: >"$SYSTEMCTL_LOG"
run schedule remove --version "2030 Beta"
[ "$status" = 0 ] || fail "remove: exit $status: $err"
[ ! -e "$timer" ] && [ ! -e "$service" ] || fail "units left after remove"
grep -qx -- '--user disable --now tarn-backup-2030-Beta.timer' "$SYSTEMCTL_LOG" ||
  fail "timer not disabled: $(cat "$SYSTEMCTL_LOG")"
run schedule remove --version "2030 Beta"
[ "$status" = 1 ] || fail "removing twice: exit $status"
run schedule list --json
[ "$(python3 -c 'import json,sys; print([s["suVersion"] for s in json.loads(sys.argv[1])["schedules"]])' "$out")" = "['2024']" ] ||
  fail "after remove: $out"

# Without a user session nothing changes, and the crontab line runs the same command.
before=$(ls -l "$units")
export NO_SESSION=1
run schedule add --version 2025 --weekly --at 06:30 --to-folder "$folder" --keep 2
[ "$status" = 1 ] || fail "no session: exit $status"
[ "$(ls -l "$units")" = "$before" ] || fail "no session, yet the units changed"
grep -q "No systemd user session" <<<"$err" || fail "no session not said: $err"
line=$(tail -n 1 <<<"$err")
[[ "$line" == "30 6 * * 1 "* ]] || fail "crontab schedule: $line"
# What cron hands to /bin/sh: the line after its five fields, with "\%" made "%".
command=$(cut -d' ' -f6- <<<"$line" | sed 's/\\%/%/g')
/bin/sh -c "set -- $command; printf '%s\n' \"\$@\"" >"$work/words"
printf '%s\n' "$TARN_BINARY" backup --version 2025 --to-folder "$folder" --keep 2 --yes --log \
  >"$work/expected"
cmp -s "$work/words" "$work/expected" || fail "sh reads back: $(cat "$work/words")"
[ "$(grep -o '[^\\]%' <<<"$line" | wc -l)" = 0 ] || fail "bare % in the crontab line: $line"
echo PASS
