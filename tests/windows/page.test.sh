#!/usr/bin/env bash
# The page of tarn.exe in Debian's chromium: `tarn.exe serve` under Wine on a SketchUp tree in
# the test's prefix, driven by the page tests' harness (page.test.mjs). Exit 77 (skipped) where
# chromium, node or the page tests' npm packages are missing.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
chromium=${TARN_CHROMIUM:-/usr/bin/chromium}
if [ ! -x "$chromium" ] || ! command -v node >/dev/null ||
  [ ! -d "$here/../ui/node_modules/playwright-core" ]; then
  echo "SKIPPED: needs chromium, node and tests/ui's npm packages (scripts/install-deps.sh)"
  exit 77
fi
source "$here/lib.sh"

export TARN_BINARY=$TARN_EXE TARN_SERVE_LAUNCHER=wine
export TARN_FIXTURE_APPDATA=$roaming_appdata TARN_FIXTURE_LOCALAPPDATA=$local_appdata
node --test "$here/page.test.mjs"
