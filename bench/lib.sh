# Shared by the benchmark scripts: finding the program, the work folder, the generated
# environment, the create_backup request and the arithmetic of the report. Sourced, not run.

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(dirname "$here")

# The program: TARN_BINARY, else build/tarn.
find_tarn() {
  tarn=${TARN_BINARY:-$repo/build/tarn}
  [ -x "$tarn" ] || { echo "no tarn binary at $tarn: build it or set TARN_BINARY" >&2; exit 1; }
}

require() { # the tools a benchmark needs (scripts/install-deps.sh installs them)
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
  done
}

# $work: BENCH_DIR, else a fresh folder under /tmp removed at exit unless BENCH_KEEP=1.
make_work_folder() {
  if [ -n "${BENCH_DIR:-}" ]; then
    work=$BENCH_DIR
    mkdir -p "$work"
  else
    work=$(mktemp -d /tmp/tarn-bench-XXXXXX)
    if [ "${BENCH_KEEP:-0}" != 1 ]; then trap 'rm -rf "$work"' EXIT; fi
  fi
}

# Debian's interpreter where there is one: a version manager's wrapper adds its own start-up to
# every helper run, and to the floor compare.sh times.
py=$(command -v /usr/bin/python3 || command -v python3)

# make_tree <dir> <make_env.py command> <arguments...>: a generated tree with SketchUp 2024,
# reused when the folder holds one made by the same command, else made afresh.
make_tree() {
  local dir=$1
  shift
  local stamp="$*"
  if [ ! -f "$dir/.made-by" ] || [ "$(cat "$dir/.made-by")" != "$stamp" ]; then
    rm -rf "$dir"
    "$py" "$here/make_env.py" "$1" "$dir" "${@:2}" --version 2024 >/dev/null
    printf '%s' "$stamp" >"$dir/.made-by"
  fi
}

# $env_dir: a generated environment of about $1 MiB with SketchUp 2024, reused when present.
generate_environment() {
  env_dir=$work/env
  make_tree "$env_dir" generate "$1"
  export APPDATA=$env_dir/Roaming LOCALAPPDATA=$env_dir/Local
}

# The counts go into the manifest, which a check of the archive holds against its entries: they
# are measured as the page measures them before it starts a backup.
backup_request() { # $1: true/false for compression, $2: output path
  local counts
  counts=$("$tarn" invoke calculate_env_size \
    '{"suVersion":"2024","backupPlugins":true,"backupShortcuts":true,"backupEnv":true}' |
    python3 -c 'import json, sys; s = json.load(sys.stdin)
print(",".join("\"%s\":%d" % (k, s[n]) for k, n in
      (("pluginsCount", "plugins_count"), ("shortcutsCount", "shortcuts_count"), ("envCount", "env_count"))))')
  printf '{"suVersion":"2024","backupPlugins":true,"backupShortcuts":true,"backupEnv":true,'
  printf '"desc":"bench","outputPath":"%s","creatorVersion":"0.5.6","useCompression":%s,' "$2" "$1"
  printf '%s}' "$counts"
}

# Runs a command line once under /usr/bin/time; sets $seconds and $kib (peak RSS).
time_once() {
  /usr/bin/time -f '%e %M' -o "$work/time.txt" "$@" >/dev/null
  read -r seconds kib <"$work/time.txt"
}

median() { printf '%s\n' "$@" | sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }
mib() { awk -v b="$1" 'BEGIN {printf "%.1f", b / 1048576}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {if (b > 0) printf "%.2f", a / b; else print "-"}'; }
