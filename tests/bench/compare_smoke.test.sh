#!/usr/bin/env bash
# bench/compare.sh on its smallest trees: it runs every row against the built program, its
# checks (unzip -t, byte-identical restores) pass, and the table holds every row. The figures
# themselves mean nothing at this size and are not looked at.
set -euo pipefail
: "${TARN_BINARY:?}" "${TARN_SOURCE_DIR:?}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

BENCH_DIR=$work/bench bash "$TARN_SOURCE_DIR/bench/compare.sh" small >"$work/table.md" 2>"$work/log" ||
  { cat "$work/log" >&2; echo "compare.sh small failed" >&2; exit 1; }

rows=(
  "| compressed backup | zip -2 |"
  "| compressed backup | 7z a -tzip -mx=1 -mmt=2 |"
  "| compressed backup | tar \| pigz -2 -p2 |"
  "| archive size, MiB | zip -2 |"
  "| stored backup | zip -0 |"
  "| stored backup | floor"
  "| restore deflated | unzip -q |"
  "| restore deflated | bsdtar -xf |"
  "| restore stored | unzip -q |"
  "| restore stored | bsdtar -xf |"
  "| verify deflated | unzip -tq |"
  "| verify stored | unzip -tq |"
  "| calculate_env_size | du -sb |"
  "| invoke get_app_version | true |"
  "| --help | true |"
  "files: stored backup | zip -0 |"
  "files: restore | unzip -q |"
  "MiB file: compressed backup | tarn stored backup |"
  "MiB file: stored backup | floor |"
)
for row in "${rows[@]}"; do
  line=$(grep -F -- "$row" "$work/table.md") || { cat "$work/table.md" >&2; echo "no row: $row" >&2; exit 1; }
  # Ten cells, each with a figure or a goal: nothing came out empty or unmeasured.
  cells=$(awk -F' \\| ' '{print NF}' <<<"$line")
  [ "$cells" -eq 10 ] || { echo "row with $cells cells: $line" >&2; exit 1; }
done
grep -q "^Machine: .* load average" "$work/table.md" || { echo "no machine load line" >&2; exit 1; }
echo ok
