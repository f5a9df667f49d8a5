#!/usr/bin/env python3
"""Checks that files restored or extracted from an archive are byte for byte the source's.

    check_tree.py <source> <copy> <list>

<list> holds the paths the archive should hold, one a line, relative to <source> (e.g.
"Plugins/ext_000.rb"). Under each top folder named in the list (Plugins, Templates...), <copy>
must hold exactly the listed files, each with the same bytes as in <source>. Empty folders are
not compared. Exits 1 with the first differences on standard error, 0 with a one-line summary.
"""

import os
import sys


def files_under(root, folder):
    found = set()
    for top, _, names in os.walk(os.path.join(root, folder)):
        for name in names:
            found.add(os.path.relpath(os.path.join(top, name), root).replace(os.sep, "/"))
    return found


def same_bytes(a, b):
    if os.path.getsize(a) != os.path.getsize(b):
        return False
    with open(a, "rb") as fa, open(b, "rb") as fb:
        while True:
            piece = fa.read(1 << 20)
            if piece != fb.read(1 << 20):
                return False
            if not piece:
                return True


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    source, copy, listing = sys.argv[1:]
    with open(listing, encoding="utf-8") as f:
        expected = set(f.read().splitlines())
    found = set()
    for folder in sorted({name.split("/", 1)[0] for name in expected}):
        found |= files_under(copy, folder)
    problems = [f"not expected: {name}" for name in sorted(found - expected)]
    problems += [f"missing: {name}" for name in sorted(expected - found)]
    for name in sorted(found & expected):
        if not same_bytes(os.path.join(source, name), os.path.join(copy, name)):
            problems.append(f"different bytes: {name}")
    if problems:
        print(f"{copy} differs from {source} in {len(problems)} files:", file=sys.stderr)
        for line in problems[:10]:
            print("  " + line, file=sys.stderr)
        return 1
    print(f"{len(expected)} files identical")
    return 0


if __name__ == "__main__":
    sys.exit(main())
