#!/usr/bin/env python3
"""Times a full read of one plain-form script by the reader against
`cat FILE > /dev/null` and against Python's csv module, and prints the ratios.

    bench/read_compare.py BUILD_DIR [FILE]

The script is written by script_file_bench --write-script (about 160 MB)
unless FILE exists already; a file made here is removed afterwards. Each
contender runs three times from a warm page cache; the best time counts.
"""
import csv
import os
import subprocess
import sys
import tempfile
import time


def best_of(runs, action):
    best = None
    for _ in range(runs):
        start = time.perf_counter()
        action()
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    return best


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    bench = os.path.join(sys.argv[1], "bench", "script_file_bench")
    made = len(sys.argv) == 2 or not os.path.exists(sys.argv[2])
    path = sys.argv[2] if len(sys.argv) == 3 else os.path.join(
        tempfile.gettempdir(), "tavrin-read-compare-%d.scr" % os.getpid())
    try:
        if made:
            subprocess.run([bench, "--write-script=" + path], check=True, stdout=subprocess.DEVNULL)
        size = os.path.getsize(path)

        def read_cat():
            with open(os.devnull, "wb") as null:
                subprocess.run(["cat", path], check=True, stdout=null)

        def read_ours():
            subprocess.run([bench, "--read-script=" + path], check=True, stdout=subprocess.DEVNULL)

        def read_python():
            with open(path, newline="", encoding="latin-1") as handle:
                for _ in csv.reader(handle):
                    pass

        read_cat()  # warm the page cache
        cat = best_of(3, read_cat)
        ours = best_of(3, read_ours)
        python = best_of(3, read_python)
        mb = size / 1e6
        print("file: %s, %.1f MB" % (path, mb))
        print("cat:        %7.3f s  %8.1f MB/s" % (cat, mb / cat))
        print("reader:     %7.3f s  %8.1f MB/s" % (ours, mb / ours))
        print("python csv: %7.3f s  %8.1f MB/s" % (python, mb / python))
        print("reader time / cat time:        %.2f  (goal: at most 6)" % (ours / cat))
        print("python csv time / reader time: %.2f  (goal: at least 15)" % (python / ours))
    finally:
        if made and os.path.exists(path):
            os.remove(path)


if __name__ == "__main__":
    main()
