#!/usr/bin/env bash
# One fuzz target for a fixed time, as a test: it starts from a copy of the seed corpus (the
# repository's corpus is never written to) and fails, showing the input, on any finding.
# Usage: run.sh <fuzz binary> <seed corpus folder> <seconds>
set -euo pipefail
binary=$1 seeds=$2 seconds=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/corpus"
cp "$seeds"/* "$work/corpus/"

# The sanitizers' report belongs in this test's output, wherever the rest of the run sends it.
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:log_path=stderr"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-}:log_path=stderr"
set +e
"$binary" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
  -artifact_prefix="$work/" "$work/corpus" 2>&1
status=$?
set -e
for found in "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/oom-*; do
  [ -e "$found" ] || continue
  echo "== $(basename "$found") ($(stat -c %s "$found") bytes), as base64:"
  base64 -w 0 "$found"
  echo
done
if [ "$status" -ne 0 ]; then
  echo "the fuzz target failed with status $status" >&2
  exit 1
fi
