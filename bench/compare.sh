#!/usr/bin/env bash
# Measures the program against the standard tools doing the same work on the same generated
# trees, all in one run so that the ratios stand side by side, and prints a Markdown table.
#
#   bench/compare.sh [small|medium|large]
#
# Profiles (default medium):
#   small   a 4 MiB SketchUp tree, 1,000 small files, a 16 MiB random file; 1 round (a smoke run)
#   medium  a 600 MiB SketchUp tree (about 14,000 files), 100,000 small files, a 2 GiB random
#           file; 3 rounds
#   large   a 2 GiB SketchUp tree, 100,000 small files, a 2 GiB random file; 3 rounds
# The sizes can be changed: BENCH_TREE_MIB, BENCH_SMALL_FILES, BENCH_BIG_MIB, BENCH_ROUNDS,
# BENCH_PLUGINS_FILES (the Plugins folder the extension inventory reads; default 10,000 files).
# Also: TARN_BINARY (default build/tarn), BENCH_DIR (where trees, archives and the log go; the
# trees are reused there; default a fresh folder under /tmp, removed afterwards unless
# BENCH_KEEP=1).
#
# Four trees from make_env.py: the SketchUp-like tree (backup, restore, env size), a Plugins
# folder of many small files, one of 10,000 files for the extension inventory and one holding a
# single incompressible file. The program runs as
# the page runs it, `tarn invoke <command> '<json>'`, with APPDATA and LOCALAPPDATA on the tree.
#
# Fairness:
# - the peers archive exactly the files the program's archive holds: the tree's Plugins less
#   SketchUp's own extensions (Plugins/su_*), its templates (.skp) and styles (.style), given
#   to them as a list (zip -@, 7z @list, tar -T) from the version folder;
# - every input is read once before the runs, so every run reads from the page cache;
# - `sync` before every run; the program flushes its archive to disk before it answers, so each
#   peer's backup command ends with `sync FILE` inside the timed command. Restores are not
#   flushed by anyone (the program flushes only the preference files);
# - the floor is bench/floor.py: one process reads every listed file once into one output file,
#   then one fsync;
# - every row runs its program and its peers in turn within each round; the median of the rounds
#   is shown, cpu/wall is (user + sys) / wall of the same runs, peak RSS is the highest of the
#   rounds (of a pipeline: its largest process). Start-up and env size rows time a loop of runs
#   and show one run's share; their peak RSS comes from one run alone. /usr/bin/time gives
#   user, sys and peak RSS; wall time is read around it to the microsecond (its own %e has
#   hundredths only), so it includes starting /usr/bin/time, once per loop.
#
# Checks, which fail the script: every archive the program writes passes `unzip -t` and holds
# exactly the listed files; every restore and every peer extraction is byte for byte the source.
# The ratios are never pass or fail: a goal (the table `goals` below) that is missed is marked.
#
# The table goes to standard output; progress and every run's figures to standard error and to
# compare.log in the work folder. Needs zip, unzip, 7z, pigz, tar, bsdtar, du and /usr/bin/time
# (scripts/install-deps.sh installs them).
set -euo pipefail
export LC_NUMERIC=C # decimal points in $EPOCHREALTIME and awk

source "$(dirname "$0")/lib.sh"

profile=${1:-medium}
case $profile in
  small) tree_mib=4 small_files=1000 big_mib=16 rounds=1 loops=2 ;;
  medium) tree_mib=600 small_files=100000 big_mib=2048 rounds=3 loops=20 ;;
  large) tree_mib=2048 small_files=100000 big_mib=2048 rounds=3 loops=20 ;;
  *)
    echo "usage: bench/compare.sh [small|medium|large]" >&2
    exit 2
    ;;
esac
tree_mib=${BENCH_TREE_MIB:-$tree_mib}
small_files=${BENCH_SMALL_FILES:-$small_files}
plugins_files=${BENCH_PLUGINS_FILES:-10000}
big_mib=${BENCH_BIG_MIB:-$big_mib}
rounds=${BENCH_ROUNDS:-$rounds}

# What each row aims at. ratio: tarn / peer; cpu: tarn's cpu/wall; rss: tarn's peak RSS in MiB;
# above: tarn's peak RSS above its start-up's.
declare -A goals=(
  [backup_zip]="ratio<=0.5 cpu>=1.7"
  [backup_pigz]="ratio<=0.8"
  [size_zip]="ratio<=1.05"
  [stored_floor]="ratio<=1.5"
  [restore_deflate_bsdtar]="ratio<=0.8"
  [restore_stored_bsdtar]="ratio<=0.8"
  [verify_deflate_unzip]="ratio<=1.0"
  [verify_stored_unzip]="ratio<=1.0"
  [envsize_du]="ratio<=1.5"
  [extensions_envsize]="ratio<=1.5"
  [version_true]="ratio<=3 rss<=10"
  [help_true]="ratio<=3 rss<=10"
  [many_backup_zip]="ratio<=1.0 rss<=64"
  [many_restore_unzip]="ratio<=1.0 rss<=64"
  [big_deflate_stored]="ratio<=1.3 above<=32"
  [big_stored_floor]="ratio<=1.5 above<=32"
)

find_tarn
require zip unzip 7z pigz tar bsdtar du sync python3 /usr/bin/time
make_work_folder
log=$work/compare.log
: >"$log"
out=$work/out
mkdir -p "$out"
true_program=$(type -P true)

note() { printf '[%4ds] %s\n' "$SECONDS" "$*" | tee -a "$log" >&2; }
fail() {
  note "FAILED: $*"
  trap - EXIT # what failed stays there to be looked at
  note "the work folder stays: $work"
  exit 1
}

load_start=$(cut -d' ' -f1-3 /proc/loadavg)
note "compare.sh $profile: tree $tree_mib MiB, $small_files small files, $big_mib MiB file, $rounds rounds; work folder $work"

# ---- the trees ----

note "generating the trees (reused when present)"
make_tree "$work/env" generate "$tree_mib"
make_tree "$work/many" many "$small_files"
make_tree "$work/plugins" many "$plugins_files"
make_tree "$work/big" big "$big_mib"

use_tree() { # $1: the tree's folder; sets $roaming (the backed-up version's) and $target_*
  export APPDATA=$1/Roaming LOCALAPPDATA=$1/Local
  roaming="$APPDATA/SketchUp/SketchUp 2024/SketchUp"
  target_roaming="$APPDATA/SketchUp/SketchUp 2025/SketchUp"
  target_local="$LOCALAPPDATA/SketchUp/SketchUp 2025/SketchUp"
  list=$1.list
  # What create_backup takes: Plugins less SketchUp's own extensions (make_env.py names them
  # su_*), the templates (.skp) and the styles (.style).
  (cd "$roaming" && {
    find Plugins -type f ! -path 'Plugins/su_*'
    [ ! -d Templates ] || find Templates -type f -iname '*.skp'
    [ ! -d Styles ] || find Styles -type f -iname '*.style'
  } | LC_ALL=C sort >"$list")
  [ -s "$list" ] || fail "no files to back up under $roaming"
}

# Every input in the page cache before any run.
for tree in env many big plugins; do
  find "$work/$tree" -type f -exec cat {} + >/dev/null
done

# ---- running and recording ----

declare -A walls cpus rss
# run_case <key> <loops> <command...>: one timed run after a sync, its figures added to <key>'s.
# With loops > 1 the command runs that many times in a row and one run's share is recorded; its
# peak RSS then comes from one more run on its own (the loop's shell would hide it).
run_case() {
  local key=$1 loops=$2
  shift 2
  local timing=$work/time.txt wall user sys kib
  sync
  if ((loops > 1)); then
    set -- bash -c 'n=$1; shift; for ((i = 0; i < n; i++)); do "$@" >/dev/null || exit; done' \
      loop "$loops" "$@"
  fi
  local start=$EPOCHREALTIME
  if ! /usr/bin/time -f '%e %U %S %M' -o "$timing" "$@" >"$work/stdout.txt" 2>"$work/stderr.txt"; then
    note "$key: $* exited with failure; its output:"
    tee -a "$log" <"$work/stdout.txt" >&2
    tee -a "$log" <"$work/stderr.txt" >&2
    fail "$key did not run"
  fi
  local end=$EPOCHREALTIME
  read -r wall user sys kib <"$timing"
  # time's %e has hundredths only; start-up runs take milliseconds.
  wall=$(awk -v a="$start" -v b="$end" 'BEGIN {printf "%.6f", b - a}')
  if ((loops > 1)); then
    /usr/bin/time -f '%M' -o "$timing" "${@:6}" >/dev/null 2>&1
    read -r kib <"$timing"
  fi
  note "  $key: wall $wall s, user $user s, sys $sys s ($loops runs), peak $kib KiB"
  walls[$key]+="$(awk -v w="$wall" -v n="$loops" 'BEGIN {printf "%.6f", w / n}') "
  cpus[$key]+="$(awk -v w="$wall" -v u="$user" -v s="$sys" 'BEGIN {printf "%.3f", (w > 0 ? (u + s) / w : 0)}') "
  ((kib > ${rss[$key]:-0})) && rss[$key]=$kib
  return 0
}

# The program's archive: readable by unzip and holding exactly the listed files.
check_archive() { # $1: archive
  local tested
  tested=$(unzip -tq "$1" 2>&1) || { note "$tested"; fail "$(basename "$1") fails unzip -t"; }
  cmp -s <(unzip -Z1 "$1" | grep -E '^(Plugins|Templates|Styles)/' | grep -v '/$' | LC_ALL=C sort) "$list" ||
    fail "$(basename "$1") does not hold exactly the files listed in $list"
}

# A restore or an extraction: byte for byte the source's folders.
check_copy() { # $1: the copy's version folder, $2: what made it
  local result
  result=$("$py" "$here/check_tree.py" "$roaming" "$1" "$list" 2>&1) ||
    { note "$result"; fail "$2 is not the source"; }
  note "  $2: $result"
}

restore_request() { # $1: archive
  printf '{"filePath":"%s","suVersion":"2025","restorePlugins":true,' "$1"
  printf '"restoreShortcuts":true,"restoreEnv":true}'
}
# The restore's target: SketchUp 2025 just installed, with its preference files and an empty
# Plugins folder.
reset_target() {
  rm -rf "$target_roaming" "$target_local"
  mkdir -p "$target_roaming/Plugins" "$target_local"
  printf '{"Windows Only": {"Settings": {}}}' >"$target_roaming/SharedPreferences.json"
  printf '{"This Computer Only": {"Preferences": {"Units": 1}}}' >"$target_local/PrivatePreferences.json"
}
fresh() { rm -rf "$@"; }

# ---- the rows ----

last_round() { (($1 == rounds - 1)); }

note "start-up"
for ((r = 0; r < rounds; r++)); do
  run_case version.tarn "$loops" "$tarn" invoke get_app_version
  run_case help.tarn "$loops" "$tarn" --help
  run_case true "$loops" "$true_program"
done

use_tree "$work/env"
cd "$roaming"
note "SketchUp tree: $(wc -l <"$list") files to back up"
note "env size"
envsize_request='{"suVersion":"2024","backupPlugins":true,"backupShortcuts":true,"backupEnv":true}'
for ((r = 0; r < rounds; r++)); do
  run_case envsize.tarn "$loops" "$tarn" invoke calculate_env_size "$envsize_request"
  run_case envsize.du "$loops" du -sb "$roaming"
done

note "extension inventory"
# Both walk the same Plugins folder; the inventory also reads every loader whole.
export APPDATA=$work/plugins/Roaming LOCALAPPDATA=$work/plugins/Local
plugins_size='{"suVersion":"2024","backupPlugins":true,"backupShortcuts":false,"backupEnv":false}'
for ((r = 0; r < rounds; r++)); do
  run_case extensions.tarn "$loops" "$tarn" invoke list_extensions '{"suVersion":"2024"}'
  run_case extensions.envsize "$loops" "$tarn" invoke calculate_env_size "$plugins_size"
done
use_tree "$work/env"

note "backup"
for ((r = 0; r < rounds; r++)); do
  rm -f "$out/deflate.tarn" && run_case deflate.tarn 1 "$tarn" invoke create_backup "$(backup_request true "$out/deflate.tarn")"
  check_archive "$out/deflate.tarn"
  fresh "$out/zip-2.zip" && run_case deflate.zip 1 bash -c 'zip -q -2 "$1" -@ <"$2" && sync "$1"' zip "$out/zip-2.zip" "$list"
  fresh "$out/7z.zip" && run_case deflate.7z 1 bash -c '7z a -tzip -mx=1 -mmt=2 -bso0 -bsp0 "$1" @"$2" && sync "$1"' 7z "$out/7z.zip" "$list"
  fresh "$out/pigz.tar.gz" && run_case deflate.pigz 1 bash -c 'set -o pipefail; tar -cf - -T "$2" | pigz -2 -p2 >"$1" && sync "$1"' pigz "$out/pigz.tar.gz" "$list"
  rm -f "$out/stored.tarn" && run_case stored.tarn 1 "$tarn" invoke create_backup "$(backup_request false "$out/stored.tarn")"
  check_archive "$out/stored.tarn"
  fresh "$out/zip-0.zip" && run_case stored.zip 1 bash -c 'zip -q -0 "$1" -@ <"$2" && sync "$1"' zip "$out/zip-0.zip" "$list"
  fresh "$out/floor.bin" && run_case stored.floor 1 "$py" "$here/floor.py" "$list" "$out/floor.bin"
done
declare -A sizes=([deflate.tarn]=$(stat -c %s "$out/deflate.tarn") [deflate.zip]=$(stat -c %s "$out/zip-2.zip"))
rm -f "$out/zip-2.zip" "$out/7z.zip" "$out/pigz.tar.gz" "$out/zip-0.zip" "$out/floor.bin"

note "restore"
for kind in deflate stored; do
  archive=$out/$kind.tarn
  for ((r = 0; r < rounds; r++)); do
    reset_target
    run_case "restore_$kind.tarn" 1 "$tarn" invoke execute_restore "$(restore_request "$archive")"
    check_copy "$target_roaming" "execute_restore of $kind.tarn"
    fresh "$work/x" && run_case "restore_$kind.unzip" 1 unzip -q "$archive" -d "$work/x"
    if last_round "$r"; then check_copy "$work/x" "unzip -q of $kind.tarn"; fi
    fresh "$work/x" && mkdir "$work/x" && run_case "restore_$kind.bsdtar" 1 bsdtar -xf "$archive" -C "$work/x"
    if last_round "$r"; then check_copy "$work/x" "bsdtar -xf of $kind.tarn"; fi
    # Checking an archive reads it once to the end and writes nothing, as unzip -t does.
    run_case "verify_$kind.tarn" 1 "$tarn" invoke verify_backup "{\"filePath\":\"$archive\"}"
    run_case "verify_$kind.unzip" 1 unzip -tq "$archive"
  done
  "$tarn" invoke verify_backup "{\"filePath\":\"$archive\"}" | grep -q '"sound":true' ||
    fail "verify_backup does not find $kind.tarn sound"
done
fresh "$work/x" "$target_roaming" "$target_local" "$out/deflate.tarn" "$out/stored.tarn"

use_tree "$work/many"
cd "$roaming"
note "$(wc -l <"$list") small files"
for ((r = 0; r < rounds; r++)); do
  rm -f "$out/many.tarn" && run_case many_backup.tarn 1 "$tarn" invoke create_backup "$(backup_request false "$out/many.tarn")"
  check_archive "$out/many.tarn"
  fresh "$out/many.zip" && run_case many_backup.zip 1 bash -c 'zip -q -0 "$1" -@ <"$2" && sync "$1"' zip "$out/many.zip" "$list"
done
for ((r = 0; r < rounds; r++)); do
  reset_target
  run_case many_restore.tarn 1 "$tarn" invoke execute_restore "$(restore_request "$out/many.tarn")"
  check_copy "$target_roaming" "execute_restore of many.tarn"
  fresh "$work/x" && run_case many_restore.unzip 1 unzip -q "$out/many.tarn" -d "$work/x"
  if last_round "$r"; then check_copy "$work/x" "unzip -q of many.tarn"; fi
done
fresh "$work/x" "$target_roaming" "$target_local" "$out/many.tarn" "$out/many.zip"

use_tree "$work/big"
cd "$roaming"
note "one $big_mib MiB random file"
for ((r = 0; r < rounds; r++)); do
  rm -f "$out/big.tarn" && run_case big_deflate.tarn 1 "$tarn" invoke create_backup "$(backup_request true "$out/big.tarn")"
  check_archive "$out/big.tarn"
  rm -f "$out/big.tarn" && run_case big_stored.tarn 1 "$tarn" invoke create_backup "$(backup_request false "$out/big.tarn")"
  check_archive "$out/big.tarn"
  rm -f "$out/big.tarn"
  fresh "$out/floor.bin" && run_case big_floor 1 "$py" "$here/floor.py" "$list" "$out/floor.bin"
  rm -f "$out/floor.bin"
done
cd "$work"
load_end=$(cut -d' ' -f1-3 /proc/loadavg)

# ---- the table ----

# Per key: the median wall time, the median cpu/wall and the highest peak RSS in MiB.
declare -A med med_cpu rss_mib
while read -r key wall cpu; do
  med[$key]=$wall med_cpu[$key]=$cpu rss_mib[$key]=$(mib $((${rss[$key]} * 1024)))
done < <(for key in "${!walls[@]}"; do
  printf '%s %s %s\n' "$key" "$(median ${walls[$key]})" "$(median ${cpus[$key]})"
done)
secs() { awk -v s="$1" 'BEGIN {printf (s < 0.1 ? "%.4f" : (s < 10 ? "%.3f" : "%.2f")), s}'; }

# met <value> <op><limit>: whether the value meets the goal.
met() { awk -v v="$1" -v g="$2" 'BEGIN {
  op = substr(g, 1, 2); lim = substr(g, 3) + 0
  exit !((op == "<=" && v <= lim) || (op == ">=" && v >= lim)) }'; }

# goal_cell <goal key> <ratio> <tarn cpu/wall> <tarn peak MiB>: the goals, a missed one marked.
goal_cell() {
  local spec=${goals[$1]:-} part name cond value label cell=""
  [ -n "$spec" ] || { echo "-"; return; }
  for part in $spec; do
    name=${part%%[<>]*}
    cond=${part#"$name"}
    case $name in
      ratio) value=$2 label="${cond}x" ;;
      cpu) value=$3 label="cpu/wall ${cond}" ;;
      rss) value=$4 label="peak ${cond} MiB" ;;
      above) value=$(awk -v a="$4" -v b="${rss_mib[version.tarn]}" 'BEGIN {printf "%.1f", a - b}')
        label="above start-up ${cond} MiB (${value})" ;;
    esac
    label=${label/<=/≤ }
    label=${label/>=/≥ }
    met "$value" "$cond" || label="$label **missed**"
    cell+="${cell:+, }$label"
  done
  echo "$cell"
}

# row <label> <tarn key> <peer label> <peer key> <goal key>
row() {
  local t=${med[$2]} p=${med[$4]} ratio
  ratio=$(ratio "$t" "$p")
  printf '| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n' "$1" "$3" "$(secs "$t")" "$(secs "$p")" \
    "$ratio" "$(goal_cell "$5" "$ratio" "${med_cpu[$2]}" "${rss_mib[$2]}")" \
    "${med_cpu[$2]}" "${med_cpu[$4]}" "${rss_mib[$2]}" "${rss_mib[$4]}"
}

tree_files=$(wc -l <"$work/env.list")
tree_bytes=$(cd "$work/env/Roaming/SketchUp/SketchUp 2024/SketchUp" && tr '\n' '\0' <"$work/env.list" |
  du -cb --files0-from=- | tail -1 | cut -f1)
echo "### tarn $("$tarn" invoke get_app_version | tr -d '"') ($tarn) against the standard tools: profile $profile"
echo
echo "SketchUp tree: $tree_files files backed up, $(mib "$tree_bytes") MiB; $(wc -l <"$work/many.list") small files;" \
  "one $big_mib MiB random file. Median of $rounds round(s); times in seconds; start-up and env size" \
  "rows: one run of $loops in a row."
echo
echo "| row | peer | tarn | peer | tarn/peer | goal | tarn cpu/wall | peer cpu/wall | tarn peak MiB | peer peak MiB |"
echo "|---|---|--:|--:|--:|---|--:|--:|--:|--:|"
row "compressed backup" deflate.tarn "zip -2" deflate.zip backup_zip
row "compressed backup" deflate.tarn "7z a -tzip -mx=1 -mmt=2" deflate.7z -
row "compressed backup" deflate.tarn "tar \| pigz -2 -p2" deflate.pigz backup_pigz
size_ratio=$(ratio "${sizes[deflate.tarn]}" "${sizes[deflate.zip]}")
printf '| archive size, MiB | zip -2 | %s | %s | %s | %s | - | - | - | - |\n' "$(mib "${sizes[deflate.tarn]}")" \
  "$(mib "${sizes[deflate.zip]}")" "$size_ratio" "$(goal_cell size_zip "$size_ratio" 0 0)"
row "stored backup" stored.tarn "zip -0" stored.zip -
row "stored backup" stored.tarn "floor (read all, write one file, fsync)" stored.floor stored_floor
row "restore deflated" restore_deflate.tarn "unzip -q" restore_deflate.unzip -
row "restore deflated" restore_deflate.tarn "bsdtar -xf" restore_deflate.bsdtar restore_deflate_bsdtar
row "restore stored" restore_stored.tarn "unzip -q" restore_stored.unzip -
row "restore stored" restore_stored.tarn "bsdtar -xf" restore_stored.bsdtar restore_stored_bsdtar
row "verify deflated" verify_deflate.tarn "unzip -tq" verify_deflate.unzip verify_deflate_unzip
row "verify stored" verify_stored.tarn "unzip -tq" verify_stored.unzip verify_stored_unzip
row "calculate_env_size" envsize.tarn "du -sb" envsize.du envsize_du
row "$plugins_files files: list_extensions" extensions.tarn "calculate_env_size (Plugins)" extensions.envsize extensions_envsize
row "invoke get_app_version" version.tarn "true" true version_true
row "--help" help.tarn "true" true help_true
row "$small_files files: stored backup" many_backup.tarn "zip -0" many_backup.zip many_backup_zip
row "$small_files files: restore" many_restore.tarn "unzip -q" many_restore.unzip many_restore_unzip
row "$big_mib MiB file: compressed backup" big_deflate.tarn "tarn stored backup" big_stored.tarn big_deflate_stored
row "$big_mib MiB file: stored backup" big_stored.tarn "floor" big_floor big_stored_floor
echo
echo "Machine: $(nproc) cores; load average (1, 5, 15 min) $load_start at the start, $load_end at the end;" \
  "the whole run took $SECONDS s."
echo "Peers archive the same files from a list; each backup ends with its file flushed to disk."
note "details: $log"
