#!/usr/bin/env bash
# `tarn backup --log`, as a scheduled run calls it: every run, whether it writes, skips or fails,
# adds exactly one whole line to the schedule log in a private XDG_STATE_HOME, saying what the
# verb said; a log that cannot be written is said on stderr and leaves the backup's outcome.
set -euo pipefail
source "$(dirname "$0")/verbs_lib.sh"

export XDG_STATE_HOME=$work/state
log=$XDG_STATE_HOME/tarn/schedule.log
make_source 2024
history=$work/history
mkdir -p "$history"
printf 'not a folder' >"$work/file"

lines() { if [ -f "$log" ]; then wc -l <"$log"; else echo 0; fi; }

# logged <expected exit status> <outcome> <arg>...: runs the backup with --log; the log has
# gained one line, whole and well formed, of that outcome for the version the run named. Leaves
# the line's fields, one a line, in $work/fields: time, version, outcome, archive, bytes,
# reason, then the removed archives.
logged() {
  local expected=$1 outcome=$2 before
  shift 2
  before=$(lines)
  run backup "$@" --yes --log
  expect "$expected" "backup $* --log"
  [ "$(lines)" = $((before + 1)) ] || fail "backup $*: the log went from $before lines to $(cat "$log")"
  tail -c 1 "$log" | cmp -s - <(printf '\n') || fail "backup $*: the line does not end the log"
  tail -n 1 "$log" | python3 -c '
import datetime, sys
line = sys.stdin.read()[:-1]
f = line.split("\t")
assert len(f) >= 7 and len(f) == 7 + int(f[6]), f
when = datetime.datetime.fromisoformat(f[0])
assert when.utcoffset() is not None and "T" in f[0], f[0]
assert abs((datetime.datetime.now(datetime.timezone.utc) - when).total_seconds()) < 600, f[0]
assert f[1] == "SketchUp " + sys.argv[1] and f[2] == sys.argv[2], f
int(f[4])
print("\n".join([f[0], f[1][len("SketchUp "):], *f[2:6], *f[7:]]))
' "$version" "$outcome" >"$work/fields" || fail "backup $*: not a whole line of $outcome: $(tail -n 1 "$log")"
}
field() { sed -n "$1p" "$work/fields"; }

# --- Written, skipped, written again with the older archive removed.
version=2024
logged 0 written --version 2024 --to-folder "$history" --keep 1 --json
first=$(json_get "$out" 'v["path"]')
[ "$(field 4)" = "$first" ] && [ "$(field 5)" = "$(stat -c %s "$first")" ] ||
  fail "written: $(cat "$work/fields")"
[ -z "$(field 6)" ] && [ "$(field 7)" = "" ] || fail "written: a reason or removals: $(cat "$work/fields")"

logged 0 skipped --version 2024 --to-folder "$history" --keep 1
[ "$(field 4)" = "$first" ] || fail "skipped: not compared with $first: $(cat "$work/fields")"

touch -d '2001-01-01 00:00' "$(roaming 2024)/Plugins/a.rb"
logged 0 written --version 2024 --to-folder "$history" --keep 1 --json
[ "$(field 4)" = "$(json_get "$out" 'v["path"]')" ] && [ "$(field 7)" = "$first" ] ||
  fail "written with a removal: $(cat "$work/fields")"

# --- Failures: the reason is what the verb said after its prefix, whatever refused the run.
for failing in "2099|$history" "2024|$work/file" "2024|$work/missing"; do
  version=${failing%%|*}
  logged 1 failed --version "$version" --to-folder "${failing#*|}" --keep 1
  [ "$err" = "tarn backup: $(field 6)" ] && [ -n "$(field 6)" ] ||
    fail "failed ($failing): the reason is not the verb's: $(cat "$work/fields") / $err"
done

# --- Without --log nothing is added.
before=$(lines)
run backup --version 2024 --to-folder "$history" --keep 1
expect_ok "without --log"
[ "$(lines)" = "$before" ] || fail "a run without --log was logged"

# --- A log that cannot be written: the backup still succeeds, and says why on stderr.
XDG_STATE_HOME=$work/file run backup --version 2024 --to-folder "$history" --keep 1 --yes --log
expect 0 "an unwritable log"
[[ "$err" == "tarn backup: could not write the schedule log $work/file/tarn/schedule.log: "* ]] ||
  fail "an unwritable log: $err"
grep -q "unchanged" <<<"$out" || fail "an unwritable log: the backup's answer is gone: $out"
echo "verbs_backup_log: ok"
