#!/usr/bin/env bash
# `tarn migrate` driven from outside: refusals that change nothing, a migration that leaves the
# target as a backup of the source restored onto it would, the safety backup and the printed
# command that undoes it, the --json answer, and no private archive left behind.
#
# It starts a SketchUp stand-in and its runs look for SketchUp among every process on the
# machine, so it needs the sketchup_processes lock that the other such tests hold.
set -euo pipefail
source "$(dirname "$0")/verbs_lib.sh"

make_source 2024
make_target 2025
src=$(roaming 2024)
dst=$(roaming 2025)
migrations=$LOCALAPPDATA/tarn/migrations

nothing_private_left() { # <what>
  [ -z "$(ls -A "$migrations" 2>/dev/null)" ] || fail "$1 left $(ls -A "$migrations")"
}
# Everything but the program's own (now empty) migrations folder.
everything_else() { everything | grep -v -e 'tarn/migrations' -e '^\./tarn [d]$'; }

# --- Refusals: status 1 (2 for a usage error), the reason after the verb's prefix, nothing
# written anywhere.
before=$(everything_else)
refusal_cases=(
  "1|the source and the target are the same|--from|2025|--to|2025|--yes"
  "1|SketchUp 2019 is not installed|--from|2019|--to|2025|--yes"
  "1|SketchUp 2026 is not installed|--from|2024|--to|2026|--yes"
  "1|standard input is not a terminal|--from|2024|--to|2025"
  "2||--from|2024|--to|2025|--parts|bogus"
  "2||--to|2025|--yes"
)
for case in "${refusal_cases[@]}"; do
  IFS='|' read -r -a fields <<<"$case"
  expected_status=${fields[0]} reason=${fields[1]}
  run migrate "${fields[@]:2}"
  expect_error "$expected_status" migrate "migrate ${fields[*]:2}"
  [[ "$err" == *"$reason"* ]] || fail "migrate ${fields[*]:2}: stderr lacks \"$reason\": $err"
  [ "$(everything_else)" = "$before" ] || fail "migrate ${fields[*]:2} changed files:
$(diff <(echo "$before") <(everything_else) || true)"
done

# SketchUp running: refused with its own words, the target untouched, no archive left.
start_sketchup
run migrate --from 2024 --to 2025 --yes --no-safety-backup
expect_error 1 migrate "migrate with SketchUp running"
[[ "$err" == *"--kill-sketchup"* ]] || fail "migrate with SketchUp running: $err"
[ "$(everything_else)" = "$before" ] || fail "migrate with SketchUp running changed files"
nothing_private_left "migrate with SketchUp running"
kill -KILL "$sketchup_pid"
wait_sketchup_end

# --- The same target as a backup of the source restored onto it (the reference).
run backup --version 2024 -o "$work/reference.tarn" --yes
expect 0 "the reference backup"
run restore "$work/reference.tarn" --to 2025 --yes --no-safety-backup
expect 0 "the reference restore"
reference=$(target_state 2025)
reset_target 2025
old_state=$(target_state 2025)

# --- A confirmed migration: the source's parts, a safety backup, the command that undoes it.
run migrate --from 2024 --to 2025 --yes
expect 0 "migrate --yes"
[ "$(target_state 2025)" = "$reference" ] || fail "migrate differs from a backup restored:
$(diff <(echo "$reference") <(target_state 2025) || true)"
nothing_private_left "migrate --yes"
safety=$cwd/AutoBackup_BeforeRestore_SU2025_$(today).tarn
[ -f "$safety" ] || fail "migrate --yes: no safety backup; the folder holds: $(ls -A "$cwd")"
grep -qF "SketchUp 2024" <<<"$out" || fail "migrate --yes does not name its source: $out"
mapfile -d '' undo < <(python3 - "$out" <<'PY'
import re, shlex, sys
for line in sys.argv[1].splitlines():
    found = re.search(r"\S*tarn(\.exe)?\s+restore\s.*", line)
    if found:
        sys.stdout.write("\0".join(shlex.split(found.group(0))[1:]) + "\0")
        break
PY
)
[ "${#undo[@]}" -gt 0 ] || fail "migrate --yes prints no undo command: $out"
run "${undo[@]}" --yes
expect 0 "the undo command ${undo[*]}"
[ "$(target_state 2025)" = "$old_state" ] || fail "the undo command did not give the old target back:
$(diff <(echo "$old_state") <(target_state 2025) || true)"

# --- --json: the run's answer and the preview it worked from, only the parts asked for.
reset_target 2025
preview=$(invoke_answer preview_migration \
  '{"fromVersion":"2024","toVersion":"2025","migratePlugins":true,"migrateShortcuts":false,"migrateEnv":false}')
run migrate --from 2024 --to 2025 --parts plugins --yes --no-safety-backup --json
expect 0 "migrate --json"
expect_json "migrate --json"
json_check "migrate --json" "$out" \
  "v['result'] == '环境部署完毕' and v['safety_backup'] is None and v['preview'] == $(json_get "$preview" 'repr(v)')"
diff -r "$src/Plugins" "$dst/Plugins" || fail "migrate --parts plugins: Plugins differ"
[ -f "$dst/Templates/Old.skp" ] || fail "migrate --parts plugins replaced the templates"
nothing_private_left "migrate --json"
echo "verbs_migrate: ok"
