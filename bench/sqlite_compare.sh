#!/bin/sh
# Compares loading into SQLite through a script with the sqlite3 shell.
#
# Run 1: a ROWS-row script (default 1 000 000) of 5 columns (integer key,
#   short text, integer, real, quoted text with a comma) and the same rows
#   as CSV, each loaded into a fresh file with the same schema: ours through
#   the operator, the shell with ".import --csv". Goal: ours / shell <= 0.85.
# Run 2: the provider alone: the same rows through the rowset, as the
#   operator calls it, against bench/sqlite_insert_loop.c (a minimal C loop
#   of prepared inserts in one transaction); and every value of the loaded
#   table through the cursor, against the shell's .dump into /dev/null.
# Run 3: one BLOB of BLOB_BYTES bytes from a script, against the shell's
#   INSERT ... readfile() of the same bytes. The default, 999 999 993 bytes,
#   is the largest value this SQLite build stores in such a row (its records
#   are limited to 10^9 bytes, so a full GiB cannot be stored at all). Goals:
#   ours / shell <= 1.0, our peak RSS < 64 MiB.
# Each load runs ROUNDS times (default 3), ours and the shell's in turn; the
# median time of each is compared, as the machine may be shared.
#
# Usage: bench/sqlite_compare.sh [ROWS] [BLOB_BYTES] [ROUNDS]
# Builds bench/sqlite_load_bench.cpp (Release) in build-bench-sqlite/ and works in a fresh
# temporary directory, which it removes.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
ROWS=${1:-1000000}
BLOB_BYTES=${2:-999999993}
ROUNDS=${3:-3}
BUILD="$ROOT/build-bench-sqlite"
WORK=$(mktemp -d "${TMPDIR:-/tmp}/sqlite-compare-XXXXXX")
trap 'rm -rf "$WORK"' EXIT

cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVRIN_BUILD_TESTS=OFF \
    -DTAVRIN_BUILD_BENCH=ON >/dev/null
ninja -C "$BUILD" -j4 sqlite_load_bench >/dev/null
LOAD="$BUILD/bench/sqlite_load_bench"

now() { date +%s.%N; }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# compare NAME OURS_SCRIPT SHELL_SETUP_SQL SHELL_LOAD_ARG
# Loads ROUNDS times each way into fresh files; leaves the last databases
# as ours.db and shell.db and prints the medians and their ratio.
compare() {
    : > "$WORK/ours.times"; : > "$WORK/shell.times"
    round=0
    while [ "$round" -lt "$ROUNDS" ]; do
        rm -f "$WORK"/ours.db* "$WORK"/shell.db*
        sync
        t0=$(now)
        "$LOAD" "$2" "$WORK/ours.db" > "$WORK/ours.out"
        t1=$(now)
        awk "BEGIN { print $t1 - $t0 }" >> "$WORK/ours.times"
        echo "  ours:  $(cat "$WORK/ours.out")"
        sqlite3 "$WORK/shell.db" "$3"
        sync
        t0=$(now)
        sqlite3 "$WORK/shell.db" "$4"
        t1=$(now)
        awk "BEGIN { print $t1 - $t0 }" >> "$WORK/shell.times"
        round=$((round + 1))
    done
    ours=$(median < "$WORK/ours.times"); shell=$(median < "$WORK/shell.times")
    echo "  ours times:  $(tr '\n' ' ' < "$WORK/ours.times")"
    echo "  shell times: $(tr '\n' ' ' < "$WORK/shell.times")"
    printf '%s: ours %.3f s, sqlite3 %.3f s (medians of %d), ratio %.2f\n' \
        "$1" "$ours" "$shell" "$ROUNDS" "$(awk "BEGIN { print $ours / $shell }")"
}

SCHEMA='CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, n INTEGER, r REAL, note TEXT)'
python3 - "$WORK" "$ROWS" "$SCHEMA" <<'PY'
import sys
work, rows, schema = sys.argv[1], int(sys.argv[2]), sys.argv[3]
with open(work + "/rows.csv", "wb") as csv, open(work + "/rows.script", "wb") as script:
    script.write(b"Section,load\r\nCommand,\"" + schema.encode() + b"\"\r\nInsertTable,t\r\n")
    chunk_csv, chunk_script = [], []
    for i in range(1, rows + 1):
        line = b'%d,name%d,%d,%d.%02d,"note %d, with a comma"\r\n' % (i, i % 1000, i * 7, i % 9973, i % 100, i)
        chunk_csv.append(line)
        chunk_script.append(b"ColumnData," + line)
        if len(chunk_csv) == 10000:
            csv.write(b"".join(chunk_csv)); script.write(b"".join(chunk_script))
            chunk_csv, chunk_script = [], []
    csv.write(b"".join(chunk_csv)); script.write(b"".join(chunk_script))
    script.write(b"/InsertTable\r\n/Section\r\n")
PY
echo "rows: $ROWS"
compare "row load" "$WORK/rows.script" "$SCHEMA" ".import --csv $WORK/rows.csv t"
echo "  rows stored: ours $(sqlite3 "$WORK/ours.db" 'SELECT count(*) FROM t'), shell $(sqlite3 "$WORK/shell.db" 'SELECT count(*) FROM t')"
echo "  rows that differ from the shell's: $(sqlite3 "$WORK/ours.db" "ATTACH '$WORK/shell.db' AS s; SELECT count(*) FROM (SELECT * FROM t EXCEPT SELECT * FROM s.t)")"

# time_of COMMAND...: runs it, prints its wall time in seconds.
time_of() { t0=$(now); "$@" > "$WORK/out" 2>&1; t1=$(now); awk "BEGIN { print $t1 - $t0 }"; }
cc -O2 -o "$WORK/insert_loop" "$ROOT/bench/sqlite_insert_loop.c" -lsqlite3
: > "$WORK/rowset.times"; : > "$WORK/loop.times"; : > "$WORK/cursor.times"; : > "$WORK/dump.times"
round=0
while [ "$round" -lt "$ROUNDS" ]; do
    rm -f "$WORK"/rowset.db* "$WORK"/loop.db*
    sqlite3 "$WORK/rowset.db" "$SCHEMA"; sqlite3 "$WORK/loop.db" "$SCHEMA"
    time_of "$LOAD" --rowset "$ROWS" "$WORK/rowset.db" >> "$WORK/rowset.times"
    time_of "$WORK/insert_loop" "$WORK/loop.db" "$ROWS" >> "$WORK/loop.times"
    time_of "$LOAD" --cursor "$WORK/ours.db" t >> "$WORK/cursor.times"
    time_of sqlite3 "$WORK/ours.db" .dump >> "$WORK/dump.times"
    round=$((round + 1))
done
echo "  rows that differ from the loop's: $(sqlite3 "$WORK/rowset.db" "ATTACH '$WORK/loop.db' AS l; SELECT count(*) FROM (SELECT * FROM t EXCEPT SELECT * FROM l.t)")"
for pair in "rowset loop" "cursor dump"; do
    set -- $pair
    a=$(median < "$WORK/$1.times"); b=$(median < "$WORK/$2.times")
    printf '%s / %s: %.3f s / %.3f s (medians of %d), ratio %.2f\n' "$1" "$2" "$a" "$b" "$ROUNDS" \
        "$(awk "BEGIN { print $a / $b }")"
done
rm -f "$WORK"/*.db* "$WORK/rows.csv" "$WORK/rows.script"

python3 - "$WORK" "$BLOB_BYTES" <<'PY'
import base64, sys
work, size = sys.argv[1], int(sys.argv[2])
piece = 32 * 1024  # bytes per BLOBData line
block = bytes((i * 131 + 7) & 0xFF for i in range(piece))
with open(work + "/blob.bin", "wb") as raw, open(work + "/blob.script", "wb") as script:
    script.write(b"Section,blob\r\nCommand,\"CREATE TABLE b(id INTEGER PRIMARY KEY, data BLOB)\"\r\n"
                 b"InsertTable,b\r\nColumnDataBlock,1\r\nBLOB,data\r\n")
    line = b"BLOBData," + base64.b64encode(block) + b"\r\n"
    full, rest = divmod(size, piece)
    for _ in range(full):
        raw.write(block); script.write(line)
    if rest:
        raw.write(block[:rest]); script.write(b"BLOBData," + base64.b64encode(block[:rest]) + b"\r\n")
    script.write(b"/BLOB\r\n/ColumnDataBlock\r\n/InsertTable\r\n/Section\r\n")
PY
echo "blob: $BLOB_BYTES bytes"
compare "blob load" "$WORK/blob.script" "CREATE TABLE b(id INTEGER PRIMARY KEY, data BLOB)" \
    "INSERT INTO b VALUES(1, readfile('$WORK/blob.bin'))"
for db in ours shell; do
    echo "  $db stored: $(sqlite3 "$WORK/$db.db" "SELECT length(data), hex(sha3(data)) FROM b")"
done
