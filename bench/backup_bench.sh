#!/usr/bin/env bash
# Times create_backup against zip on one generated SketchUp environment, with and without
# compression, and reports wall time, archive size and peak memory side by side.
#
#   bench/backup_bench.sh [size] [runs]
#
# size: the environment's approximate size, as bench/make_env.py takes it (default 200 MiB).
# runs: timed runs per configuration; the median time is shown (default 3).
# Environment: TARN_BINARY (default: build/tarn), BENCH_DIR (where
# the tree and archives go; default a fresh folder under /tmp, removed afterwards unless
# BENCH_KEEP=1). Needs zip and /usr/bin/time (scripts/install-deps.sh installs both).
set -euo pipefail

source "$(dirname "$0")/lib.sh"
size=${1:-200}
runs=${2:-3}
find_tarn
require zip unzip /usr/bin/time python3
make_work_folder
generate_environment "$size"
roaming="$env_dir/Roaming/SketchUp/SketchUp 2024/SketchUp"
# Every run reads from the page cache, so the runs compare the programs, not the disk.
find "$env_dir" -type f -exec cat {} + >/dev/null

input_bytes=$(find "$env_dir" -type f -printf '%s\n' | awk '{s += $1} END {print s}')
largest=$(find "$env_dir" -type f -printf '%s\n' | sort -n | tail -1)
files=$(find "$env_dir" -type f | wc -l)

# Runs one configuration $runs times; prints "median_seconds max_rss_kib archive_bytes".
measure() { # $1: name, then the command line; the archive is $work/$1.zip
  local name=$1
  shift
  local out=$work/$name.zip times=() rss=0
  for ((i = 0; i < runs; i++)); do
    rm -f "$out"
    time_once "$@"
    times+=("$seconds")
    ((kib > rss)) && rss=$kib
  done
  echo "$(median "${times[@]}") $rss $(stat -c %s "$out")"
}

# The program links the window's libraries; what it holds before any backup work is the
# baseline to read create_backup's own memory against.
/usr/bin/time -f '%M' -o "$work/time.txt" "$tarn" invoke get_app_version >/dev/null
baseline_kib=$(cat "$work/time.txt")
read -r t_deflate m_deflate s_deflate < <(measure tarn-deflate "$tarn" invoke create_backup "$(backup_request true "$work/tarn-deflate.zip")")
read -r t_store m_store s_store < <(measure tarn-store "$tarn" invoke create_backup "$(backup_request false "$work/tarn-store.zip")")
cd "$roaming"
read -r z_deflate zm_deflate zs_deflate < <(measure zip-2 zip -r -2 -q "$work/zip-2.zip" Plugins Templates Styles SharedPreferences.json)
read -r z_store zm_store zs_store < <(measure zip-0 zip -r -0 -q "$work/zip-0.zip" Plugins Templates Styles SharedPreferences.json)

for archive in tarn-deflate tarn-store; do
  unzip -tq "$work/$archive.zip" >/dev/null || { echo "$archive.zip fails unzip -t" >&2; exit 1; }
done

echo
echo "environment: $files files, $(mib "$input_bytes") MiB, largest file $(mib "$largest") MiB; $runs runs each, median time"
echo "(zip also takes SketchUp's own extensions, which create_backup leaves out)"
printf '%-22s %9s %12s %14s\n' "" "time (s)" "archive MiB" "peak RSS MiB"
printf '%-22s %9s %12s %14s\n' "create_backup deflate" "$t_deflate" "$(mib "$s_deflate")" "$(mib $((m_deflate * 1024)))"
printf '%-22s %9s %12s %14s\n' "zip -r -2" "$z_deflate" "$(mib "$zs_deflate")" "$(mib $((zm_deflate * 1024)))"
printf '%-22s %9s %12s %14s\n' "create_backup stored" "$t_store" "$(mib "$s_store")" "$(mib $((m_store * 1024)))"
printf '%-22s %9s %12s %14s\n' "zip -r -0" "$z_store" "$(mib "$zs_store")" "$(mib $((zm_store * 1024)))"
printf '%-22s %9s %12s %14s\n' "tarn start-up alone" "" "" "$(mib $((baseline_kib * 1024)))"
echo
echo "peak memory above start-up: create_backup deflate $(mib $(((m_deflate - baseline_kib) * 1024))) MiB, stored $(mib $(((m_store - baseline_kib) * 1024))) MiB"
echo "time ratio create_backup / zip: deflate $(ratio "$t_deflate" "$z_deflate"), stored $(ratio "$t_store" "$z_store")"
echo "size ratio create_backup / zip: deflate $(ratio "$s_deflate" "$zs_deflate"), stored $(ratio "$s_store" "$zs_store")"
