#!/usr/bin/env bash
# Runs the page tests (every tests/ui/*.test.mjs, with node's test runner) against the built
# program in Debian's chromium. CTest runs this; exit 77 means skipped (no chromium).
set -euo pipefail
cd "$(dirname "$0")"
chromium=${TARN_CHROMIUM:-/usr/bin/chromium}
if [ ! -x "$chromium" ]; then
  echo "SKIPPED: chromium not found at $chromium (scripts/install-deps.sh installs it)"
  exit 77
fi
if [ ! -d node_modules/playwright-core ]; then
  echo "playwright-core is not installed in tests/ui: run scripts/install-deps.sh" >&2
  exit 1
fi
exec node --test ./*.test.mjs
