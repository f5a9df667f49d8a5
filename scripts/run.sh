#!/usr/bin/env bash
# Installs what is missing, builds, and starts the program: its window, or, on a machine
# without a display, the page served on 127.0.0.1 for a browser. With no SketchUp data on
# this machine it starts on a sample environment (tarn --demo). Arguments go to the program
# (e.g. --restore <archive> <version>).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
tarn=${TARN_BUILD_DIR:-build}/tarn

mode=()
versions=$("$tarn" invoke detect_su_versions 2>/dev/null || true)
if [ -z "$versions" ] || [ "$versions" = "[]" ]; then
  echo "No SketchUp data found (APPDATA/LOCALAPPDATA or the Wine prefix): using a sample."
  mode=(--demo)
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display: serving the page instead. Open the address printed below in a browser"
  echo "on this machine (from elsewhere: ssh -L <port>:127.0.0.1:<port>). Ctrl+C stops."
  exec "$tarn" "${mode[@]}" serve "$@"
fi
exec "$tarn" "${mode[@]}" "$@"
