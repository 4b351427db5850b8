#!/usr/bin/env python3
"""Times the script reader against the tools a user would pick instead, on
the same data in the same run, and prints the ratios:

  plain   the reader over the plain row script, against Python's csv.reader
          over the same rows as CSV (python time / reader time, goal >= 5;
          the reader's own throughput, goal >= 1500 MB/s)
  codec   the reader over the row script in the codec form, version "1",
          against the reader over the plain one (codec / plain, goal <= 1.5)
  aes     the reader over an aes2 script of ~200-byte records, in MB/s of
          script file, against `openssl speed -aead -decrypt -evp
          aes-256-gcm -bytes 165` (ours / openssl, goal >= 1.4)

    bench/read_compare.py BUILD_DIR [--rows N] [--rounds R]

The row script is the one of bench/compare.py (N rows of 5 columns, 1 000 000
by default), written with its generator, and the same rows as CSV; the other
forms are made from it by script_file_bench --convert. Each pair runs R times
(default 5), ours and theirs in turn, so both see the same machine; the ratio
printed is the median of the pairs' ratios. Times are of the reading alone:
the reader's loop as script_file_bench --read-script reports it, Python's
loop inside this interpreter. The data lives in a fresh temporary directory
that is removed afterwards.
"""
import argparse
import csv
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import compare  # noqa: E402  (the row data of the end-to-end comparison)


def read_ours(bench, path, form):
    """Seconds the reader takes over path in form."""
    out = subprocess.run([bench, "--read-script=" + path, "--form=" + form], check=True,
                         capture_output=True, text=True).stdout
    return float(re.search(r"([0-9.]+) s", out).group(1))


def read_python(path):
    start = time.perf_counter()
    with open(path, newline="", encoding="latin-1") as handle:
        for _ in csv.reader(handle):
            pass
    return time.perf_counter() - start


def openssl_speed():
    """MB/s (10^6 bytes) of openssl's AES-256-GCM decryption of 165-byte messages."""
    out = subprocess.run(["openssl", "speed", "-seconds", "1", "-aead", "-decrypt", "-evp", "aes-256-gcm",
                          "-bytes", "165"], check=True, capture_output=True, text=True).stdout
    kilobytes = float(re.search(r"^\S+\s+([0-9.]+)k\s*$", out, re.M).group(1))
    return kilobytes * 1000 / 1e6


def pairs(rounds, ours, theirs):
    return [(ours(), theirs()) for _ in range(rounds)]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build")
    parser.add_argument("--rows", type=int, default=1000000)
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    bench = os.path.join(args.build, "bench", "script_file_bench")
    work = tempfile.mkdtemp(prefix="tavrin-read-compare-")
    try:
        script, rows_csv = compare.write_rows(work, args.rows, "")
        wide = compare.write_wide_rows(work, max(args.rows * 2 // 5, 1))
        codec = os.path.join(work, "rows.codec1")
        aes = os.path.join(work, "wide.aes")
        subprocess.run([bench, "--convert=" + script, "--to=codec_v1", "--out=" + codec], check=True,
                       stdout=subprocess.DEVNULL)
        subprocess.run([bench, "--convert=" + wide, "--to=aes", "--out=" + aes], check=True,
                       stdout=subprocess.DEVNULL)
        mb = os.path.getsize(script) / 1e6
        aes_mb = os.path.getsize(aes) / 1e6
        read_python(rows_csv)  # warm the page cache
        read_ours(bench, script, "plain")

        results = pairs(args.rounds, lambda: read_ours(bench, script, "plain"), lambda: read_python(rows_csv))
        ratios = [theirs / ours for ours, theirs in results]
        ours = statistics.median(r[0] for r in results)
        print("plain: %d rows, script %.1f MB, csv %.1f MB" % (args.rows, mb, os.path.getsize(rows_csv) / 1e6))
        print("  reader %.3f s (%.0f MB/s, goal >= 1500: %s), python csv %.3f s" % (
            ours, mb / ours, "met" if mb / ours >= 1500 else "NOT met", statistics.median(r[1] for r in results)))
        print("  python csv time / reader time: %.2f (goal >= 5: %s)  ratios: %s" % (
            statistics.median(ratios), "met" if statistics.median(ratios) >= 5 else "NOT met",
            " ".join("%.2f" % r for r in ratios)))

        results = pairs(args.rounds, lambda: read_ours(bench, codec, "codec_v1"),
                        lambda: read_ours(bench, script, "plain"))
        ratios = [a / b for a, b in results]
        print("codec \"1\": reader %.3f s, plain %.3f s" % (
            statistics.median(r[0] for r in results), statistics.median(r[1] for r in results)))
        print("  codec time / plain time: %.2f (goal <= 1.5: %s)  ratios: %s" % (
            statistics.median(ratios), "met" if statistics.median(ratios) <= 1.5 else "NOT met",
            " ".join("%.2f" % r for r in ratios)))

        results = pairs(args.rounds, lambda: aes_mb / read_ours(bench, aes, "aes"), openssl_speed)
        ratios = [a / b for a, b in results]
        print("aes2: script %.1f MB of ~%d-byte records" % (aes_mb, round(os.path.getsize(aes) / (args.rows * 2 // 5))))
        print("  reader %.0f MB/s, openssl speed (165-byte messages) %.0f MB/s" % (
            statistics.median(r[0] for r in results), statistics.median(r[1] for r in results)))
        print("  reader / openssl: %.2f (goal >= 1.4: %s)  ratios: %s" % (
            statistics.median(ratios), "met" if statistics.median(ratios) >= 1.4 else "NOT met",
            " ".join("%.2f" % r for r in ratios)))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
