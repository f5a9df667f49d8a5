#!/usr/bin/env bash
# Peak memory of a restore of archives whose XZ and Zstandard entries ask for large windows:
# eight entries or more, so that every writer thread decodes one at once, each a few hundred
# bytes that decode to more than its window, so that the whole window is used.
#
#   bench/decoder_memory.sh [window_mib]
#
# window_mib: the window the entries ask for (default 128, the largest the reader accepts;
# 192 shows the refusal). Environment: TARN_BINARY (default: build/tarn), BENCH_DIR, BENCH_KEEP
# as in lib.sh. Needs python3, zstd and /usr/bin/time.
set -euo pipefail

source "$(dirname "$0")/lib.sh"
window=${1:-128}
find_tarn
require python3 zstd /usr/bin/time
make_work_folder

# A restore target: SketchUp 2025 as the program finds it installed: Plugins and both preference
# files.
export APPDATA=$work/Roaming LOCALAPPDATA=$work/Local
target_roaming="$APPDATA/SketchUp/SketchUp 2025/SketchUp"
target_local="$LOCALAPPDATA/SketchUp/SketchUp 2025/SketchUp"
reset_target() {
  rm -rf "$target_roaming" "$target_local"
  mkdir -p "$target_roaming/Plugins" "$target_local"
  printf '{"Windows Only": {"Settings": {}}}' >"$target_roaming/SharedPreferences.json"
  printf '{"This Computer Only": {"Preferences": {"Units": 1}}}' >"$target_local/PrivatePreferences.json"
}

"$py" - "$work" "$window" <<'PY'
import lzma, struct, subprocess, sys, zlib

work, window = sys.argv[1], int(sys.argv[2]) << 20
entries = 8
content = b"\0" * (window + (4 << 20))  # more than the window: all of it is written

def xz_claiming(data, dictionary):
    # Made with a small dictionary; the block header's dictionary byte then claims the large one.
    stream = bytearray(lzma.compress(data, format=lzma.FORMAT_XZ, preset=1))
    code = next(c for c in range(41) if (2 | (c & 1)) << (c // 2 + 11) == dictionary)
    header = 12
    size = (stream[header] + 1) * 4
    at = stream.index(b"\x21\x01", header + 2)
    stream[at + 2] = code
    stream[header + size - 4:header + size] = struct.pack("<I", zlib.crc32(stream[header:header + size - 4]))
    return bytes(stream)

def zstd_claiming(data, window_log):
    # Without the content size the header carries the window, which is then set to the claim.
    frame = bytearray(subprocess.run(["zstd", "-q", "-1", "--no-content-size", "-c"], input=data,
                                     check=True, stdout=subprocess.PIPE).stdout)
    assert frame[4] & 0x20 == 0
    frame[5] = (window_log - 10) << 3
    return bytes(frame)

def archive(path, items):  # (name, content, method, stored data)
    local, central = b"", b""
    for name, data, method, stored in items:
        name = name.encode()
        fields = struct.pack("<HHHHHIIIHH", 63, 0x800, method, 0, 0x21, zlib.crc32(data),
                             len(stored), len(data), len(name), 0)
        central += struct.pack("<IH", 0x02014B50, 0x33F) + fields + \
            struct.pack("<HHHII", 0, 0, 0, 0o100644 << 16, len(local)) + name
        local += struct.pack("<I", 0x04034B50) + fields + name + stored
    n = len(items)
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, n, n, len(central), len(local), 0)
    open(path, "wb").write(local + central + end)

manifest = (b'{"created_at":"2025-05-01T10:00:00+08:00","creator":"tarn","creator_version":"0.5.6",'
            b'"description":"","su_version":"2024","version":"1.0","payload":{"env_count":0,'
            b'"has_env":false,"has_plugins":true,"has_shortcuts":false,"plugins_count":%d,'
            b'"shortcuts_count":0}}' % entries)
xz = xz_claiming(content, window)
zst = zstd_claiming(content, window.bit_length() - 1)
for kind, method, stored in (("xz", 95, xz), ("zstd", 93, zst)):
    items = [("manifest.json", manifest, 0, manifest)]
    items += [("Plugins/big%d.rb" % i, content, method, stored) for i in range(entries)]
    archive("%s/%s.tarn" % (work, kind), items)
PY

cores=$(nproc)
echo "window $window MiB, 8 entries each; $cores processors, up to 8 writer threads"
for kind in xz zstd; do
  archive=$work/$kind.tarn
  reset_target
  status=0
  /usr/bin/time -f '%M' -o "$work/rss" "$tarn" restore "$archive" --to 2025 --parts plugins \
    --no-safety-backup --yes >"$work/out" 2>&1 || status=$?
  printf '%-5s %6s bytes  restore exit %d  peak RSS %s MiB\n' "$kind" \
    "$(stat -c %s "$archive")" "$status" "$(($(tail -1 "$work/rss") / 1024))"
  [ "$status" = 0 ] || tail -3 "$work/out" | sed 's/^/      /'
done
