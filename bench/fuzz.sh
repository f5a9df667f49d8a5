#!/usr/bin/env bash
# Long fuzz runs by hand: each target in turn for the given time, from its seed corpus
# (tests/fuzz/corpus/<target>, read only) and the corpus of earlier runs, which is kept.
#
#   bench/fuzz.sh [target...] [seconds]
#
# target: entry_path, zip_reader, backup_info, prefs_merge (default: all four).
# seconds: per target (default 3600).
# Environment: TARN_SANITIZE_BUILD_DIR (default build-asan, built first by
# scripts/build-sanitized.sh), FUZZ_DIR (the kept corpora, findings and logs; default
# <build dir>/fuzz-work), FUZZ_FLAGS (more libFuzzer flags, e.g. -max_len=65536).
# Prints, per target: executions, executions per second, coverage (cov: edges, ft: features),
# corpus entries, and the files of any finding (crash, leak, timeout, out of memory).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")
all_targets=(entry_path zip_reader backup_info prefs_merge)
targets=()
seconds=3600
for arg in "$@"; do
  if [[ $arg =~ ^[0-9]+$ ]]; then
    seconds=$arg
  elif [[ " ${all_targets[*]} " == *" $arg "* ]]; then
    targets+=("$arg")
  else
    echo "unknown target '$arg' (known: ${all_targets[*]})" >&2
    exit 2
  fi
done
((${#targets[@]})) || targets=("${all_targets[@]}")

build_dir=${TARN_SANITIZE_BUILD_DIR:-build-asan}
case $build_dir in /*) ;; *) build_dir=$repo/$build_dir ;; esac
TARN_SANITIZE_BUILD_DIR=$build_dir "$repo/scripts/build-sanitized.sh" >/dev/null
fuzz_dir=${FUZZ_DIR:-$build_dir/fuzz-work}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

summary=()
status=0
for target in "${targets[@]}"; do
  dir=$fuzz_dir/$target
  mkdir -p "$dir/corpus" "$dir/findings"
  log=$dir/run-$(date +%Y%m%d-%H%M%S).log
  touch "$dir/started"
  echo "== $target for ${seconds} s (log: $log)"
  set +e
  # shellcheck disable=SC2086 # FUZZ_FLAGS is a list of flags
  "$build_dir/tests/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 \
    -print_final_stats=1 -artifact_prefix="$dir/findings/" ${FUZZ_FLAGS:-} \
    "$dir/corpus" "$repo/tests/fuzz/corpus/$target" >"$log" 2>&1
  code=$?
  set -e
  # The last status line ("#N DONE cov: .. ft: .. corp: ../..b exec/s: ..") or, after a finding,
  # the last pulse before it; the final statistics give the executions.
  line=$(grep -E '^#[0-9]+' "$log" | tail -1 || true)
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$line")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$line")
  corp=$(sed -n 's/.* corp: \([0-9]*\).*/\1/p' <<<"$line")
  findings=$(find "$dir/findings" -type f -newer "$dir/started" | sort)
  summary+=("$(printf '%-12s %8s s %12s %8s %7s %7s %6s  exit %s' "$target" "$seconds" \
    "${runs:-?}" "${speed:-?}" "${cov:-?}" "${ft:-?}" "${corp:-?}" "$code")")
  if [ -n "$findings" ] || [ "$code" -ne 0 ]; then
    status=1
    grep -E '^(==[0-9]+==ERROR|SUMMARY|broken promise|  )' "$log" | head -20 || true
    for f in $findings; do echo "finding: $f ($(stat -c %s "$f") bytes)"; done
  fi
done

echo
printf '%-12s %10s %12s %8s %7s %7s %6s\n' target time executions exec/s cov ft corpus
printf '%s\n' "${summary[@]}"
exit "$status"
