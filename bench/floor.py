#!/usr/bin/env python3
"""The floor a stored backup is measured against: one process reads every listed file once,
in list order, appends it to one output file and flushes that file to disk once at the end.

    floor.py <list> <output>

<list> holds one path a line, relative to the current folder. Plain read and write calls with
one reused 1 MiB buffer: no checksums, no headers, no copying inside the kernel.
"""

import os
import sys


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    with open(sys.argv[1], encoding="utf-8") as listing:
        names = listing.read().splitlines()
    buffer = bytearray(1024 * 1024)
    view = memoryview(buffer)
    out = os.open(sys.argv[2], os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    try:
        for name in names:
            source = os.open(name, os.O_RDONLY)
            try:
                while True:
                    got = os.readv(source, [buffer])
                    if got == 0:
                        break
                    done = 0
                    while done < got:
                        done += os.write(out, view[done:got])
            finally:
                os.close(source)
        os.fsync(out)
    finally:
        os.close(out)


if __name__ == "__main__":
    main()
