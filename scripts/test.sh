#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (C++, script and page tests); then
# cross-builds the Windows program and its installer (scripts/build-windows.sh) and runs their
# tests under Wine; then builds the sanitizer tree (scripts/build-sanitized.sh: AddressSanitizer,
# UndefinedBehaviorSanitizer, the fuzz targets) and runs every test there again with the fuzz
# targets' short runs. Any sanitizer report, from a test or from a program a test started, fails
# the run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
build_dir=${TARN_BUILD_DIR:-build}
ctest --test-dir "$build_dir" --output-on-failure -j"$(nproc)"

scripts/build-windows.sh
ctest --test-dir "${TARN_WINDOWS_BUILD_DIR:-build-windows}" --output-on-failure -j"$(nproc)"

scripts/build-sanitized.sh
sanitize_dir=${TARN_SANITIZE_BUILD_DIR:-build-asan}
# Reports go to files, so that none is lost in a program whose output a test throws away
# or whose exit status it expects to be a failure.
reports=$(realpath -m "$sanitize_dir/sanitizer-reports")
rm -rf "$reports"
mkdir -p "$reports"
export ASAN_OPTIONS="detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1:halt_on_error=1:log_path=$reports/report"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$reports/report"
set +e
ctest --test-dir "$sanitize_dir" --output-on-failure -j"$(nproc)"
status=$?
set -e
if compgen -G "$reports/*" >/dev/null; then
  for report in "$reports"/*; do
    echo "==== sanitizer report $report"
    cat "$report"
  done
  echo "the sanitizers reported the findings above" >&2
  exit 1
fi
exit "$status"
