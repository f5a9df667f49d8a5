#!/usr/bin/env bash
# `tarn backup --to-folder DIR --keep N` driven from outside: the options that go together, a
# run that writes, one that finds nothing changed and writes nothing, and the oldest archive
# removed once a changed run's archive is in place, with every other file of the folder left.
set -euo pipefail
source "$(dirname "$0")/verbs_lib.sh"

make_source 2024
src=$(roaming 2024)
history=$work/history
mkdir -p "$history"
printf 'mine' >"$history/notes.txt"
printf 'not an archive' >"$history/MyBackup_SU2024_000101.tarn"

# --- Options that do not go together, and a folder that is not one: nothing written.
for args in "--keep 2" "--to-folder $history -o $work/x.tarn" "--to-folder $history --keep 0"; do
  # shellcheck disable=SC2086
  run backup --version 2024 $args
  [ "$status" != 0 ] || fail "backup $args: accepted"
done
run backup --version 2024 --to-folder "$history/notes.txt"
expect_error 1 backup "a file as the folder"
[ "$(ls "$history" | wc -l)" = 2 ] || fail "refused runs wrote: $(ls "$history")"

# --- The first run writes; the next, with nothing changed, is skipped.
run backup --version 2024 --to-folder "$history" --keep 1 --json
expect_ok "first run"
json_check "first run" "$out" 'v["skipped"] is False and v["removed"] == []'
first=$(json_get "$out" 'v["path"]')
[ -f "$first" ] || fail "first run: no $first"
run backup --version 2024 --to-folder "$history" --keep 1
expect_ok "unchanged run"
grep -qi "unchanged" <<<"$out" && grep -qi "skipped" <<<"$out" || fail "unchanged run: $out"
run backup --version 2024 --to-folder "$history" --keep 1 --json
expect_ok "unchanged run, JSON"
json_check "unchanged run" "$out" 'v["skipped"] is True and v["path"] is None'
[ "$(ls "$history" | wc -l)" = 3 ] || fail "skipped runs wrote: $(ls "$history")"

# --- A touched file is a change: the new archive is written and checked, the first removed.
touch -d '2001-01-01 00:00' "$src/Plugins/a.rb"
run backup --version 2024 --to-folder "$history" --keep 1 --json
expect_ok "changed run"
json_check "changed run" "$out" "v['skipped'] is False and v['removed'] == [$(json_quote "$first")]"
second=$(json_get "$out" 'v["path"]')
[ -f "$second" ] && [ ! -e "$first" ] || fail "changed run: $(ls "$history")"
[ "$(cat "$history/notes.txt")" = mine ] && [ -f "$history/MyBackup_SU2024_000101.tarn" ] ||
  fail "changed run touched other files: $(ls "$history")"

# --- Other parts are no repeat of the newest archive, even with the same files.
run backup --version 2024 --to-folder "$history" --parts plugins
expect_ok "fewer parts"
[ "$(ls "$history" | wc -l)" = 4 ] || fail "fewer parts: $(ls "$history")"
echo "verbs_history: ok"
