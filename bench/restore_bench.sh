#!/usr/bin/env bash
# Times execute_restore against unzip on archives of one generated SketchUp environment, with
# and without compression, and reports wall time and peak memory side by side.
#
#   bench/restore_bench.sh [size] [runs]
#
# size: the environment's approximate size, as bench/make_env.py takes it (default 200 MiB).
# runs: timed runs per configuration; the median time is shown (default 3).
# Environment: TARN_BINARY (default: build/tarn), BENCH_DIR (where
# the tree and archives go; default a fresh folder under /tmp, removed afterwards unless
# BENCH_KEEP=1). Needs unzip and /usr/bin/time (scripts/install-deps.sh installs both).
#
# Both programs write into empty folders: before each run the restore's target version is just
# installed (an empty Plugins folder, no Templates or Styles folder), and unzip gets a fresh
# destination. execute_restore
# also loads, merges and writes the two preference files, which unzip has no counterpart for.
set -euo pipefail

source "$(dirname "$0")/lib.sh"
size=${1:-200}
runs=${2:-3}
find_tarn
require unzip /usr/bin/time python3
make_work_folder
generate_environment "$size"
source_roaming="$APPDATA/SketchUp/SketchUp 2024/SketchUp"
target_roaming="$APPDATA/SketchUp/SketchUp 2025/SketchUp"
target_local="$LOCALAPPDATA/SketchUp/SketchUp 2025/SketchUp"

restore_request() { # $1: archive path
  printf '{"filePath":"%s","suVersion":"2025","restorePlugins":true,' "$1"
  printf '"restoreShortcuts":true,"restoreEnv":true}'
}

for kind in deflate stored; do
  archive=$work/$kind.tarn
  if [ ! -f "$archive" ]; then
    compression=$([ "$kind" = deflate ] && echo true || echo false)
    "$tarn" invoke create_backup "$(backup_request "$compression" "$archive")" >/dev/null
  fi
done

reset_target() {
  rm -rf "$target_roaming" "$target_local"
  mkdir -p "$target_roaming/Plugins" "$target_local"
  printf '{"Windows Only": {"Settings": {}}}' >"$target_roaming/SharedPreferences.json"
  printf '{"This Computer Only": {"Preferences": {"Units": 1}}}' >"$target_local/PrivatePreferences.json"
}
reset_unzip() { rm -rf "$work/unzipped" && mkdir -p "$work/unzipped"; }

# Runs one configuration $runs times after its reset; prints "median_seconds max_rss_kib".
measure() { # $1: reset function, then the command line
  local reset=$1
  shift
  local times=() rss=0
  for ((i = 0; i < runs; i++)); do
    "$reset"
    cat "$work"/*.tarn >/dev/null # the archives come from the page cache in every run
    time_once "$@"
    times+=("$seconds")
    ((kib > rss)) && rss=$kib
  done
  echo "$(median "${times[@]}") $rss"
}

declare -A time_of rss_of
# The program's start-up alone (libraries, command table), which every invoke pays.
no_reset() { :; }
read -r time_of[startup] rss_of[startup] < <(measure no_reset "$tarn" invoke get_app_version)
for kind in deflate stored; do
  archive=$work/$kind.tarn
  read -r time_of[tarn-$kind] rss_of[tarn-$kind] < <(measure reset_target "$tarn" invoke execute_restore "$(restore_request "$archive")")
  # The restored trees must be the backed-up ones, or the timing means nothing.
  for folder in Plugins Templates Styles; do
    unzip -Z1 "$archive" | grep -q "^$folder/" || continue
    tmp=$work/check && rm -rf "$tmp" && mkdir -p "$tmp"
    unzip -q "$archive" "$folder/*" -d "$tmp"
    diff -r "$tmp/$folder" "$target_roaming/$folder" >/dev/null ||
      { echo "execute_restore of $kind.tarn: $folder differs from the archive" >&2; exit 1; }
  done
  read -r time_of[unzip-$kind] rss_of[unzip-$kind] < <(measure reset_unzip unzip -q "$archive" -d "$work/unzipped")
done

entries=$(unzip -Z1 "$work/deflate.tarn" | wc -l)
content=$(unzip -Zt "$work/deflate.tarn" | awk '{print $(NF - 6)}')
echo
echo "archive: $entries entries, $(mib "$content") MiB of content; deflate.tarn $(mib "$(stat -c %s "$work/deflate.tarn")") MiB, stored.tarn $(mib "$(stat -c %s "$work/stored.tarn")") MiB"
echo "$runs runs each: median time, highest peak RSS"
printf '%-28s %9s %14s\n' "" "time (s)" "peak RSS MiB"
for kind in deflate stored; do
  printf '%-28s %9s %14s\n' "execute_restore $kind" "${time_of[tarn-$kind]}" "$(mib $((rss_of[tarn-$kind] * 1024)))"
  printf '%-28s %9s %14s\n' "unzip -q $kind" "${time_of[unzip-$kind]}" "$(mib $((rss_of[unzip-$kind] * 1024)))"
done
printf '%-28s %9s %14s\n' "tarn start-up only" "${time_of[startup]}" "$(mib $((rss_of[startup] * 1024)))"
echo
echo "time ratio execute_restore / unzip: deflate $(ratio "${time_of[tarn-deflate]}" "${time_of[unzip-deflate]}"), stored $(ratio "${time_of[tarn-stored]}" "${time_of[unzip-stored]}")"
