#!/usr/bin/env python3
"""Compares the tavrin command, end to end, with the tool a user would pick
instead for the same job, on the same data in the same run.

    bench/compare.py [--build DIR] [--rows N] [--rounds R] [--blob-bytes B]
                     [--scale-rows M] [--only NAME ...]

Jobs (NAME: ours against theirs, goal):
  run     tavrin run of the row script into an empty SQLite table, against
          sqlite3 ".import --csv" of the same rows (ours/theirs <= 0.85), and
          against a minimal C loop of prepared inserts (stretch: <= 1.15)
  single  run and blob again with --single-transaction, which needs no
          reading pass before the load (same goals)
  check   tavrin check of the plain row script, against Python's csv.reader
          over the same rows as CSV (theirs/ours >= 5)
  dump    tavrin dump of the loaded table, against sqlite3 .dump (<= 1.0)
  blob    tavrin run of a script holding one BLOB of B bytes, against
          INSERT ... readfile() of the same bytes (<= 1.0; our peak RSS
          < 64 MiB)
  aes     tavrin check of an aes2 script of ~200-byte records, against
          openssl speed -aead -decrypt -evp aes-256-gcm -bytes 165, in MB/s
          (ours/theirs >= 1.4)
  codec   tavrin check of the row script in the codec form (version "1"),
          against tavrin check of the plain one (<= 1.5)
  scale   run, check and dump at N and at M rows: time ratio (<= M/N * 1.05)
          and peak RSS ratio (flat)

Each pair runs R times (default 5), ours and theirs in turn, so both see the
same machine; the ratio printed is the median of the pairs' ratios. The tool
is built (Release) in DIR (default build-bench/ at the top of the tree), and
the data lives in a fresh temporary directory that is removed afterwards.
Needs sqlite3, openssl, GNU time, a C compiler and the SQLite headers
(scripts/install-deps.sh installs them).
"""
import argparse
import base64
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SCHEMA = "CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, n INTEGER, r REAL, note TEXT)"
BLOB_SCHEMA = "CREATE TABLE b(id INTEGER PRIMARY KEY, data BLOB)"


class Measure:
    """One process run: wall time and CPU time (user and system) in seconds,
    and peak RSS in MiB."""

    def __init__(self, seconds, cpu_seconds, peak_mib):
        self.seconds = seconds
        self.cpu_seconds = cpu_seconds
        self.peak_mib = peak_mib


def execute(argv, stdout=None):
    """Runs argv to completion and measures it; fails loudly on a non-zero exit.

    The peak RSS and the CPU time come from GNU time: a child forked from
    this interpreter would count the interpreter's own pages in its peak."""
    peak_file = tempfile.NamedTemporaryFile(prefix="tavrin-peak-")
    out = open(stdout, "wb") if stdout else subprocess.DEVNULL
    try:
        start = time.perf_counter()
        process = subprocess.run(["/usr/bin/time", "-f", "%M %U %S", "-o", peak_file.name] + argv,
                                 stdout=out, stdin=subprocess.DEVNULL, stderr=subprocess.PIPE)
        seconds = time.perf_counter() - start
        peak, user, system = open(peak_file.name).read().split()[-3:]
    finally:
        peak_file.close()
        if stdout:
            out.close()
    if process.returncode != 0:
        sys.exit("failed (%d): %s\n%s" % (process.returncode, " ".join(argv),
                                           process.stderr.decode(errors="replace")))
    return Measure(seconds, float(user) + float(system), int(peak) / 1024.0)


def pairs(rounds, ours, theirs):
    """Runs ours() and theirs() in turn; each returns a Measure after its own set-up."""
    results = []
    for _ in range(rounds):
        results.append((ours(), theirs()))
    return results


def report(name, results, goal, speedup=False):
    """Prints both medians, the median of the pair ratios and the goal: the
    ratio is ours / theirs in time, or theirs / ours (how many times as fast
    we are) with speedup."""
    ours = [a.seconds for a, _ in results]
    theirs = [b.seconds for _, b in results]
    ratios = [(b / a if speedup else a / b) for a, b in zip(ours, theirs)]
    ratio = statistics.median(ratios)
    met = ratio >= goal if speedup else ratio <= goal
    peak = statistics.median(a.peak_mib for a, _ in results)
    print("%-38s ours %8.3f s  theirs %8.3f s  ratio %6.2f (goal %s %.2f: %s)  our peak %.1f MiB"
          % (name, statistics.median(ours), statistics.median(theirs), ratio,
             ">=" if speedup else "<=", goal, "met" if met else "NOT met", peak))
    print("  ratios: " + " ".join("%.2f" % r for r in ratios))
    return ratio


def write_rows(work, rows, tag):
    """The row script and the same rows as CSV; returns their paths."""
    script_path = os.path.join(work, "rows%s.script" % tag)
    csv_path = os.path.join(work, "rows%s.csv" % tag)
    with open(csv_path, "wb") as csv, open(script_path, "wb") as script:
        script.write(b"Section,load\r\nCommand,\"" + SCHEMA.encode() + b"\"\r\nInsertTable,t\r\n")
        chunk = []
        for i in range(1, rows + 1):
            chunk.append(b'%d,name%d,%d,%d.%02d,"note %d, with a comma"\r\n'
                         % (i, i % 1000, i * 7, i % 9973, i % 100, i))
            if len(chunk) == 10000 or i == rows:
                body = b"".join(chunk)
                csv.write(body)
                script.write(b"ColumnData," + body.replace(b"\r\n", b"\r\nColumnData,")[:-len(b"ColumnData,")])
                chunk = []
        script.write(b"/InsertTable\r\n/Section\r\n")
    return script_path, csv_path


def write_wide_rows(work, rows):
    """A plain script of ~200-byte lines, for the cipher's per-record cost."""
    path = os.path.join(work, "wide.script")
    with open(path, "wb") as script:
        script.write(b"Section,load\r\nInsertTable,w\r\n")
        filler = b"x" * 150
        chunk = []
        for i in range(1, rows + 1):
            chunk.append(b"ColumnData,%d,%s,%d\r\n" % (i, filler, i * 3))
            if len(chunk) == 10000 or i == rows:
                script.write(b"".join(chunk))
                chunk = []
        script.write(b"/InsertTable\r\n/Section\r\n")
    return path


def write_blob(work, size):
    """A script holding one BLOB of size bytes, and the same bytes raw."""
    piece = 24 * 1024
    block = bytes((i * 131 + 7) & 0xFF for i in range(piece))
    script_path = os.path.join(work, "blob.script")
    raw_path = os.path.join(work, "blob.bin")
    with open(raw_path, "wb") as raw, open(script_path, "wb") as script:
        script.write(b"Section,blob\r\nCommand,\"" + BLOB_SCHEMA.encode() + b"\"\r\n"
                     b"InsertTable,b\r\nColumnDataBlock,1\r\nBLOB,data\r\n")
        line = b"BLOBData," + base64.b64encode(block) + b"\r\n"
        full, rest = divmod(size, piece)
        for _ in range(full):
            raw.write(block)
            script.write(line)
        if rest:
            raw.write(block[:rest])
            script.write(b"BLOBData," + base64.b64encode(block[:rest]) + b"\r\n")
        script.write(b"/BLOB\r\n/ColumnDataBlock\r\n/InsertTable\r\n/Section\r\n")
    return script_path, raw_path


def fresh(path):
    for suffix in ("", "-journal", "-wal", "-shm"):
        if os.path.exists(path + suffix):
            os.remove(path + suffix)
    return path


def sqlite(db, sql):
    subprocess.run(["sqlite3", db, sql], check=True, stdout=subprocess.DEVNULL)


def same_rows(a, b, table):
    """Rows of table in database a that are not in b, and the other way round."""
    query = ("ATTACH '%s' AS other; SELECT (SELECT count(*) FROM (SELECT * FROM main.%s EXCEPT "
             "SELECT * FROM other.%s)) + (SELECT count(*) FROM (SELECT * FROM other.%s EXCEPT "
             "SELECT * FROM main.%s))" % (b, table, table, table, table))
    out = subprocess.run(["sqlite3", a, query], check=True, capture_output=True, text=True)
    return int(out.stdout.strip()) == 0


class Bench:
    def __init__(self, args, work):
        self.args = args
        self.work = work
        self.tavrin = os.path.join(args.build, "tools", "tavrin")
        self.data = {}

    def path(self, name):
        return os.path.join(self.work, name)

    def rows(self, count):
        if count not in self.data:
            self.data[count] = write_rows(self.work, count, "" if count == self.args.rows else str(count))
        return self.data[count]

    def run_once(self, script, db, *options):
        return execute([self.tavrin, "run", script, "--db", "sqlite:" + fresh(db), "--quiet", *options])

    def shell_import(self, csv, db):
        sqlite(fresh(db), SCHEMA)
        return execute(["sqlite3", db, ".import --csv %s t" % csv])

    def job_run(self, count=None, rounds=None, label="run"):
        script, csv = self.rows(count or self.args.rows)
        ours_db, shell_db = self.path("ours.db"), self.path("shell.db")
        results = pairs(rounds or self.args.rounds, lambda: self.run_once(script, ours_db),
                        lambda: self.shell_import(csv, shell_db))
        ratio = report("%s: tavrin run / sqlite3 .import" % label, results, 0.85)
        print("  same rows as the shell's: %s" % same_rows(ours_db, shell_db, "t"))
        return results, ratio

    def job_run_loop(self):
        loop = self.path("sqlite_insert_loop")
        subprocess.run(["cc", "-O2", "-o", loop, os.path.join(ROOT, "bench", "sqlite_insert_loop.c"),
                        "-lsqlite3"], check=True)
        script, _ = self.rows(self.args.rows)
        ours_db, loop_db = self.path("ours.db"), self.path("loop.db")

        def theirs():
            sqlite(fresh(loop_db), SCHEMA)
            return execute([loop, loop_db, str(self.args.rows)])

        results = pairs(self.args.rounds, lambda: self.run_once(script, ours_db), theirs)
        report("run: tavrin run / C insert loop", results, 1.15)
        print("  same rows as the loop's: %s" % same_rows(ours_db, loop_db, "t"))

    def job_single(self):
        """run and blob again, each in one transaction (no reading pass first)."""
        script, csv = self.rows(self.args.rows)
        ours_db, shell_db = self.path("ours.db"), self.path("shell.db")
        results = pairs(self.args.rounds, lambda: self.run_once(script, ours_db, "--single-transaction"),
                        lambda: self.shell_import(csv, shell_db))
        report("single: run --single-transaction / .import", results, 0.85)
        print("  same rows as the shell's: %s" % same_rows(ours_db, shell_db, "t"))
        self.job_blob("--single-transaction")

    def job_check(self, count=None, rounds=None, label="check"):
        script, csv = self.rows(count or self.args.rows)
        reader = ("import csv, sys\nwith open(sys.argv[1], newline='', encoding='latin-1') as f:\n"
                  "    for _ in csv.reader(f): pass\n")
        results = pairs(rounds or self.args.rounds, lambda: execute([self.tavrin, "check", script]),
                        lambda: execute([sys.executable, "-c", reader, csv]))
        ratio = report("%s: tavrin check, times as fast as python csv" % label, results, 5.0, True)
        size = os.path.getsize(script) / 1e6
        print("  tavrin check: %.0f MB/s" % (size / statistics.median(a.seconds for a, _ in results)))
        return results, ratio

    def job_dump(self, count=None, rounds=None, label="dump"):
        script, _ = self.rows(count or self.args.rows)
        db = self.path("dumped.db")
        self.run_once(script, db)
        out = self.path("dump.out")
        results = pairs(rounds or self.args.rounds,
                        lambda: execute([self.tavrin, "dump", "--db", "sqlite:" + db, "-o", out]),
                        lambda: execute(["sqlite3", db, ".dump"], stdout=out))
        ratio = report("%s: tavrin dump / sqlite3 .dump" % label, results, 1.0)
        return results, ratio

    def job_blob(self, *options):
        script, raw = write_blob(self.work, self.args.blob_bytes)
        ours_db, shell_db = self.path("blob-ours.db"), self.path("blob-shell.db")

        def theirs():
            sqlite(fresh(shell_db), BLOB_SCHEMA)
            return execute(["sqlite3", shell_db, "INSERT INTO b VALUES(1, readfile('%s'))" % raw])

        results = pairs(self.args.rounds, lambda: self.run_once(script, ours_db, *options), theirs)
        report("blob: tavrin run %s/ readfile()" % "".join(o + " " for o in options), results, 1.0)
        peak = max(a.peak_mib for a, _ in results)
        print("  our peak RSS at most %.1f MiB (goal < 64: %s)" % (peak, "met" if peak < 64 else "NOT met"))
        digest = "SELECT length(data), hex(sha3(data)) FROM b"
        for name, db in (("ours", ours_db), ("shell", shell_db)):
            out = subprocess.run(["sqlite3", db, digest], check=True, capture_output=True, text=True)
            print("  %s stored: %s" % (name, out.stdout.strip()))
        os.remove(script)
        os.remove(raw)
        fresh(ours_db)
        fresh(shell_db)

    def job_aes(self):
        plain = write_wide_rows(self.work, self.args.rows)
        key = self.path("aes.key")
        with open(os.open(key, os.O_WRONLY | os.O_CREAT, 0o600), "wb") as handle:
            handle.write(os.urandom(32))
        aes = self.path("wide.aes")
        execute([self.tavrin, "convert", plain, aes, "--to", "aes2", "--key-file", key])
        size = os.path.getsize(aes) / 1e6

        def openssl():
            start = time.perf_counter()
            out = subprocess.run(["openssl", "speed", "-seconds", "2", "-aead", "-decrypt", "-evp",
                                  "aes-256-gcm", "-bytes", "165"], check=True, capture_output=True,
                                 text=True).stdout
            speed = float(re.findall(r"([0-9.]+)k\s*$", out.strip(), re.M)[-1]) / 1000.0
            return Measure(time.perf_counter() - start, 0.0, 0.0), speed

        results = []
        for _ in range(self.args.rounds):
            ours = execute([self.tavrin, "check", aes, "--key-file", key])
            theirs, speed = openssl()
            results.append((ours, size / ours.seconds, theirs, speed))
        ratios = [a / b for _, a, _, b in results]
        ratio = statistics.median(ratios)
        print("%-38s ours %8.1f MB/s  theirs %8.1f MB/s  ratio %6.2f (goal >= 1.40: %s)"
              % ("aes: tavrin check / openssl speed", statistics.median(r[1] for r in results),
                 statistics.median(r[3] for r in results), ratio, "met" if ratio >= 1.4 else "NOT met"))
        print("  ratios: " + " ".join("%.2f" % r for r in ratios))

    def job_codec(self):
        script, _ = self.rows(self.args.rows)
        codec = self.path("rows.codec")
        execute([self.tavrin, "convert", script, codec, "--to", "codec", "--encode-version", "1"])
        results = pairs(self.args.rounds, lambda: execute([self.tavrin, "check", codec]),
                        lambda: execute([self.tavrin, "check", script]))
        report("codec: check codec \"1\" / plain", results, 1.5)

    def job_scale(self):
        small, large = self.args.rows, self.args.scale_rows
        factor = large / small
        print("scale: %d rows against %d rows (goal: time ratio <= %.1f, peak RSS flat)"
              % (small, large, factor * 1.05))
        for name, job in (("run", self.job_run), ("check", self.job_check), ("dump", self.job_dump)):
            low, _ = job(small, 3, "%s at %d" % (name, small))
            high, _ = job(large, 3, "%s at %d" % (name, large))
            def growth(figure):
                before = statistics.median(figure(a) for a, _ in low)
                return statistics.median(figure(a) for a, _ in high) / before if before else float("nan")
            t_ratio = growth(lambda m: m.seconds)
            # CPU time is less at the mercy of a shared machine than wall time.
            print("scale %-6s time x%.2f (goal <= %.1f: %s), CPU time x%.2f, peak RSS x%.2f"
                  % (name, t_ratio, factor * 1.05, "met" if t_ratio <= factor * 1.05 else "NOT met",
                     growth(lambda m: m.cpu_seconds), growth(lambda m: m.peak_mib)))
        for path in self.data.pop(large):
            os.remove(path)


def build(directory):
    subprocess.run(["cmake", "-S", ROOT, "-B", directory, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                    "-DTAVRIN_BUILD_TESTS=OFF"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", directory, "--target", "tavrin"], check=True,
                   stdout=subprocess.DEVNULL)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(ROOT, "build-bench"))
    parser.add_argument("--rows", type=int, default=1000000)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--blob-bytes", type=int, default=999999000)
    parser.add_argument("--scale-rows", type=int, default=10000000)
    parser.add_argument("--only", nargs="*", default=None,
                        choices=["run", "loop", "single", "check", "dump", "blob", "aes", "codec", "scale"])
    parser.add_argument("--no-build", action="store_true", help="use the tool already in --build")
    args = parser.parse_args()
    for tool in ("sqlite3", "openssl", "cc", "/usr/bin/time"):
        if shutil.which(tool) is None:
            sys.exit("compare.py needs %s" % tool)
    if not args.no_build:
        build(args.build)
    jobs = args.only or ["run", "loop", "single", "check", "dump", "blob", "aes", "codec", "scale"]
    work = tempfile.mkdtemp(prefix="tavrin-compare-")
    try:
        bench = Bench(args, work)
        print("rows: %d, rounds: %d, load average %.1f" % (args.rows, args.rounds, os.getloadavg()[0]))
        for job in jobs:
            getattr(bench, "job_" + ("run_loop" if job == "loop" else job))()
            sys.stdout.flush()
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
