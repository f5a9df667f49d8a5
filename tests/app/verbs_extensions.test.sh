#!/usr/bin/env bash
# Extensions on the command line: `tarn extensions` on an installed version and on an archive
# (text, JSON, usage errors, failures), the extensions `info` names, and what `preview` and the
# restore question say of them: the per-extension changes with their versions, and the verdict
# on each one an archive from another SketchUp version brings (a Ruby API the target's Ruby
# removed, an encrypted loader, native code built for another Ruby, nothing wrong), which never
# changes the outcome. Names taken from an archive reach the terminal escaped.
set -euo pipefail
source "$(dirname "$0")/verbs_lib.sh"

# SketchUp 2023 (Ruby 2.7) holds one extension of each verdict and a file of no extension;
# 2024 (Ruby 3.2) an older Stair Tools and an extension the archive lacks.
install_su 2023
install_su 2024
install_su 2025 # nothing in its Plugins folder
src=$(roaming 2023)/Plugins
dst=$(roaming 2024)/Plugins
mkdir -p "$src/stair_tools" "$src/clean" "$dst/stair_tools"
printf "ext = SketchupExtension.new('Stair Tools', 'stair_tools/main')\next.version = '1.2'\next.creator = 'Tallpine'\n" \
  >"$src/stair_tools.rb"
printf 'File.exists?(x)\n' >"$src/stair_tools/main.rb"
printf "ext = SketchupExtension.new('Clean', 'clean/main')\next.version = '2.0'\n" >"$src/clean.rb"
printf 'puts File.exist?(x)\n' >"$src/clean/main.rb"
printf 'RBE\x00\x01encrypted' >"$src/locked.rbe"
printf 'read me\n' >"$src/readme.txt"
printf "ext = SketchupExtension.new('Stair Tools', 'stair_tools/main')\next.version = '1.0'\n" \
  >"$dst/stair_tools.rb"
printf 'puts 1\n' >"$dst/stair_tools/main.rb"
printf "Sketchup.register_extension(SketchupExtension.new('Old One', 'old/x'))\n" >"$dst/old.rb"
# Native code: a Windows library that imports the Ruby 2.7 DLL, when the build could make one.
native=0
if [ -f "${TARN_PE_FIXTURES:-}/tool.so" ]; then
  native=1
  mkdir -p "$src/native_tool"
  printf "ext = SketchupExtension.new('Native Tool', 'native_tool/main')\next.version = '3.1'\n" \
    >"$src/native_tool.rb"
  printf 'require "native_tool/tool"\n' >"$src/native_tool/main.rb"
  cp "$TARN_PE_FIXTURES/tool.so" "$src/native_tool/tool.so"
else
  echo "note: no Windows library fixture (TARN_PE_FIXTURES); the native-code verdict is not checked"
fi
archive=$work/su2023.tarn
make_archive "$archive" 2023 true false false true

# --- tarn extensions --version V: a row per extension, the other files; --json is the
# command's answer as it is.
run extensions --version 2023
expect_ok "extensions --version 2023"
grep -qE '^Name +Version +Creator +Files +Size$' <<<"$out" || fail "extensions: no header: $out"
grep -qE '^Stair Tools +1\.2 +Tallpine +2 +[0-9]+ B$' <<<"$out" || fail "extensions: Stair Tools: $out"
grep -qE '^Clean +2\.0 +- +2 ' <<<"$out" || fail "extensions: Clean: $out"
grep -qE '^locked +- +- +1 ' <<<"$out" || fail "extensions: locked: $out"
grep -qx 'Other files (1, 8 B): readme.txt' <<<"$out" || fail "extensions: other files: $out"
run extensions --version 2023 --json
expect_ok "extensions --version 2023 --json"
expect_json "extensions --version 2023 --json"
expected=$(invoke_answer list_extensions '{"suVersion":"2023"}')
json_check "extensions --json" "$out" "v == $(json_get "$expected" 'repr(v)')"
json_check "extensions --json" "$out" \
  '[(e["name"], e["version"], e["creator"]) for e in v["extensions"] if e["name"] == "Stair Tools"] == [("Stair Tools", "1.2", "Tallpine")]'
run extensions --version 2025
expect_ok "extensions of an empty Plugins folder"
[ "$out" = "no third-party extensions" ] || fail "extensions of an empty Plugins folder: $out"
LANG=zh_CN.UTF-8 run extensions --version 2023
expect_ok "extensions in Chinese"
grep -qE '^名称 +版本 +作者 +文件 +大小$' <<<"$out" && grep -qx '其他文件（1 个，8 B）：readme.txt' <<<"$out" ||
  fail "extensions in Chinese: $out"

# --- tarn extensions ARCHIVE: the archive's list; --json wraps it as a version's answer does.
run extensions "$archive"
expect_ok "extensions ARCHIVE"
grep -qE '^Stair Tools +1\.2 +Tallpine +2 ' <<<"$out" || fail "extensions ARCHIVE: $out"
grep -q 'Other files' <<<"$out" && fail "extensions ARCHIVE: an archive counts no other files: $out"
run extensions "$archive" --json
expect_ok "extensions ARCHIVE --json"
expect_json "extensions ARCHIVE --json"
expected=$(invoke_answer read_backup_info "{\"filePath\":$(json_quote "$archive")}")
json_check "extensions ARCHIVE --json" "$out" \
  "v == {'extensions': $(json_get "$expected" 'repr(v["extensions"])')} and len(v['extensions']) == $((3 + native))"

# --- Usage errors (2): neither or both sources, a value missing, an option it does not take.
before=$(everything)
usage_cases=(
  "extensions"
  "extensions|--json"
  "extensions|--version|2023|$archive"
  "extensions|$archive|--version|2023"
  "extensions|--version"
  "extensions|$archive|$archive"
  "extensions|--version|2023|--bogus"
  "extensions|--to|2023"
)
for case in "${usage_cases[@]}"; do
  IFS='|' read -r -a args <<<"$case"
  for lang in C zh_CN.UTF-8; do
    LANG=$lang run "${args[@]}"
    expect 2 "usage error ($lang): ${args[*]}"
    [ -z "$out" ] || fail "usage error ${args[*]}: stdout: $out"
    [[ "$(head -n1 <<<"$err")" == "tarn extensions: "?* ]] ||
      fail "usage error ${args[*]}: stderr lacks the prefix: $err"
  done
done
run extensions
[[ "$err" == "tarn extensions: give either --version or an archive"* ]] ||
  fail "extensions without a source: $err"
# Work that cannot be done (1): a version not installed (the installed ones named), a name that
# is no version, an archive that is missing.
failure_cases=("--version|2031" "--version|../2023" "$work/missing.tarn")
for case in "${failure_cases[@]}"; do
  IFS='|' read -r -a args <<<"$case"
  for json in "" --json; do
    run extensions "${args[@]}" $json
    expect_error 1 extensions "extensions ${args[*]} $json"
  done
done
run extensions --version 2031
grep -q 2023 <<<"$err" && grep -q 2024 <<<"$err" || fail "a version not installed: $err"
[ "$(everything)" = "$before" ] || fail "extensions changed files"

# --- info names the archive's extensions with their versions.
run info "$archive"
expect_ok "info names extensions"
for line in "Stair Tools 1.2" "Clean 2.0" "locked"; do
  grep -qx "  $line" <<<"$out" || fail "info does not name $line: $out"
done

# --- preview from 2023 onto 2024: the extensions' changes, then a verdict on each one the
# archive brings, the maybe-incompatible ones marked and counted. Advice only: status 0.
run preview "$archive" --to 2024
expect_ok "preview with verdicts"
preview_lines=(
  $'  extensions replaced 1\n    Stair Tools 1.0 → 1.2'
  $'  extensions removed 1\n    Old One'
  "Compatibility (SketchUp 2023 → 2024, Ruby 2.7 → 3.2)"
  "  $((1 + native)) extensions may not work in SketchUp 2024 (advice only: the restore is not held back)"
  "  ! Stair Tools 1.2: may not work: stair_tools/main.rb line 1: Ruby 3.2 removed File.exists?"
  "    locked: cannot check (encrypted files)"
  "    Clean 2.0: compatible"
)
[ "$native" = 1 ] && preview_lines+=(
  "  ! Native Tool 3.1: may not work: native_tool/tool.so is built for Ruby 2.7, not Ruby 3.2")
for line in "${preview_lines[@]}"; do
  [[ "$out" == *"$line"* ]] || fail "preview lacks [$line]: $out"
done
added=$(sed -n '/^  extensions added/,/^  extensions replaced/p' <<<"$out")
for name in Clean locked; do
  grep -qE "^    $name( |\$)" <<<"$added" || fail "preview: $name not among the extensions added: $out"
done
run preview "$archive" --to 2024 --json
expect_ok "preview --json with verdicts"
answer=$out
expected=$(invoke_answer preview_restore "$(restore_args "$archive" 2024 true false false)")
json_check "preview --json" "$answer" "v == $(json_get "$expected" 'repr(v)')"
# In Chinese each verdict is the command's own text.
LANG=zh_CN.UTF-8 run preview "$archive" --to 2024
expect_ok "preview in Chinese"
for name in "Stair Tools" locked Clean; do
  line=$(json_get "$answer" "[(('  ! ' if e['verdict'] == 'maybe_incompatible' else '    ') + e['name'] + (' ' + e['version'] if e['version'] else '') + '：' + e['text']) for e in v['compatibility']['extensions'] if e['name'] == '$name'][0]")
  grep -qxF "$line" <<<"$out" || fail "preview in Chinese lacks [$line]: $out"
done
grep -qF "可能不兼容：stair_tools/main.rb 第 1 行使用了 Ruby 3.2 已移除的 File.exists?" <<<"$out" ||
  fail "preview in Chinese: the removed API: $out"
# From the same version there is nothing to check.
run preview "$archive" --to 2023
expect_ok "preview onto the archive's own version"
grep -q Compatibility <<<"$out" && fail "preview onto the same version checks compatibility: $out"

# --- The restore repeats the count with its question, and goes ahead when told.
before=$(everything)
on_terminal $'n\n' restore "$archive" --to 2024 --no-safety-backup
[ "$status" = 1 ] || fail "restore answered no: exit $status: $shown"
grep -qF "! Stair Tools 1.2: may not work" <<<"$shown" ||
  fail "the summary before the question lacks the verdict: $shown"
# Once in the summary, once again with the question.
[ "$(grep -cF "$((1 + native)) extensions may not work in SketchUp 2024" <<<"$shown")" = 2 ] &&
  grep -qF '[y/N]' <<<"$shown" || fail "the question does not repeat the count: $shown"
[ "$(everything)" = "$before" ] || fail "a restore answered no changed files"

# --- Names from an archive are escaped: a manifest naming an extension with control characters.
evil=$work/evil.tarn
python3 - "$archive" "$evil" <<'PY'
import json, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as old, zipfile.ZipFile(sys.argv[2], "w") as new:
    for info in old.infolist():
        data = old.read(info)
        if info.filename == "manifest.json":
            manifest = json.loads(data)
            manifest["extensions"][0]["name"] = "Evil\x1b[2J\x07Name"
            manifest["extensions"][0]["version"] = "1\r9"
            data = json.dumps(manifest).encode()
        new.writestr(info, data)
PY
for args in "extensions $evil" "info $evil"; do
  # shellcheck disable=SC2086 # the words of each case
  run $args
  expect_ok "$args"
  grep -q 'Evil' <<<"$out" || fail "$args does not name the extension: $out"
  if LC_ALL=C grep -q $'[\x01-\x08\x0b-\x1f\x7f]' <<<"$out"; then
    fail "$args printed a control character: $(cat -v <<<"$out")"
  fi
done

# --- A restore with --yes is asked nothing, and still hears of the extensions that may fail.
run restore "$archive" --to 2024 --yes --no-safety-backup
expect 0 "restore with verdicts"
grep -qF "$((1 + native)) extensions may not work in SketchUp 2024" <<<"$out" ||
  fail "restore --yes does not say which may not work: $out"
[ -f "$dst/locked.rbe" ] && [ ! -e "$dst/old.rb" ] || fail "restore with verdicts did not restore"
echo ok
