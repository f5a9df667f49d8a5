#!/usr/bin/env bash
# The real window under Xvfb: the page's call through the WebKit bridge comes back with its
# answer, the window is frameless, centred, 860 x 685 and not resizable, a screenshot shows
# the page, and closing ends the program with status 0; the quick-restore start resizes it
# through the bridge. Without a display it fails clearly.
set -euo pipefail
binary=${TARN_BINARY:?TARN_BINARY must name the built program}
for tool in xvfb-run xwininfo xprop import convert; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIPPED: $tool is not installed (scripts/install-deps.sh installs it)"
    exit 77
  fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/Roaming" "$work/Local"
shots=${TARN_SCREENSHOT_DIR:-$work}

# No display: a clear message and a non-zero status, not a crash.
set +e
env -u DISPLAY -u WAYLAND_DISPLAY APPDATA="$work/Roaming" LOCALAPPDATA="$work/Local" \
  "$binary" >"$work/nodisplay.out" 2>"$work/nodisplay.err"
status=$?
set -e
if [ "$status" -eq 0 ] || [ "$status" -ge 128 ]; then
  echo "without a display the program exited with $status" >&2
  exit 1
fi
grep -q "display" "$work/nodisplay.err" || { echo "no display message:"; cat "$work/nodisplay.err"; exit 1; }

# Whether a screenshot shows a drawn page, not an empty or black window. In a file, for the
# script run under Xvfb too.
cat >"$work/painted.sh" <<'PAINTED'
painted() {
  local mean deviation
  mean=$(convert "$1" -colorspace Gray -format '%[fx:mean]' info:)
  deviation=$(convert "$1" -colorspace Gray -format '%[fx:standard_deviation]' info:)
  echo "mean $mean, deviation $deviation"
  awk -v m="$mean" -v d="$deviation" 'BEGIN { exit !(m > 0.2 && d > 0.02) }'
}
PAINTED
source "$work/painted.sh"

# Each wait has a generous bound: a cold first start of WebKit (or a sanitizer build) takes
# many seconds before the page runs, and more before it is painted.
cat >"$work/inside.sh" <<'INNER'
set -euo pipefail
binary=$1 work=$2 shots=$3
source "$work/painted.sh"
TARN_BRIDGE_PROBE_FILE="$work/probe.json" APPDATA="$work/Roaming" LOCALAPPDATA="$work/Local" \
  "$binary" alpha "b c" 2>"$work/window.err" &
pid=$!
deadline=$((SECONDS + 60))
until [ -s "$work/probe.json" ] || ((SECONDS > deadline)); do
  kill -0 "$pid" 2>/dev/null || { echo "the program ended early:"; cat "$work/window.err"; exit 1; }
  sleep 0.2
done
[ -s "$work/probe.json" ] || { echo "the page's probe call never came back"; cat "$work/window.err"; exit 1; }
xwininfo -name "Tallpine SketchUp DizeVorad" >"$work/xwininfo.txt"
id=$(awk '/Window id:/ {print $4}' "$work/xwininfo.txt")
xprop -id "$id" >"$work/xprop.txt"
# The page has run its script; WebKit paints it a little later.
started=$SECONDS
until import -window "$id" "$shots/window.png" && painted "$shots/window.png" >"$work/measure.txt" ||
      ((SECONDS > started + 60)); do
  sleep 0.5
done
echo "painted within $((SECONDS - started)) s of the page's first call ($(cat "$work/measure.txt"))"
import -window root "$shots/window-screen.png"
kill -TERM "$pid"
set +e
wait "$pid"
echo "exit=$?" >"$work/exit.txt"
set -e

# Quick restore: the page asks for 720 x 580 through the bridge; the window takes that size.
APPDATA="$work/Roaming" LOCALAPPDATA="$work/Local" \
  "$binary" --restore "$work/none.tarn" 2024 2>"$work/quick.err" &
pid=$!
deadline=$((SECONDS + 60))
until xwininfo -name "Tallpine SketchUp DizeVorad" 2>/dev/null | grep -q "Width: 720" ||
      ((SECONDS > deadline)); do
  sleep 0.2
done
xwininfo -name "Tallpine SketchUp DizeVorad" >"$work/quick-xwininfo.txt"
xprop -id "$(awk '/Window id:/ {print $4}' "$work/quick-xwininfo.txt")" WM_NORMAL_HINTS \
  >"$work/quick-xprop.txt"
kill -TERM "$pid"
wait "$pid" || true
INNER
xvfb-run -a -s "-screen 0 1280x1024x24" bash "$work/inside.sh" "$binary" "$work" "$shots"

fail() { echo "$1" >&2; shift; for f in "$@"; do cat "$f" >&2; done; exit 1; }

# The call went out through the page's bridge and its answer came back to the page.
expected="{\"origin\":\"tarn://app\",\"received\":{\"ok\":true,\"value\":[\"$binary\",\"alpha\",\"b c\"]}}"
[ "$(cat "$work/probe.json")" = "$expected" ] || fail "probe answer differs:" "$work/probe.json"

grep -q "Width: 860" "$work/xwininfo.txt" || fail "width is not 860:" "$work/xwininfo.txt"
grep -q "Height: 685" "$work/xwininfo.txt" || fail "height is not 685:" "$work/xwininfo.txt"
# Centred on the 1280 x 1024 screen.
grep -q "Absolute upper-left X:  210" "$work/xwininfo.txt" || fail "not centred:" "$work/xwininfo.txt"
grep -q "Absolute upper-left Y:  169" "$work/xwininfo.txt" || fail "not centred:" "$work/xwininfo.txt"
# No system frame, fixed size, listed in the taskbar under its title.
grep -q "_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x2, 0x0, 0x0" "$work/xprop.txt" ||
  fail "the window asks for a frame:" "$work/xprop.txt"
grep -q "program specified minimum size: 860 by 685" "$work/xprop.txt" &&
  grep -q "program specified maximum size: 860 by 685" "$work/xprop.txt" ||
  fail "the window is resizable:" "$work/xprop.txt"
grep -q '_NET_WM_NAME(UTF8_STRING) = "Tallpine SketchUp DizeVorad"' "$work/xprop.txt" ||
  fail "title differs:" "$work/xprop.txt"
if grep -q "_NET_WM_STATE_SKIP_TASKBAR" "$work/xprop.txt"; then fail "kept out of the taskbar"; fi

# The screenshot shows the page, not an empty or black window.
[ "$(identify -format '%w x %h' "$shots/window.png")" = "860 x 685" ] ||
  fail "window screenshot has the wrong size"
painted "$shots/window.png" >"$work/measure.txt" ||
  fail "the window still looks empty after a minute ($(cat "$work/measure.txt"))"

grep -q "Width: 720" "$work/quick-xwininfo.txt" && grep -q "Height: 580" "$work/quick-xwininfo.txt" ||
  fail "quick restore did not resize the window:" "$work/quick-xwininfo.txt" "$work/quick.err"
grep -q "program specified maximum size: 720 by 580" "$work/quick-xprop.txt" ||
  fail "after resizing, the user could resize the window:" "$work/quick-xprop.txt"

[ "$(cat "$work/exit.txt")" = "exit=0" ] || fail "closing did not end with status 0:" "$work/exit.txt" "$work/window.err"
echo "window: bridge answer, geometry, screenshot and close all as expected"
