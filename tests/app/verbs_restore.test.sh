#!/usr/bin/env bash
# `tarn restore` driven from outside: refusals that change nothing (no confirmation, a damaged
# archive, a version not installed, a part the archive lacks, SketchUp running), a confirmed
# restore that gives the target the archive's files, the safety backup it writes first (or
# not, or where asked) and the printed command that undoes the run byte for byte, the parts
# asked for, the question on a terminal, and ending SketchUp when asked to.
#
# It starts a SketchUp stand-in and its restores look for SketchUp among every process on the
# machine, so it needs the sketchup_processes lock that the other such tests hold.
set -euo pipefail
source "$(dirname "$0")/verbs_lib.sh"

make_source 2024
make_target 2025
# A current folder with a space in its name: the printed undo command must quote it.
cwd="$work/my backups"
mkdir -p "$cwd"
cd "$cwd"
src=$(roaming 2024)
dst=$(roaming 2025)
dst_local=$(local_su 2025)
make_archives

shared() { json_get "$(cat "$dst/SharedPreferences.json")" "$1"; }
private() { json_get "$(cat "$dst_local/PrivatePreferences.json")" "$1"; }
expect_unchanged() { # <what>
  [ "$(everything)" = "$before" ] || fail "$1 changed files:
$(diff <(echo "$before") <(everything) || true)"
}
# The files the current folder holds.
cwd_files() { ls -A "$cwd"; }

# --- Refusals: status 1, the reason after the verb's prefix, nothing written anywhere (no
# safety backup either). All but the first are confirmed with --yes.
before=$(everything)
refusal_cases=(
  "$full|--to|2025"
  "$full|--to|2025|--json"
  "$damaged|--to|2025|--yes"
  "$damaged|--to|2025|--yes|--json"
  "$full|--to|2023|--yes"
  "$full|--to|2023|--yes|--json"
  "$work/archives/missing.tarn|--to|2025|--yes"
  "$plugins_only|--to|2025|--yes|--parts|env"
  "$plugins_only|--to|2025|--yes|--parts|plugins,shortcuts"
  "$full|--to|2025|--yes|--safety-backup|$full"
)
for case in "${refusal_cases[@]}"; do
  IFS='|' read -r -a args <<<"$case"
  run restore "${args[@]}"
  expect 1 "restore ${args[*]}"
  [[ "$(tail -n1 <<<"$err")" == "tarn restore: "?* ]] ||
    fail "restore ${args[*]}: stderr does not end with the verb's error: $err"
  expect_unchanged "restore ${args[*]}"
done
# The damaged archive is refused for its damaged entry.
run restore "$damaged" --to 2025 --yes
grep -qF Plugins/tool/main.rb <<<"$err" || fail "restore of a damaged archive does not say why: $err"
# A damaged entry whose name holds a control character is named without the character acting
# on the terminal.
python3 - "$full" "$work/archives/escape.tarn" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as source, zipfile.ZipFile(sys.argv[2], "w") as copy:
    for entry in source.infolist():
        copy.writestr(entry, source.read(entry.filename))
    copy.writestr("Plugins/evil\x1b[2J.rb", "puts 1\n")
data = bytearray(open(sys.argv[2], "rb").read())
at = data.find(b"evil\x1b[2J.rb") + len(b"evil\x1b[2J.rb")
data[at] ^= 0xFF  # the stored entry's first byte, right after its name in the local header
open(sys.argv[2], "wb").write(data)
PY
run restore "$work/archives/escape.tarn" --to 2025 --yes
expect 1 "restore of a damaged archive with a control character in a name"
[[ "$err" != *$'\x1b'* && "$err" == *'Plugins/evil\x1b[2J.rb'* ]] ||
  fail "the damaged entry's name reached the terminal raw: $(od -c <<<"$err" | head)"

# --- With SketchUp running: refused, and SketchUp left alone.
start_sketchup
run restore "$full" --to 2025 --yes
expect_error 1 restore "restore with SketchUp running"
expect_unchanged "restore with SketchUp running"
sketchup_running || fail "restore without --kill-sketchup ended SketchUp"

# --- --kill-sketchup ends it and goes on.
run restore "$full" --to 2025 --yes --kill-sketchup --no-safety-backup --json
expect 0 "restore --kill-sketchup"
sketchup_running && fail "restore --kill-sketchup left SketchUp running"
wait_sketchup_end
((sketchup_status > 128)) ||
  fail "restore --kill-sketchup: SketchUp ended with $sketchup_status, not by a signal"
json_check "restore --kill-sketchup" "$out" 'v["result"] == "环境部署完毕" and v["safety_backup"] is None'
diff -r "$src/Plugins" "$dst/Plugins" || fail "restore --kill-sketchup: Plugins differ"
[ "$(cwd_files)" = "" ] || fail "restore --no-safety-backup wrote $(cwd_files)"

# --- A confirmed restore: the archive's files, a safety backup in the current folder, and the
# command that undoes it.
reset_target 2025
old_state=$(target_state 2025)
day=$(today)
run restore "$full" --to 2025 --yes
expect 0 "restore --yes"
grep -q $'\r' <<<"$err" && fail "restore off a terminal drew a bar: $err"
[ -f "$cwd/AutoBackup_BeforeRestore_SU2025_$day.tarn" ] || day=$(today)
safety=$cwd/AutoBackup_BeforeRestore_SU2025_$day.tarn
[ -f "$safety" ] || fail "restore --yes: no $safety; the folder holds: $(cwd_files)"
[ "$(cwd_files)" = "$(basename "$safety")" ] || fail "restore --yes wrote $(cwd_files)"
for folder in Plugins Templates Styles; do
  diff -r "$src/$folder" "$dst/$folder" || fail "restore --yes: $folder differs from the archive's"
done
[ "$(shared 'v["Windows Only"]["Settings"]["Shortcut0"]')" = "Tools/Line:L" ] ||
  fail "restore --yes: shortcuts not restored: $(cat "$dst/SharedPreferences.json")"
[ "$(shared 'v["Shared for All Computers"]["Preferences"]["Units"]')" = mm ] ||
  fail "restore --yes: environment preferences not restored: $(cat "$dst/SharedPreferences.json")"
[ "$(private 'v["This Computer Only"]["Preferences"]["DefaultTemplate25"]')" = "$dst/Templates/Office.skp" ] ||
  fail "restore --yes: default template: $(cat "$dst_local/PrivatePreferences.json")"
# The safety backup holds the target's old files, uncompressed.
[ "$(zip_methods "$safety")" = "[0]" ] || fail "the safety backup is compressed: $(zip_methods "$safety")"
safety_names=$(zip_names "$safety")
for name in Plugins/old.rb Plugins/old/data.bin Templates/Old.skp Styles/Old.style; do
  grep -qx "$name" <<<"$safety_names" || fail "the safety backup lacks $name: $safety_names"
done
grep -qF "$safety" <<<"$out" || fail "restore --yes does not name the safety backup: $out"
has_cjk "$out" && fail "restore in English: $out"

# The undo command, as printed: the program, `restore`, the safety backup and the target.
mapfile -d '' undo < <(python3 - "$out" <<'PY'
import re, shlex, sys
for line in sys.argv[1].splitlines():
    found = re.search(r"\S*tarn(\.exe)?\s+restore\s.*", line)
    if found:
        words = shlex.split(found.group(0))
        sys.stdout.write("\0".join(words[1:]) + "\0")
        break
PY
)
[ "${#undo[@]}" -gt 0 ] || fail "restore --yes prints no undo command: $out"
[[ " ${undo[*]} " == *" $safety "* && " ${undo[*]} " == *" 2025 "* ]] ||
  fail "the undo command does not restore $safety onto 2025: ${undo[*]}"
[[ " ${undo[*]} " == *" --yes "* ]] || undo+=(--yes)
run "${undo[@]}"
expect 0 "the undo command ${undo[*]}"
[ "$(target_state 2025)" = "$old_state" ] || fail "the undo command did not give the old target back:
$(diff <(echo "$old_state") <(target_state 2025) || true)"

# --- --json: the restore's answer, the safety backup, and the preview it worked from.
reset_target 2025
rm -f "$cwd"/*
preview=$(invoke_answer preview_restore "$(restore_args "$full" 2025 true true true)")
run restore "$full" --to 2025 --yes --json
expect 0 "restore --json"
expect_json "restore --json"
json_check "restore --json" "$out" \
  "v['result'] == '环境部署完毕' and v['preview'] == $(json_get "$preview" 'repr(v)')"
json_check "restore --json" "$out" \
  "v['safety_backup'] == $(json_quote "$cwd/AutoBackup_BeforeRestore_SU2025_$(today).tarn") or v['safety_backup'] == $(json_quote "$cwd/AutoBackup_BeforeRestore_SU2025_$day.tarn")"
# A second run the same day takes the next free name.
first_safety=$(json_get "$out" 'v["safety_backup"]')
cp "$first_safety" "$work/safety.copy"
run restore "$full" --to 2025 --yes --json
expect 0 "a second restore --json"
json_check "a second restore" "$out" "v['safety_backup'] == $(json_quote "${first_safety%.tarn}_2.tarn")"
cmp -s "$first_safety" "$work/safety.copy" || fail "a second restore changed the first safety backup"

# --- --no-safety-backup writes none; --safety-backup FILE writes there.
reset_target 2025
rm -f "$cwd"/*
run restore "$stored" --to 2025 --yes --no-safety-backup
expect 0 "restore --no-safety-backup"
[ "$(cwd_files)" = "" ] || fail "restore --no-safety-backup wrote $(cwd_files)"
diff -r "$src/Plugins" "$dst/Plugins" || fail "restore --no-safety-backup: Plugins differ"
reset_target 2025
old_state=$(target_state 2025)
run restore "$full" --to 2025 --yes --safety-backup "$work/mine.tarn" --json
expect 0 "restore --safety-backup FILE"
json_check "restore --safety-backup FILE" "$out" "v['safety_backup'] == $(json_quote "$work/mine.tarn")"
[ "$(cwd_files)" = "" ] || fail "restore --safety-backup FILE wrote $(cwd_files) in the current folder"
run restore "$work/mine.tarn" --to 2025 --yes --no-safety-backup
expect 0 "restoring the safety backup"
[ "$(target_state 2025)" = "$old_state" ] || fail "the safety backup written to FILE did not give the old target back"

# --- Parts: only those asked change, and the safety backup holds those.
reset_target 2025
run restore "$full" --to 2025 --yes --parts plugins --safety-backup "$work/plugins-safety.tarn"
expect 0 "restore --parts plugins"
diff -r "$src/Plugins" "$dst/Plugins" || fail "restore --parts plugins: Plugins differ"
[ -f "$dst/Templates/Old.skp" ] && [ ! -e "$dst/Templates/Office.skp" ] ||
  fail "restore --parts plugins changed the templates"
[ "$(shared 'v["Windows Only"]["Settings"]["Shortcut0"]')" = "Edit/Copy:C" ] ||
  fail "restore --parts plugins changed the shortcuts"
payload=$(python3 -c 'import json, sys, zipfile
p = json.loads(zipfile.ZipFile(sys.argv[1]).read("manifest.json"))["payload"]
print(p["has_plugins"], p["has_shortcuts"], p["has_env"])' "$work/plugins-safety.tarn")
[ "$payload" = "True False False" ] || fail "the safety backup of --parts plugins holds: $payload"
reset_target 2025
run restore "$full" --to 2025 --yes --no-safety-backup --parts shortcuts,prefs
expect 0 "restore --parts shortcuts,prefs"
[ -f "$dst/Plugins/old.rb" ] && [ ! -e "$dst/Plugins/a.rb" ] ||
  fail "restore --parts shortcuts,prefs changed the plugins"
diff -r "$src/Templates" "$dst/Templates" || fail "restore --parts shortcuts,prefs: Templates differ"
[ "$(shared 'v["Windows Only"]["Settings"]["Shortcut0"]')" = "Tools/Line:L" ] ||
  fail "restore --parts shortcuts,prefs: shortcuts not restored"

# --- On a terminal the user is asked on stderr; anything but yes changes nothing.
reset_target 2025
rm -f "$cwd"/*
before=$(everything)
on_terminal $'n\n' restore "$full" --to 2025
[ "$status" = 1 ] || fail "restore answered no: exit $status: $shown"
grep -qF '[y/N]' <<<"$shown" || fail "restore did not ask on the terminal: $shown"
expect_unchanged "restore answered no"
on_terminal $'y\n' restore "$full" --to 2025 --no-safety-backup
[ "$status" = 0 ] || fail "restore answered yes: exit $status: $shown"
diff -r "$src/Plugins" "$dst/Plugins" || fail "restore answered yes: Plugins differ"
# Before the question, a summary of what will change; during the work, the bar.
for name in a.rb old.rb Office.skp; do
  grep -qF "$name" <<<"$shown" || fail "the summary before the question does not name $name: $shown"
done
grep -q '%' <<<"$shown" || fail "restore on a terminal showed no bar: $shown"
# --- A safety backup that the restore would delete with the folder it replaces is refused
# before anything is written: the default name in the current folder when that is Plugins, or
# a path given inside it.
reset_target 2025
before=$(everything)
run restore "$full" --to 2025 --yes --safety-backup "$dst/Styles/../Plugins/x.tarn"
expect 1 "a safety backup inside Plugins"
grep -qF "the safety backup cannot go in $dst/Plugins, a folder the restore replaces" <<<"$err" ||
  fail "a safety backup inside Plugins is not refused for it: $err"
expect_unchanged "a safety backup inside Plugins"
(cd "$dst/Plugins" && "$TARN_BINARY" restore "$full" --to 2025 --yes >"$work/out" 2>"$work/err") &&
  fail "a restore run from inside Plugins went ahead: $(cat "$work/out")"
grep -qF "a folder the restore replaces" "$work/err" ||
  fail "a restore run from inside Plugins is not refused for its safety backup: $(cat "$work/err")"
expect_unchanged "a restore run from inside Plugins"

# --- Another run on the version (here a lock held by another process) refuses at once.
lock_file="$LOCALAPPDATA/tarn/locks/SketchUp 2025.lock"
mkdir -p "$(dirname "$lock_file")"
# The sleeping process itself holds the lock, so that ending it frees the version.
(exec 9>"$lock_file" && flock 9 && exec sleep 60) &
holder=$!
for _ in $(seq 50); do flock -n "$lock_file" true || break; sleep 0.1; done
run restore "$full" --to 2025 --yes --no-safety-backup
expect 1 "a restore while another run holds the version"
grep -qF "another tarn is working on SketchUp 2025; try again once it is done" <<<"$err" ||
  fail "a restore on a busy version does not say so: $err"
LANG=zh_CN.UTF-8 run restore "$full" --to 2025 --yes --no-safety-backup
expect 1 "a restore in Chinese while another run holds the version"
grep -qF "另一个 tarn 正在处理 SketchUp 2025，请等它完成后再试" <<<"$err" ||
  fail "a restore in Chinese on a busy version does not say so: $err"
run backup --version 2025 -o "$work/busy.tarn" --yes
expect 1 "a backup while another run holds the version"
[ -e "$work/busy.tarn" ] && fail "a backup of a busy version wrote its archive"
expect_unchanged "runs on a busy version"
kill "$holder"
wait "$holder" 2>/dev/null || true

# --- The printed undo command, pasted into a shell, runs tarn with the safety backup's path as
# one word, whatever the folder's name, and nothing else; no name reaches the terminal raw.
# The program is on the PATH here, as the package's /usr/bin/tarn is, so the command is `tarn`.
on_path="$work/on-path"
mkdir -p "$on_path"
ln -s "$TARN_BINARY" "$on_path/tarn"
stand_in="$work/stand-in/tarn"
mkdir -p "$(dirname "$stand_in")"
printf '#!/bin/sh\nprintf "%%s\\0" "$@" >"%s"\n' "$work/stand-in/args" >"$stand_in"
chmod +x "$stand_in"
names=('q\"; touch PWNED; echo \"' "it's here" '$(touch PWNED)' 'back`touch PWNED`'
  $'esc\x1b[2J\a' $'two\nlines' 'plain')
for name in "${names[@]}"; do
  reset_target 2025
  folder="$work/undo/$name"
  mkdir -p "$folder"
  PATH="$on_path:$PATH" run restore "$full" --to 2025 --yes --parts plugins \
    --safety-backup "$folder/s.tarn"
  expect 0 "restore with its safety backup in $(printf %q "$name")"
  [[ "$out$err" != *$'\x1b'* && "$out$err" != *$'\a'* ]] ||
    fail "a name reached the terminal raw: $(od -c <<<"$out" | head)"
  line=$(grep -E '^To undo this restore: ' <<<"$out" | sed 's/^To undo this restore: //')
  [[ "$line" == "tarn restore "* ]] || fail "no undo command for $(printf %q "$name"): $out"
  rm -f "$work/stand-in/args"
  (cd "$work/undo" && PATH="$work/stand-in:$PATH" bash -c "$line")
  [ -e "$work/undo/PWNED" ] && fail "the undo command for $(printf %q "$name") ran more than tarn"
  mapfile -d '' words <"$work/stand-in/args"
  [ "${words[0]}" = restore ] && [ "${words[1]}" = "$folder/s.tarn" ] &&
    [ "${words[*]:2}" = "--to 2025 --parts plugins --no-safety-backup" ] ||
    fail "the undo command for $(printf %q "$name") gave tarn: $(printf '[%s] ' "${words[@]}")"
done

# Where `tarn` would not run this program (none on the PATH, or another one first), the command
# names the program by its own path.
for path_list in "/nonexistent" "$work/stand-in:$on_path"; do
  reset_target 2025
  PATH="$path_list:$PATH" run restore "$full" --to 2025 --yes --parts plugins \
    --safety-backup "$work/undo/by-path.tarn"
  expect 0 "restore with $path_list first on the PATH"
  line=$(grep -E '^To undo this restore: ' <<<"$out" | sed 's/^To undo this restore: //')
  [[ "$line" == "$(realpath "$TARN_BINARY") restore "* ]] ||
    fail "the undo command with $path_list first on the PATH: $line"
done

echo ok
