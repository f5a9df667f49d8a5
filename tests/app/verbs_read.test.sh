#!/usr/bin/env bash
# The verbs that change nothing (versions, info, verify, preview), driven from outside: their
# help, their human and JSON answers against the trees and archives they read, the exit status
# of failed work (1) and of usage errors (2) for every verb, and the language of the output.
set -euo pipefail
source "$(dirname "$0")/verbs_lib.sh"

make_source 2024
make_target 2025
mkdir -p "$(roaming 2022)" # a folder without SketchUp's files: not installed
make_archives
printf 'not a zip file' >"$work/archives/text.tarn"
missing=$work/archives/missing.tarn

# --- Help: every verb, both spellings, lists its options on stdout.
help_cases=(
  "versions|--json"
  "extensions|--version --json"
  "backup|--version -o --parts --store --description --yes --json"
  "info|--json"
  "verify|--json"
  "preview|--to --parts --json"
  "restore|--to --parts --safety-backup --no-safety-backup --yes --kill-sketchup --json"
)
for case in "${help_cases[@]}"; do
  verb=${case%%|*}
  for flag in --help -h; do
    run "$verb" "$flag"
    expect_ok "$verb $flag"
    for option in ${case#*|}; do
      grep -qE -- "(^|[^-[:alnum:]])$option([^-[:alnum:]]|\$)" <<<"$out" ||
        fail "$verb $flag does not mention $option: $out"
    done
  done
done
run --help
expect_ok "tarn --help"
for verb in versions extensions backup info verify preview restore; do
  grep -qw "$verb" <<<"$out" || fail "tarn --help does not list $verb: $out"
done

# --- Usage errors: status 2, the verb's prefix on stderr, nothing on stdout, nothing written.
# Fields are separated by "|"; an empty field is an empty argument.
usage_cases=(
  "versions|--bogus"
  "versions|extra"
  "backup|"
  "backup|--version"
  "backup|--version|2024|--bogus"
  "backup|--version|2024|extra"
  "backup|--version|2024|--parts|"
  "backup|--version|2024|--parts|plugins,bogus"
  "info|"
  "info|$full|$full"
  "info|$full|--bogus"
  "verify|"
  "verify|$full|extra"
  "preview|$full"
  "preview|--to|2025"
  "preview|$full|--to|2025|--parts|bogus"
  "preview|$full|--to|2025|--parts|"
  "preview|$full|extra|--to|2025"
  "restore|$full|--yes"
  "restore|--to|2025|--yes"
  "restore|$full|--to|2025|--yes|--safety-backup|$work/safety.tarn|--no-safety-backup"
  "restore|$full|--to|2025|--yes|--parts|plugins,nope"
  "restore|$full|--to|2025|--yes|extra"
  "restore|$full|--to|2025|--yes|--bogus"
)
before=$(everything)
for case in "${usage_cases[@]}"; do
  IFS='|' read -r -a args <<<"$case"
  # A trailing "|" gives an empty last argument; "verb|" is the verb alone.
  if [ "${case: -1}" = "|" ] && [ "$case" != "${args[0]}|" ]; then
    args+=("")
  fi
  run "${args[@]}"
  expect 2 "usage error: ${args[*]}"
  [ -z "$out" ] || fail "usage error ${args[*]}: stdout: $out"
  [[ "$(head -n1 <<<"$err")" == "tarn ${args[0]}: "?* ]] ||
    fail "usage error ${args[*]}: stderr lacks the prefix: $err"
done
# A verb typed wrong is not taken for an archive to open in the window.
run verison
expect 2 "a mistyped verb"
[ "$err" = 'tarn: no verb or archive named "verison"; see tarn --help' ] ||
  fail "a mistyped verb: $err"
# An option the window does not take is a usage error, never a reason to open the window.
for args in "--bogus" "--restore a.tarn --bogus" "-x" "--demo --bogus"; do
  # shellcheck disable=SC2086 # the words of each case
  run $args
  expect 2 "an unknown option: $args"
  [[ "$err" == *'unknown option "'-*'"; see tarn --help' ]] || fail "an unknown option $args: $err"
done
# The version is the program's own, as the page reads it.
run --version
expect_ok "tarn --version"
[ "$out" = "tarn $("$TARN_BINARY" invoke get_app_version | tr -d '"')" ] ||
  fail "tarn --version: $out"
[ "$(everything)" = "$before" ] || fail "a usage error changed files"

# --- versions
run versions
expect_ok versions
[ "$out" = $'2025\n2024' ] || fail "versions: $out"
run versions --json
expect_ok "versions --json"
expect_json "versions --json"
json_check "versions --json" "$out" 'v == ["2025", "2024"]'
# No SketchUp at all: nothing on stdout, a note on stderr, and still success.
mkdir -p "$work/empty/Roaming" "$work/empty/Local"
status=0
APPDATA=$work/empty/Roaming LOCALAPPDATA=$work/empty/Local "$TARN_BINARY" versions \
  </dev/null >"$work/run.out" 2>"$work/run.err" || status=$?
out=$(cat "$work/run.out") err=$(cat "$work/run.err")
expect 0 "versions with none installed"
[ -z "$out" ] && [ -n "$err" ] || fail "versions with none installed: stdout [$out], stderr [$err]"
status=0
APPDATA=$work/empty/Roaming LOCALAPPDATA=$work/empty/Local "$TARN_BINARY" versions --json \
  </dev/null >"$work/run.out" 2>"$work/run.err" || status=$?
out=$(cat "$work/run.out") err=$(cat "$work/run.err")
expect 0 "versions --json with none installed"
json_check "versions --json with none installed" "$out" 'v == []'

# --- info: the JSON is read_backup_info's answer as is; the human lines name what it holds.
run info "$full" --json
expect_ok "info --json"
expect_json "info --json"
expected=$(invoke_answer read_backup_info "{\"filePath\":$(json_quote "$full")}")
json_check "info --json" "$out" "v == $(json_get "$expected" 'repr(v)')"
json_check "info --json" "$out" 'v["engine"] == "v2" and v["data"]["su_version"] == "2024"'
run info "$full"
expect_ok info
for text in "1.0" 2024 "a note"; do # the creator's version, SketchUp's, the note
  grep -qF "$text" <<<"$out" || fail "info does not show $text: $out"
done
# The fields are worded in English; the extensions listed after them keep their own names.
has_cjk "$(sed '/^$/,$d' <<<"$out")" && fail "info in English shows Chinese: $out"
run info "$plugins_only"
expect_ok "info of a plugins-only archive"
[ "$(grep -ci 'not included' <<<"$out")" = 2 ] ||
  fail "info of a plugins-only archive: two parts should be \"not included\": $out"

# --- verify
run verify "$full" --json
expect_ok "verify --json"
expect_json "verify --json"
entries=$(zip_names "$full" | wc -l)
json_check "verify --json" "$out" "v['sound'] is True and v['problems'] == [] and v['entry_count'] == $entries"
expected=$(invoke_answer verify_backup "{\"filePath\":$(json_quote "$full")}")
json_check "verify --json" "$out" "v == $(json_get "$expected" 'repr(v)')"
run verify "$full"
expect_ok verify
grep -i 'sound' <<<"$out" | grep -qw "$entries" || fail "verify: no sound line with $entries entries: $out"
# On a terminal the bar shows on stderr, and stdout stays the same.
sound_report=$out
on_terminal "" verify "$full"
[ "$status" = 0 ] || fail "verify on a terminal: exit $status: $shown"
grep -q '%' <<<"$shown" || fail "verify on a terminal showed no bar: $shown"
[ "$out" = "$sound_report" ] || fail "verify's report differs on a terminal: $out"
# Damaged: still the whole answer, and status 1.
run verify "$damaged" --json
expect 1 "verify --json of a damaged archive"
expect_json "verify --json of a damaged archive"
json_check "verify --json of a damaged archive" "$out" \
  'v["sound"] is False and "Plugins/tool/main.rb" in [p["entry"] for p in v["problems"]]'
run verify "$damaged"
expect 1 "verify of a damaged archive"
grep -q '^[[:space:]]*Plugins/tool/main.rb: .' <<<"$out"$'\n'"$err" ||
  fail "verify of a damaged archive does not show the entry's problem: $out / $err"
grep -qi 'sound' <<<"$out" && ! grep -qi 'not sound\|unsound' <<<"$out" &&
  fail "verify of a damaged archive calls it sound: $out"
# An archive that cannot be read: in English the verb's failure is worded in English (the
# system's description follows as it is); in Chinese it is the very text the command gives the
# page and tarn invoke. Each case: verb|its command|archive|the English words it begins with.
unreadable_cases=(
  "info|read_backup_info|$missing|cannot open the file: "
  "info|read_backup_info|$work/archives/text.tarn|not a valid archive: "
  "verify|verify_backup|$missing|cannot open the archive: "
  "verify|verify_backup|$work/archives/text.tarn|cannot read the archive: "
)
for case in "${unreadable_cases[@]}"; do
  IFS='|' read -r verb command archive english <<<"$case"
  for json in "" --json; do
    run "$verb" "$archive" $json
    expect_error 1 "$verb" "$verb $archive $json"
    [[ "$err" == "tarn $verb: $english"* ]] || fail "$verb $archive in English: $err"
    # What the reader says of a file that is no archive is English too.
    if [[ "$archive" == *text.tarn ]]; then
      python3 -c 'import re, sys; sys.exit(bool(re.search("[\u4e00-\u9fff]", sys.argv[1])))' \
        "$err" || fail "$verb $archive in English still has Chinese: $err"
    fi
    LANG=zh_CN.UTF-8 run "$verb" "$archive" $json
    expect_error 1 "$verb" "$verb $archive $json in Chinese"
    invoke_error=$(LANG=zh_CN.UTF-8 "$TARN_BINARY" invoke "$command" \
      "{\"filePath\":$(json_quote "$archive")}" 2>&1 >/dev/null </dev/null || true)
    [ "$err" = "tarn $verb: $invoke_error" ] ||
      fail "$verb $archive in Chinese: not the command's error [$invoke_error]: $err"
  done
done

# --- preview: preview_restore's answer, for the parts asked or else those the archive holds;
# nothing changes.
before=$(everything)
preview_cases=(
  # archive|parts option|restorePlugins restoreShortcuts restoreEnv
  "$full||true true true"
  "$full|plugins|true false false"
  "$full|shortcuts,env|false true true"
  "$full|prefs|false false true"
  "$full|env,prefs,env|false false true"
  "$plugins_only||true false false"
  "$plugins_only|plugins,plugins|true false false"
)
for case in "${preview_cases[@]}"; do
  IFS='|' read -r archive parts flags <<<"$case"
  read -r p s e <<<"$flags"
  args=(preview "$archive" --to 2025 --json)
  [ -n "$parts" ] && args+=(--parts "$parts")
  run "${args[@]}"
  expect_ok "${args[*]}"
  expect_json "${args[*]}"
  expected=$(invoke_answer preview_restore "$(restore_args "$archive" 2025 "$p" "$s" "$e")")
  json_check "${args[*]}" "$out" "v == $(json_get "$expected" 'repr(v)')"
done
run preview "$full" --to 2025 --json
json_check "preview --json" "$out" \
  'sorted(v["plugins"]["added"]) == ["a.rb", "tool", "tool.rb", "工具.rb"] and sorted(v["plugins"]["removed"]) == ["old", "old.rb"]'
json_check "preview --json" "$out" \
  'v["env"]["templates_added"] == ["Office.skp"] and v["env"]["default_template"] == "Office.skp"'
run preview "$full" --to 2025
expect_ok preview
for name in a.rb tool.rb 工具.rb old.rb Office.skp Old.skp Ink.style; do
  grep -qF "$name" <<<"$out" || fail "preview does not name $name: $out"
done
run preview "$full" --to 2025 --parts plugins
expect_ok "preview --parts plugins"
grep -qF Office.skp <<<"$out" && fail "preview --parts plugins shows the templates: $out"
[ "$(grep -ci 'not restored' <<<"$out")" = 2 ] ||
  fail "preview --parts plugins: the other two parts should say they are \"not restored\": $out"
[ "$(everything)" = "$before" ] || fail "preview changed files"

# Work that cannot be done: status 1, the reason on stderr, nothing written.
failure_cases=(
  "preview|$plugins_only|--to|2025|--parts|shortcuts"
  "preview|$plugins_only|--to|2025|--parts|plugins,env"
  "preview|$full|--to|2023"
  "preview|$full|--to|2022"
  "preview|$missing|--to|2025"
)
for case in "${failure_cases[@]}"; do
  IFS='|' read -r -a args <<<"$case"
  for json in "" --json; do
    run "${args[@]}" $json
    expect_error 1 preview "${args[*]} $json"
  done
done
[ "$(everything)" = "$before" ] || fail "a failed preview changed files"

# --- Language: the first non-empty of LC_ALL, LC_MESSAGES, LANG decides; Chinese for zh*.
# Each case: LC_ALL|LC_MESSAGES|LANG|language ("-" leaves the variable unset).
language_cases=(
  "-|-|-|en"
  "-|-|C|en"
  "-|-|en_US.UTF-8|en"
  "-|-|zh_CN.UTF-8|zh"
  "||zh_TW.UTF-8|zh"
  "C|-|zh_CN.UTF-8|en"
  "|zh_CN.UTF-8|en_US.UTF-8|zh"
  "en_US.UTF-8|zh_CN.UTF-8|zh_CN.UTF-8|en"
  "zh_CN.UTF-8|C|C|zh"
)
# in_language <LC_ALL> <LC_MESSAGES> <LANG> <arg>...: run, with those variables.
in_language() {
  local names=(LC_ALL LC_MESSAGES LANG) values=("$1" "$2" "$3") unset_args=() set_args=() i
  shift 3
  for i in 0 1 2; do
    if [ "${values[i]}" = - ]; then
      unset_args+=(-u "${names[i]}")
    else
      set_args+=("${names[i]}=${values[i]}")
    fi
  done
  status=0
  env "${unset_args[@]}" "${set_args[@]}" "$TARN_BINARY" "$@" </dev/null \
    >"$work/run.out" 2>"$work/run.err" || status=$?
  out=$(cat "$work/run.out") err=$(cat "$work/run.err")
}
for case in "${language_cases[@]}"; do
  IFS='|' read -r all messages lang language <<<"$case"
  # A success: the "sound" line.
  in_language "$all" "$messages" "$lang" verify "$full"
  expect_ok "verify in $case"
  grep -qw "$entries" <<<"$out" || fail "verify in $case: no entry count: $out"
  sound_line=$out
  # An error of the verb's own: a version that is not installed, with those that are.
  in_language "$all" "$messages" "$lang" backup --version 2023
  expect_error 1 backup "backup --version 2023 in $case"
  grep -q 2024 <<<"$err" && grep -q 2025 <<<"$err" ||
    fail "backup --version 2023 in $case does not name the installed versions: $err"
  if [ "$language" = zh ]; then
    has_cjk "$sound_line" || fail "verify not in Chinese with $case: $sound_line"
    has_cjk "$err" || fail "backup's error not in Chinese with $case: $err"
  else
    has_cjk "$sound_line" && fail "verify not in English with $case: $sound_line"
    has_cjk "$err" && fail "backup's error not in English with $case: $err"
  fi
done
# A command's failure that has English words is English through and through.
run verify "$missing"
has_cjk "$err" && fail "verify of a missing archive in English shows Chinese: $err"
echo ok
