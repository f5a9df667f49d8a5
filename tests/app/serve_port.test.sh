#!/usr/bin/env bash
# A port that one `tarn serve` listens on cannot be taken by a second one: it would otherwise
# receive some of the first one's requests.
set -euo pipefail
: "${TARN_BINARY:?}"
work=$(mktemp -d)
first=""
cleanup() {
  [ -n "$first" ] && kill "$first" 2>/dev/null && wait "$first" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
export APPDATA=$work/Roaming LOCALAPPDATA=$work/Local

"$TARN_BINARY" serve >"$work/first.out" 2>"$work/first.err" &
first=$!
for _ in $(seq 100); do
  grep -q '^http://' "$work/first.out" && break
  sleep 0.1
done
port=$(sed -n 's|^http://127\.0\.0\.1:\([0-9]*\)/.*|\1|p' "$work/first.out")
[ -n "$port" ] || { echo "the first server printed no address" >&2; exit 1; }

if timeout 10 "$TARN_BINARY" serve --port "$port" >"$work/second.out" 2>"$work/second.err"; then
  echo "a second server took port $port" >&2
  exit 1
fi
grep -qx "tarn serve: cannot listen on 127.0.0.1:$port: Address already in use" "$work/second.err" ||
  { echo "unexpected error: $(cat "$work/second.err")" >&2; exit 1; }
echo ok
