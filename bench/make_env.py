#!/usr/bin/env python3
"""Generates SketchUp environments for benchmarks.

    make_env.py generate <dir> <size> [--version 2024] [--seed N]
    make_env.py many <dir> <count> [--version 2024] [--seed N] [--bytes LOW-HIGH]
    make_env.py big <dir> <size> [--version 2024] [--seed N]

<size> is the approximate total in mebibytes ("200", "200M") or gibibytes ("1.5G").
Under <dir> it writes the layout the program reads through APPDATA and LOCALAPPDATA:

    <dir>/Roaming/SketchUp/SketchUp <v>/SketchUp/{Plugins,Templates,Styles,SharedPreferences.json}
    <dir>/Local/SketchUp/SketchUp <v>/SketchUp/PrivatePreferences.json

Plugins holds dozens of extensions (a loader .rb beside a folder of Ruby sources, HTML/JS/CSS,
JSON, images and native binaries), SketchUp's own extensions, and a few loose files. File
sizes run from a few hundred bytes to tens of mebibytes, mixing compressible text, images and
incompressible binaries.

`many` writes a Plugins folder of <count> small Ruby files (a few hundred bytes each, spread over
extensions and their subfolders); `big` writes a Plugins folder whose one extension holds a
single file of <size> random, incompressible bytes. Both come with the two preference files.

The same seed always gives the same tree. Prints a summary.
"""

import argparse
import json
import os
import random
import sys

BUILTIN = ["su_sandbox", "su_dynamiccomponents", "su_trimble_connect", "su_pcp",
           "su_extension_migrator", "su_assistant"]

WORDS = ("def end class module if else elsif unless return self attr_reader require "
         "Sketchup.active_model entities add_face pushpull selection each do |e| puts "
         "UI.menu add_item toolbar Geom::Point3d Geom::Vector3d transformation layer material "
         "observer start_operation commit_operation abort_operation nil true false @view "
         "@model definition instance bounds center width height depth rescue ensure").split()


def parse_size(text):
    text = text.strip().upper()
    scale = 1
    if text.endswith("G"):
        scale, text = 1024, text[:-1]
    elif text.endswith("M"):
        text = text[:-1]
    value = float(text) * scale
    if value <= 0:
        raise ValueError("the size must be positive")
    return int(value * 1024 * 1024)


class Generator:
    def __init__(self, seed, pool=4 * 1024 * 1024):
        self.rng = random.Random(seed)
        self.files = 0
        self.bytes = 0
        self.largest = 0
        self.text_pool = self._make_text_pool(pool)

    def _make_text_pool(self, size):
        # Source-like text: indented lines of keywords and made-up identifiers, about as
        # compressible as real Ruby and JavaScript.
        rng = self.rng
        lines = []
        total = 0
        while total < size:
            indent = "  " * rng.randint(0, 4)
            words = [rng.choice(WORDS) if rng.random() < 0.7 else
                     "".join(rng.choice("abcdefghijklmnopqrstuvwxyz_") for _ in range(rng.randint(3, 12)))
                     for _ in range(rng.randint(2, 10))]
            line = indent + " ".join(words) + "\n"
            lines.append(line)
            total += len(line)
        return "".join(lines).encode()

    def text(self, size):
        start = self.rng.randrange(0, len(self.text_pool) - size) if size < len(self.text_pool) else 0
        data = self.text_pool[start:start + size]
        while len(data) < size:
            data += self.text_pool[:size - len(data)]
        return data

    def noise(self, size):
        return self.rng.randbytes(size)

    def half_noise(self, size):
        # Model files: blocks of noise between runs of structured, repetitive records.
        out = bytearray()
        while len(out) < size:
            out += self.rng.randbytes(4096)
            out += (b"\x00\x01\x00\x00vertex" + self.rng.randbytes(2)) * 256
        return bytes(out[:size])

    def write(self, path, data):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        self.files += 1
        self.bytes += len(data)
        self.largest = max(self.largest, len(data))

    def log_size(self, low, high):
        # Log-uniform: many small files, few large ones.
        return int(round(2 ** self.rng.uniform(low.bit_length() - 1, high.bit_length() - 1)))


def version_folders(root, version):
    return (os.path.join(root, "Roaming", "SketchUp", f"SketchUp {version}", "SketchUp"),
            os.path.join(root, "Local", "SketchUp", f"SketchUp {version}", "SketchUp"))


def write_preferences(g, roaming, local, names):
    shortcuts = {f"Shortcut{i}": f"Ctrl+{chr(65 + i % 26)}" for i in range(40)}
    shortcuts["Num_Shortcuts"] = 40
    g.write(os.path.join(roaming, "SharedPreferences.json"), json.dumps({
        "Windows Only": {"Settings": shortcuts},
        "Shared for All Computers": {"Preferences": {"Units": 2, "Precision": 3}},
    }, indent=2).encode())
    g.write(os.path.join(local, "PrivatePreferences.json"), json.dumps({
        "This Computer Only": {
            "Extensions": {n: 1 for n in names},
            "Preferences": {"DefaultTemplate24": "C:\\Templates\\Template 00001.skp",
                            "UILanguage": "zh-CN"},
            "File Locations": {},
        }
    }, indent=2).encode())


def loader(g, name, size):
    """A loader as extensions write them: the registration, then code of about `size` bytes."""
    title = name.replace("_", " ").title()
    head = (f"require 'sketchup.rb'\nrequire 'extensions.rb'\n\nmodule Bench\n"
            f"  PLUGIN_NAME = '{title}'\n"
            f"  ext = SketchupExtension.new(PLUGIN_NAME, '{name}/main')\n"
            f"  ext.version = '1.{g.rng.randint(0, 20)}.{g.rng.randint(0, 9)}'\n"
            f"  ext.creator = 'Bench'\n  Sketchup.register_extension(ext, true)\nend\n")
    return head.encode() + g.text(size)


def generate(root, total, version, seed):
    # A text pool no larger than the tree: small trees come quickly.
    g = Generator(seed, min(4 * 1024 * 1024, max(256 * 1024, total)))
    roaming, local = version_folders(root, version)
    plugins = os.path.join(roaming, "Plugins")
    rng = g.rng

    budget = {
        "text": int(total * 0.22),
        "image": int(total * 0.13),
        "binary": int(total * 0.35),
        "builtin": int(total * 0.05),
        "templates": int(total * 0.15),
        "styles": int(total * 0.10),
    }
    extensions = max(12, min(120, int(total / (1024 * 1024) / 4) + 12))
    names = [f"ext_{i:03d}_{rng.choice(['tools', 'render', 'cad', 'export', 'draw'])}"
             for i in range(extensions)]

    for name in names:
        g.write(os.path.join(plugins, name + ".rb"), loader(g, name, rng.randint(300, 1500)))

    def spread(kind, make, low, high, subfolders, suffixes):
        used = 0
        while used < budget[kind]:
            size = min(g.log_size(low, high), budget[kind] - used)
            if size <= 0:
                break
            ext = rng.choice(names)
            folder = os.path.join(plugins, ext, *rng.sample(subfolders, rng.randint(0, min(2, len(subfolders)))))
            g.write(os.path.join(folder, f"f{g.files:05d}{rng.choice(suffixes)}"), make(size))
            used += size

    spread("text", g.text, 300, 120 * 1024, ["lib", "ui", "html", "js", "locale", "src"],
           [".rb", ".rb", ".rbe", ".js", ".html", ".css", ".json", ".txt", ".strings"])
    spread("image", g.noise, 2 * 1024, 800 * 1024, ["images", "icons", "cursors"],
           [".png", ".png", ".jpg", ".svg", ".ico"])
    # Native helpers: one engine library of tens of mebibytes (at larger sizes), the rest
    # mostly small.
    engine = max(64 * 1024, min(48 * 1024 * 1024, int(total * 0.12)))
    g.write(os.path.join(plugins, names[0], "x64", "engine.dll"), g.noise(engine))
    budget["binary"] -= engine
    spread("binary", g.noise, 16 * 1024, min(48 * 1024 * 1024, max(64 * 1024, budget["binary"] // 3)),
           ["bin", "lib", "x64"], [".so", ".dll", ".bundle", ".bin", ".dat"])

    for name in BUILTIN:
        base = os.path.join(plugins, name)
        g.write(base + ".rb", g.text(800))
        share = budget["builtin"] // len(BUILTIN)
        part = 0
        while part < share:
            size = min(g.log_size(500, 200 * 1024), share - part)
            if size <= 0:
                break
            g.write(os.path.join(base, f"b{g.files:05d}.rbe"), g.text(size))
            part += size
    g.write(os.path.join(plugins, "su_pcp.hash"), g.noise(64))
    g.write(os.path.join(plugins, "readme.txt"), g.text(2000))

    used = 0
    templates = os.path.join(roaming, "Templates")
    while used < budget["templates"]:
        size = min(g.log_size(200 * 1024, 12 * 1024 * 1024), budget["templates"] - used)
        sub = rng.choice(["", "", "Work", "Architecture"])
        g.write(os.path.join(templates, sub, f"Template {g.files:05d}.skp"), g.half_noise(size))
        used += size
    g.write(os.path.join(templates, "notes.txt"), g.text(500))
    used = 0
    styles = os.path.join(roaming, "Styles")
    while used < budget["styles"]:
        size = min(g.log_size(30 * 1024, 3 * 1024 * 1024), budget["styles"] - used)
        sub = rng.choice(["", "Sketchy", "Default"])
        g.write(os.path.join(styles, sub, f"Style {g.files:05d}.style"), g.noise(size))
        used += size

    write_preferences(g, roaming, local, names)
    return g


def many(root, count, version, seed, low, high):
    # Extensions of about 500 files each, in a few subfolders, as a large Ruby code base has.
    g = Generator(seed, 1024 * 1024)
    roaming, local = version_folders(root, version)
    plugins = os.path.join(roaming, "Plugins")
    rng = g.rng
    names = [f"ext_{i:04d}" for i in range(max(1, count // 500))]
    subfolders = ["", "lib", "ui", "lib/core", "lib/tools", "locale"]
    for name in names:
        g.write(os.path.join(plugins, name + ".rb"), loader(g, name, rng.randint(low, high)))
    for i in range(count - len(names)):
        name = names[i % len(names)]
        folder = os.path.join(plugins, name, rng.choice(subfolders))
        g.write(os.path.join(folder, f"f{i:06d}.rb"), g.text(rng.randint(low, high)))
    write_preferences(g, roaming, local, names)
    return g


def big(root, total, version, seed):
    # One file of random bytes, written in pieces so that memory stays small whatever its size.
    g = Generator(seed, 64 * 1024)
    roaming, local = version_folders(root, version)
    plugins = os.path.join(roaming, "Plugins")
    g.write(os.path.join(plugins, "ext_big.rb"), g.text(600))
    path = os.path.join(plugins, "ext_big", "data", "blob.bin")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        left = total
        while left > 0:
            piece = min(left, 16 * 1024 * 1024)
            f.write(g.rng.randbytes(piece))
            left -= piece
    g.files += 1
    g.bytes += total
    g.largest = max(g.largest, total)
    write_preferences(g, roaming, local, ["ext_big"])
    return g


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="command", required=True)
    gen = sub.add_parser("generate", help="write an environment tree")
    gen.add_argument("dir")
    gen.add_argument("size", help="approximate total, e.g. 200 or 200M (MiB), 1.5G (GiB)")
    small = sub.add_parser("many", help="write a Plugins folder of many small files")
    small.add_argument("dir")
    small.add_argument("count", type=int, help="how many files")
    small.add_argument("--bytes", default="200-700", help="the range of file sizes, LOW-HIGH")
    large = sub.add_parser("big", help="write a Plugins folder holding one large random file")
    large.add_argument("dir")
    large.add_argument("size", help="the file's size, e.g. 2048 or 2048M (MiB), 2G (GiB)")
    for command in (gen, small, large):
        command.add_argument("--version", default="2024")
        command.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    if os.path.exists(os.path.join(args.dir, "Roaming")) or os.path.exists(os.path.join(args.dir, "Local")):
        parser.error(f"{args.dir} already holds an environment")
    if args.command == "many":
        try:
            low, high = (int(part) for part in args.bytes.split("-"))
            if not 0 < low <= high or args.count < 1:
                raise ValueError
        except ValueError:
            parser.error(f"bad count {args.count} or sizes {args.bytes!r}")
        g = many(args.dir, args.count, args.version, args.seed, low, high)
    else:
        try:
            total = parse_size(args.size)
        except ValueError as e:
            parser.error(f"bad size {args.size!r}: {e}")
        if args.command == "big":
            g = big(args.dir, total, args.version, args.seed)
        else:
            g = generate(args.dir, total, args.version, args.seed)
    print(f"generated {g.files} files, {g.bytes / 1048576:.1f} MiB, largest "
          f"{g.largest / 1048576:.1f} MiB, version {args.version}, under {args.dir}")


if __name__ == "__main__":
    sys.exit(main())
