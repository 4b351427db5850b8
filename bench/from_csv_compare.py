#!/usr/bin/env python3
"""Compares tavrin from-csv with what a user would write instead: Python's
csv module reading the same CSV file and writing every record back out as
CSV lines (the least work that makes such a script), on the same data in
the same run.

    bench/from_csv_compare.py [--build DIR] [--rows N] [--rounds R]

The CSV has a header and N rows (default 1 000 000) of five fields, one of
them quoted with a comma and a doubled quote. Each round runs ours and
Python's in turn; the median of the pairs' time ratios is printed, with our
peak RSS at N and at 10 N rows (streaming: it stays flat). The tool is built
(Release) in DIR (default build-bench/ at the top of the tree); the data
lives in a fresh temporary directory that is removed afterwards. Needs GNU
time.
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

PYTHON_COPY = r"""
import csv, sys
with open(sys.argv[1], newline="") as source, open(sys.argv[2], "w", newline="") as target:
    reader = csv.reader(source)
    writer = csv.writer(target, lineterminator="\r\n")
    writer.writerow(["ColumnName"] + next(reader))
    for row in reader:
        writer.writerow(["ColumnData"] + [field if field else "<NULL>" for field in row])
"""


def make_csv(path, rows):
    with open(path, "wb") as out:
        out.write(b"id,name,n,r,note\r\n")
        chunk = []
        for i in range(1, rows + 1):
            chunk.append(b'%d,name%d,%d,%d.%02d,"note %d, said ""hi"""\r\n'
                         % (i, i % 1000, i * 7, i % 9973, i % 100, i))
            if len(chunk) == 10000:
                out.write(b"".join(chunk))
                chunk = []
        out.write(b"".join(chunk))


def timed(command):
    """(seconds, peak RSS in KiB) of command, run under GNU time."""
    start = time.monotonic()
    result = subprocess.run(["/usr/bin/time", "-f", "%M"] + command, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, text=True, check=True)
    seconds = time.monotonic() - start
    return seconds, int(re.findall(r"^(\d+)$", result.stderr, re.M)[-1])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build-bench"))
    parser.add_argument("--rows", type=int, default=1000000)
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    subprocess.run(["cmake", "-S", ROOT, "-B", args.build, "-G", "Ninja",
                    "-DCMAKE_BUILD_TYPE=Release", "-DTAVRIN_BUILD_TESTS=OFF"],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", args.build, "--target", "tavrin"], check=True,
                   stdout=subprocess.DEVNULL)
    tavrin = os.path.join(args.build, "tools", "tavrin")
    work = tempfile.mkdtemp(prefix="from-csv-compare-")
    try:
        data = os.path.join(work, "rows.csv")
        make_csv(data, args.rows)
        ours_command = [tavrin, "from-csv", data, "--table", "t", "-o",
                        os.path.join(work, "ours.script"), "--quiet"]
        theirs_command = [sys.executable, "-c", PYTHON_COPY, data, os.path.join(work, "theirs.csv")]
        ratios, ours_times, theirs_times, peak = [], [], [], 0
        for _ in range(args.rounds):
            ours, rss = timed(ours_command)
            theirs, _ = timed(theirs_command)
            ours_times.append(ours)
            theirs_times.append(theirs)
            ratios.append(ours / theirs)
            peak = max(peak, rss)
        print("rows: %d, rounds: %d, load average %.1f" % (args.rows, args.rounds, os.getloadavg()[0]))
        print("from-csv: tavrin from-csv / Python csv copy   ours %7.3f s  theirs %7.3f s  ratio %5.2f"
              "  our peak %.1f MiB" % (statistics.median(ours_times), statistics.median(theirs_times),
                                       statistics.median(ratios), peak / 1024))
        print("  ratios: " + " ".join("%.2f" % ratio for ratio in ratios))
        make_csv(data, args.rows * 10)
        _, big = timed(ours_command)
        print("memory: peak %.1f MiB at %d rows, %.1f MiB at %d rows (ratio %.2f; flat is 1)"
              % (peak / 1024, args.rows, big / 1024, args.rows * 10, big / peak))
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
