#!/usr/bin/env bash
# Configures and builds into build-asan/ (or $TARN_SANITIZE_BUILD_DIR) with clang++,
# AddressSanitizer and UndefinedBehaviorSanitizer, and the libFuzzer targets (tests/fuzz);
# warnings as errors. scripts/test.sh runs the tests of this tree too.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${TARN_SANITIZE_BUILD_DIR:-build-asan}
# -O1 keeps the sanitizers' stacks readable and the tests quick; assertions stay on.
cmake -S . -B "$build_dir" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" -DTARN_WERROR=ON -DTARN_SANITIZE=ON -DTARN_FUZZ=ON >/dev/null
cmake --build "$build_dir" -j"$(nproc)"
