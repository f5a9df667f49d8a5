#!/usr/bin/env bash
# The scripting entry of tarn.exe under Wine, on SketchUp trees where Windows keeps them
# (C:\users\<user>\AppData\Roaming and Local): version detection, the inventory, a backup to a
# file with a Chinese name that standard ZIP readers accept, a restore onto another version
# that gives back the same bytes, Windows paths wherever an answer or a written preference
# carries one, and failures that end non-zero, say why on stderr and write nothing.
set -euo pipefail
: "${TARN_SOURCE_DIR:?}"
source "$(dirname "$0")/lib.sh"

# invoke <command> [<json>]: runs `tarn.exe invoke`; leaves $out, $err (line ends as on Linux,
# so that the answers compare with the Linux program's) and $status.
invoke() {
  status=0
  tarn_exe invoke "$@" >"$tarn_test_root/out" 2>"$tarn_test_root/err" || status=$?
  out=$(tr -d '\r' <"$tarn_test_root/out")
  err=$(tr -d '\r' <"$tarn_test_root/err")
}
expect_success() { # <what>
  [ "$status" = 0 ] && [ -z "$err" ] || fail "$1: exit $status, stderr: $err"
}
json() { python3 -c 'import json, sys; print(json.dumps(sys.argv[1], ensure_ascii=False))' "$1"; }
# json_get <json text> <python expression on `v`>
json_get() { python3 -c 'import json, sys; v = json.loads(sys.argv[1]); print(eval(sys.argv[2]))' "$1" "$2"; }

version=$(tarn_version)

# SketchUp 2024 with extensions (one of SketchUp's own among them), a Chinese folder and file
# name, shortcuts, and a default template; 2025 freshly installed; 2022's folder holds no data.
install_su 2024
install_su 2025
mkdir -p "$(roaming 2022)"
src=$(roaming 2024)
mkdir -p "$src/Plugins/工具" "$src/Plugins/su_sandbox" "$src/Templates" "$src/Styles"
printf 'puts 1\r\n' >"$src/Plugins/a.rb"
printf 'require "工具/main"\n' >"$src/Plugins/工具.rb"
head -c 1100000 /dev/urandom >"$src/Plugins/工具/数据.bin"
printf '# SketchUp ships this\n' >"$src/Plugins/su_sandbox.rb"
printf '# and this\n' >"$src/Plugins/su_sandbox/tools.rb"
printf 'skp' >"$src/Templates/办公室.skp"
printf 'style' >"$src/Styles/Ink.style"
printf '{"Windows Only": {"Settings": {"Num_Shortcuts": 2}}}' >"$src/SharedPreferences.json"
template_2024="C:/Users/old/AppData/Roaming/SketchUp/SketchUp 2024/SketchUp/Templates/办公室.skp"
printf '{"This Computer Only": {"Preferences": {"DefaultTemplate24": "%s"}}}' "$template_2024" \
  >"$(local_su 2024)/PrivatePreferences.json"
printf '# already here\n' >"$(roaming 2025)/Plugins/old.rb"

invoke get_app_version
expect_success get_app_version
[ "$out" = "\"$version\"" ] || fail "get_app_version: $out"

invoke detect_su_versions
expect_success detect_su_versions
[ "$out" = '["2025","2024"]' ] || fail "detect_su_versions: $out"

invoke calculate_env_size '{"suVersion":"2024","backupPlugins":true,"backupShortcuts":true,"backupEnv":true}'
expect_success calculate_env_size
[ "$(json_get "$out" 'v == {"env_count": 2, "plugins_count": 2, "shortcuts_count": 2, "total_mb": 1}')" = True ] ||
  fail "calculate_env_size: $out"

# The program's own path, as the page asks for it, is a Windows path.
invoke get_cli_args
expect_success get_cli_args
program=$(json_get "$out" 'v[0]')
[[ "$program" =~ ^[A-Za-z]:\\[^/]*tarn\.exe$ ]] || fail "get_cli_args: $out"

mkdir -p "$WINEPREFIX/drive_c/backups"
archive="$WINEPREFIX/drive_c/backups/环境备份 2024.tarn"
backup_args() { # <windows output path>
  printf '{"suVersion":"2024","backupPlugins":true,"backupShortcuts":true,"backupEnv":true,'
  printf '"desc":"说明","outputPath":%s,"creatorVersion":"%s","useCompression":true,' \
    "$(json "$1")" "$version"
  printf '"pluginsCount":2,"shortcutsCount":2,"envCount":2}'
}
invoke create_backup "$(backup_args "$(win_path "$archive")")"
expect_success create_backup
[ "$out" = '"备份创建成功！"' ] || fail "create_backup: $out"
[ "$(ls "$WINEPREFIX/drive_c/backups")" = "环境备份 2024.tarn" ] ||
  fail "in the output folder: $(ls "$WINEPREFIX/drive_c/backups")"
unzip -tq "$archive" >/dev/null
python3 -c 'import sys, zipfile; sys.exit(zipfile.ZipFile(sys.argv[1]).testzip())' "$archive"
cmp <(unzip -p "$archive" "Plugins/工具/数据.bin") "$src/Plugins/工具/数据.bin"
names=$(unzip -Z1 "$archive" | LC_ALL=C sort | tr '\n' ' ')
expected="Plugins/a.rb Plugins/工具.rb Plugins/工具/数据.bin Styles/Ink.style Templates/办公室.skp manifest.json tarn_private_prefs.json tarn_shared_prefs.json "
[ "$names" = "$expected" ] || fail "entries: $names"

invoke read_backup_info "{\"filePath\":$(json "$(win_path "$archive")")}"
expect_success read_backup_info
[ "$(json_get "$out" '(v["engine"], v["data"]["su_version"], v["data"]["description"], v["data"]["payload"]["default_template"])')" = \
  "('v2', '2024', '说明', '办公室.skp')" ] || fail "read_backup_info: $out"

invoke verify_backup "{\"filePath\":$(json "$(win_path "$archive")")}"
expect_success verify_backup
[ "$(json_get "$out" '(v["sound"], v["entry_count"])')" = "(True, 8)" ] || fail "verify_backup: $out"

invoke preview_restore "{\"filePath\":$(json "$(win_path "$archive")"),\"suVersion\":\"2025\",\"restorePlugins\":true,\"restoreShortcuts\":true,\"restoreEnv\":true}"
expect_success preview_restore
[ "$(json_get "$out" '(v["plugins"]["added"], v["plugins"]["removed"], v["env"]["default_template"])')" = \
  "(['a.rb', '工具', '工具.rb'], ['old.rb'], '办公室.skp')" ] || fail "preview_restore: $out"

invoke execute_restore "{\"filePath\":$(json "$(win_path "$archive")"),\"suVersion\":\"2025\",\"restorePlugins\":true,\"restoreShortcuts\":true,\"restoreEnv\":true}"
expect_success execute_restore
dst=$(roaming 2025)
[ "$out" = '"环境部署完毕"' ] || fail "execute_restore: $out"
# The archive's folders replace the target's, byte for byte, without SketchUp's own extensions.
rm -r "$src/Plugins/su_sandbox" "$src/Plugins/su_sandbox.rb"
diff -r "$src/Plugins" "$dst/Plugins"
diff -r "$src/Templates" "$dst/Templates"
diff -r "$src/Styles" "$dst/Styles"
[ "$(json_get "$(cat "$dst/SharedPreferences.json")" 'v["Windows Only"]["Settings"]["Num_Shortcuts"]')" = 2 ] ||
  fail "shortcuts not restored: $(cat "$dst/SharedPreferences.json")"
# The default template now points into 2025's folder, spelt as SketchUp spells it on Windows.
template_2025=$(json_get "$(cat "$(local_su 2025)/PrivatePreferences.json")" \
  'v["This Computer Only"]["Preferences"]["DefaultTemplate25"]')
expected_template=$(win_path "$dst/Templates/办公室.skp" | tr '\\' /)
[ "$template_2025" = "$expected_template" ] || fail "default template: $template_2025"

# The whole workflow as the page runs it: a safety backup of 2025 first, then the restore; its
# answer names the safety backup as a Windows path and the restore that undoes this one.
safety="$WINEPREFIX/drive_c/backups/安全备份 2025.tarn"
invoke run_restore "{\"filePath\":$(json "$(win_path "$archive")"),\"suVersion\":\"2025\",\"restorePlugins\":true,\"restoreShortcuts\":false,\"restoreEnv\":false,\"verifyArchive\":true,\"safetyBackupPath\":$(json "$(win_path "$safety")"),\"endSketchUp\":false}"
expect_success run_restore
[ "$(json_get "$out" '(v["restored"], v["sketchup_running"], v["message"])')" = \
  "(True, False, '环境部署完毕')" ] || fail "run_restore: $out"
[ "$(json_get "$out" 'v["safety_backup"]["path"] == v["undo"]["filePath"]')" = True ] ||
  fail "run_restore's undo: $out"
[ "$(json_get "$out" 'v["safety_backup"]["path"]')" = "$(win_path "$safety")" ] ||
  fail "run_restore's safety backup: $out"
unzip -tq "$safety" >/dev/null

# Failures: a bad argument, a usage error, a missing output folder, a missing archive. Each
# ends non-zero with its reason on stderr and changes nothing.
snapshot() {
  (cd "$WINEPREFIX/drive_c" && find users backups \( -name Temp -prune \) -o -printf '%p %s %T@\n' |
    sort)
}
before=$(snapshot)
invoke create_backup "$(backup_args "$(win_path "$archive")" | sed 's/"backupPlugins":true/"backupPlugins":"yes"/')"
[ "$status" = 1 ] && [ -z "$out" ] && [[ "$err" == "invalid args \`backupPlugins\` for command \`create_backup\`"* ]] ||
  fail "a bad argument: exit $status, stdout: $out, stderr: $err"
invoke get_app_version '{oops'
[ "$status" = 2 ] && [ -z "$out" ] && [ -n "$err" ] || fail "a usage error: exit $status, stderr: $err"
invoke create_backup "$(backup_args "$(win_path "$WINEPREFIX/drive_c/missing/备份.tarn")")"
[ "$status" = 1 ] && [ -z "$out" ] && [ -n "$err" ] ||
  fail "a missing output folder: exit $status, stdout: $out, stderr: $err"
[ ! -e "$WINEPREFIX/drive_c/missing" ] || fail "the missing output folder was made"
invoke execute_restore "{\"filePath\":$(json "$(win_path "$WINEPREFIX/drive_c/backups/无.tarn")"),\"suVersion\":\"2025\",\"restorePlugins\":true,\"restoreShortcuts\":true,\"restoreEnv\":true}"
[ "$status" = 1 ] && [[ "$err" == "无法打开档案: "?* ]] ||
  fail "a missing archive: exit $status, stderr: $err"
[ "$(snapshot)" = "$before" ] || fail "a failed command changed files"
echo ok
