#!/usr/bin/env bash
# Times execute_restore against unzip on archives of one generated SketchUp environment, with
# and without compression, and reports wall time and peak memory side by side.
#
#   bench/restore_bench.sh [size] [runs]
#
# size: the environment's approximate size, as bench/make_env.py takes it (default 200 MiB).
# runs: timed runs per configuration; the median time is shown (default 3).
# Environment: TARN_BINARY (default: build-restore/tarn, then build/tarn), BENCH_DIR (where
# the tree and archives go; default a fresh folder under /tmp, removed afterwards unless
# BENCH_KEEP=1). Needs unzip and /usr/bin/time (scripts/install-deps.sh installs both).
#
# Both programs write into empty folders: before each run the restore's target version has
# no Plugins, Templates or Styles folder, and unzip gets a fresh destination. execute_restore
# also loads, merges and writes the two preference files, which unzip has no counterpart for.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")
size=${1:-200}
runs=${2:-3}

tarn=${TARN_BINARY:-}
if [ -z "$tarn" ]; then
  for candidate in "$repo/build-restore/tarn" "$repo/build/tarn"; do
    if [ -x "$candidate" ]; then tarn=$candidate; break; fi
  done
fi
[ -n "$tarn" ] && [ -x "$tarn" ] || { echo "no tarn binary: build it or set TARN_BINARY" >&2; exit 1; }
command -v unzip >/dev/null || { echo "unzip is missing (scripts/install-deps.sh)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is missing (scripts/install-deps.sh)" >&2; exit 1; }

if [ -n "${BENCH_DIR:-}" ]; then
  work=$BENCH_DIR
  mkdir -p "$work"
else
  work=$(mktemp -d /tmp/tarn-restore-bench-XXXXXX)
  if [ "${BENCH_KEEP:-0}" != 1 ]; then trap 'rm -rf "$work"' EXIT; fi
fi

env_dir=$work/env
if [ ! -d "$env_dir/Roaming" ]; then
  python3 "$here/make_env.py" generate "$env_dir" "$size" --version 2024 >/dev/null
fi
export APPDATA=$env_dir/Roaming LOCALAPPDATA=$env_dir/Local
source_roaming="$APPDATA/SketchUp/SketchUp 2024/SketchUp"
target_roaming="$APPDATA/SketchUp/SketchUp 2025/SketchUp"
target_local="$LOCALAPPDATA/SketchUp/SketchUp 2025/SketchUp"

backup_request() { # $1: true/false for compression, $2: output path
  printf '{"suVersion":"2024","backupPlugins":true,"backupShortcuts":true,"backupEnv":true,'
  printf '"desc":"bench","outputPath":"%s","creatorVersion":"0.5.6","useCompression":%s,' "$2" "$1"
  printf '"pluginsCount":0,"shortcutsCount":0,"envCount":0}'
}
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
  mkdir -p "$target_roaming" "$target_local"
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
    /usr/bin/time -f '%e %M' -o "$work/time.txt" "$@" >/dev/null
    read -r seconds kib <"$work/time.txt"
    times+=("$seconds")
    ((kib > rss)) && rss=$kib
  done
  local median
  median=$(printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}')
  echo "$median $rss"
}

declare -A seconds rss
# The program's start-up alone (libraries, command table), which every invoke pays.
no_reset() { :; }
read -r seconds[startup] rss[startup] < <(measure no_reset "$tarn" invoke get_app_version)
for kind in deflate stored; do
  archive=$work/$kind.tarn
  read -r seconds[tarn-$kind] rss[tarn-$kind] < <(measure reset_target "$tarn" invoke execute_restore "$(restore_request "$archive")")
  # The restored trees must be the backed-up ones, or the timing means nothing.
  for folder in Plugins Templates Styles; do
    unzip -Z1 "$archive" | grep -q "^$folder/" || continue
    tmp=$work/check && rm -rf "$tmp" && mkdir -p "$tmp"
    unzip -q "$archive" "$folder/*" -d "$tmp"
    diff -r "$tmp/$folder" "$target_roaming/$folder" >/dev/null ||
      { echo "execute_restore of $kind.tarn: $folder differs from the archive" >&2; exit 1; }
  done
  read -r seconds[unzip-$kind] rss[unzip-$kind] < <(measure reset_unzip unzip -q "$archive" -d "$work/unzipped")
done

mib() { awk -v b="$1" 'BEGIN {printf "%.1f", b / 1048576}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {if (b > 0) printf "%.2f", a / b; else print "-"}'; }

entries=$(unzip -Z1 "$work/deflate.tarn" | wc -l)
content=$(unzip -Zt "$work/deflate.tarn" | awk '{print $(NF - 6)}')
echo
echo "archive: $entries entries, $(mib "$content") MiB of content; deflate.tarn $(mib "$(stat -c %s "$work/deflate.tarn")") MiB, stored.tarn $(mib "$(stat -c %s "$work/stored.tarn")") MiB"
echo "$runs runs each: median time, highest peak RSS"
printf '%-28s %9s %14s\n' "" "time (s)" "peak RSS MiB"
for kind in deflate stored; do
  printf '%-28s %9s %14s\n' "execute_restore $kind" "${seconds[tarn-$kind]}" "$(mib $((rss[tarn-$kind] * 1024)))"
  printf '%-28s %9s %14s\n' "unzip -q $kind" "${seconds[unzip-$kind]}" "$(mib $((rss[unzip-$kind] * 1024)))"
done
printf '%-28s %9s %14s\n' "tarn start-up only" "${seconds[startup]}" "$(mib $((rss[startup] * 1024)))"
echo
echo "time ratio execute_restore / unzip: deflate $(ratio "${seconds[tarn-deflate]}" "${seconds[unzip-deflate]}"), stored $(ratio "${seconds[tarn-stored]}" "${seconds[unzip-stored]}")"
