#!/usr/bin/env bash
# Cross-compiles the Windows program into build-windows/ (or $TARN_WINDOWS_BUILD_DIR) with
# mingw-w64, warnings as errors: build-windows/tarn.exe, and its installer
# build-windows/tarn-setup.exe (installer/windows, NSIS). The libraries it links are built
# once into a cache folder by scripts/build-windows-deps.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${TARN_WINDOWS_BUILD_DIR:-build-windows}
deps=$(scripts/build-windows-deps.sh)
cmake -S . -B "$build_dir" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DTARN_WINDOWS_DEPS="$deps" -DCMAKE_BUILD_TYPE=Release -DTARN_WERROR=ON >/dev/null
cmake --build "$build_dir" -j"$(nproc)"
