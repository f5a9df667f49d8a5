#!/usr/bin/env bash
# Writes the seed archives of corpus/zip_reader and corpus/backup_info: backups the program
# makes of a tiny SketchUp tree (compressed and stored), and archives it only reads (the
# older "v1" layout, XZ, Zstandard and BZip2 entries), and for the reader alone: an archive
# after a self-extractor's program and one whose end record counts an entry too few. The name
# and JSON seeds are kept by hand.
# Usage: TARN_BINARY=build/tarn tests/fuzz/make_corpus.sh
set -euo pipefail
binary=$(realpath "${TARN_BINARY:?TARN_BINARY must name the built program}")
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

roaming="$work/Roaming/SketchUp/SketchUp 2024/SketchUp"
local_dir="$work/Local/SketchUp/SketchUp 2024/SketchUp"
mkdir -p "$roaming/Plugins/工具" "$roaming/Templates" "$roaming/Styles" "$local_dir"
printf 'puts 1\n' >"$roaming/Plugins/a.rb"
printf 'module T; end\n' >"$roaming/Plugins/工具/t.rb"
printf 'skp' >"$roaming/Templates/Office.skp"
printf 'style' >"$roaming/Styles/Pencil.style"
printf '%s' '{"Windows Only": {"Settings": {"Num_Shortcuts": 1, "Shortcut0": "A\tEdit/Undo"}},
"Shared for All Computers": {"Preferences": {"Units": 2}}}' >"$roaming/SharedPreferences.json"
printf '%s' '{"This Computer Only": {"Extensions": {"a.rb": 1},
"Preferences": {"DefaultTemplate24": "C:\\T\\Office.skp", "Language": "zh-CN"}}}' \
  >"$local_dir/PrivatePreferences.json"

backup() { # $1: output, $2: compress
  APPDATA="$work/Roaming" LOCALAPPDATA="$work/Local" "$binary" invoke create_backup \
    "{\"suVersion\":\"2024\",\"backupPlugins\":true,\"backupShortcuts\":true,\"backupEnv\":true,
      \"desc\":\"种子\",\"outputPath\":\"$1\",\"creatorVersion\":\"0.5.6\",
      \"useCompression\":$2,\"pluginsCount\":2,\"shortcutsCount\":1,\"envCount\":2}" >/dev/null
}
mkdir -p corpus/zip_reader corpus/backup_info
backup "$work/deflate.tarn" true
backup "$work/stored.tarn" false

# The archives only read: entries written byte by byte.
python3 - "$work" <<'PY'
import bz2, lzma, struct, subprocess, sys, zlib

# entries: (name, content, method); prefix: bytes before the first entry, the offsets not
# counting them; count_error: added to the count the end record states
def archive(path, entries, prefix=b"", count_error=0):
    local, central = b"", b""
    for name, content, method in entries:
        name = name.encode()
        if method == 0:
            data = content
        elif method == 8:
            c = zlib.compressobj(9, zlib.DEFLATED, -15)
            data = c.compress(content) + c.flush()
        elif method == 95:
            data = lzma.compress(content, format=lzma.FORMAT_XZ)
        elif method == 12:
            data = bz2.compress(content)
        elif method == 93:
            data = subprocess.run(["zstd", "-q", "-c"], input=content, check=True,
                                  stdout=subprocess.PIPE).stdout
        crc = zlib.crc32(content)
        fields = struct.pack("<HHHHHIIIHH", 20, 0x800, method, 0, 0x21, crc, len(data),
                             len(content), len(name), 0)
        central += struct.pack("<IH", 0x02014B50, 0x314) + fields + \
            struct.pack("<HHHII", 0, 0, 0, 0o100644 << 16, len(local)) + name
        local += struct.pack("<I", 0x04034B50) + fields + name + data
    count = len(entries) + count_error
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, count, count, len(central), len(local), 0)
    with open(path, "wb") as f:
        f.write(prefix + local + central + end)

work = sys.argv[1]
manifest = (b'{"created_at":"2024-05-01T10:00:00+08:00","creator":"tarn","su_version":"2024",'
            b'"version":"2.0","payload":{"has_plugins":true,"plugins_count":2}}')
archive(work + "/xz-zstd.tarn", [("manifest.json", manifest, 95),
                                 ("Plugins/a.rb", b"puts 1\n" * 8, 93),
                                 ("Plugins\\b.rb", b"puts 2\n", 0)])
archive(work + "/prefixed.tarn", [("manifest.json", manifest, 8), ("Plugins/a.rb", b"puts 1\n", 0)],
        prefix=b"MZ" + b"\0" * 510)
archive(work + "/miscounted.tarn", [("manifest.json", manifest, 8), ("Plugins/a.rb", b"puts 1\n", 8),
                                    ("Styles/s.style", b"style", 0)], count_error=-1)
archive(work + "/bzip2.tarn", [("manifest.json", manifest, 12),
                               ("Plugins/a.rb", b"puts 1\n" * 64, 12)])
archive(work + "/legacy.tarn", [("metadata.json",
                                  b'{"manager_version":"3.2.1","includes_shortcuts":true}', 8),
                                 ("Plugins/old.rb", b"puts 0\n", 8)])
PY
for name in deflate stored xz-zstd legacy; do
  cp "$work/$name.tarn" "corpus/zip_reader/$name"
  cp "$work/$name.tarn" "corpus/backup_info/$name"
done
for name in prefixed miscounted bzip2; do
  cp "$work/$name.tarn" "corpus/zip_reader/$name"
done
du -sh corpus
