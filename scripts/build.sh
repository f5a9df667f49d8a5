#!/usr/bin/env bash
# Configures and builds into build/ (or $TARN_BUILD_DIR), warnings as errors.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${TARN_BUILD_DIR:-build}
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARN_WERROR=ON >/dev/null
cmake --build "$build_dir" -j"$(nproc)"
