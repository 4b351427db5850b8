#!/bin/sh
# Compares loading into SQLite through a script with the sqlite3 shell.
#
# Run 1: a 1 000 000-row script of 5 columns (integer key, short text,
#   integer, real, quoted text with a comma) and the same rows as CSV, each
#   loaded into a fresh file with the same schema: ours through the
#   operator, the shell with ".import --csv". Prints both times and the ratio
#   (goal: ours / shell <= 1).
# Run 2: one BLOB of BLOB_BYTES bytes (default 1 000 000 000, the largest
#   value this SQLite build stores) from a script, against the shell's
#   INSERT ... readfile() of the same bytes. Prints times, ratio (goal
#   <= 1.5) and our peak RSS (goal < 64 MiB).
#
# Usage: bench/sqlite_compare.sh [ROWS] [BLOB_BYTES]
# Builds a Release library in build-bench-sqlite/ and works in a fresh
# temporary directory, which it removes.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
ROWS=${1:-1000000}
BLOB_BYTES=${2:-1000000000}
BUILD="$ROOT/build-bench-sqlite"
WORK=$(mktemp -d "${TMPDIR:-/tmp}/sqlite-compare-XXXXXX")
trap 'rm -rf "$WORK"' EXIT

cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVRIN_BUILD_TESTS=OFF >/dev/null
ninja -C "$BUILD" tavrin_static >/dev/null
g++ -std=c++20 -O2 -Wall -Wextra -I"$ROOT/include" -I"$ROOT/src/platform" \
    "$ROOT/bench/sqlite_load_bench.cpp" "$BUILD/libtavrin_static.a" -lsqlite3 -lcrypto \
    -o "$WORK/sqlite_load_bench"

now() { date +%s.%N; }
elapsed() { echo "$2 - $1" | bc; }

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

t0=$(now)
"$WORK/sqlite_load_bench" "$WORK/rows.script" "$WORK/ours.db" > "$WORK/ours.out"
t1=$(now)
sqlite3 "$WORK/shell.db" "$SCHEMA"
sqlite3 "$WORK/shell.db" ".import --csv $WORK/rows.csv t"
t2=$(now)
ours=$(elapsed "$t0" "$t1"); shell=$(elapsed "$t1" "$t2")
echo "rows: $ROWS"
echo "ours:  $(cat "$WORK/ours.out")"
echo "rows stored: ours $(sqlite3 "$WORK/ours.db" 'SELECT count(*) FROM t'), shell $(sqlite3 "$WORK/shell.db" 'SELECT count(*) FROM t')"
same=$(sqlite3 "$WORK/ours.db" "ATTACH '$WORK/shell.db' AS s; SELECT count(*) FROM (SELECT * FROM t EXCEPT SELECT * FROM s.t)")
echo "rows that differ from the shell's: $same"
printf 'row load: ours %.3f s, sqlite3 .import %.3f s, ratio %.2f\n' "$ours" "$shell" "$(echo "$ours / $shell" | bc -l)"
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
sync
t0=$(now)
"$WORK/sqlite_load_bench" "$WORK/blob.script" "$WORK/ours.db" > "$WORK/ours.out"
t1=$(now)
sqlite3 "$WORK/shell.db" "CREATE TABLE b(id INTEGER PRIMARY KEY, data BLOB); INSERT INTO b VALUES(1, readfile('$WORK/blob.bin'))"
t2=$(now)
ours=$(elapsed "$t0" "$t1"); shell=$(elapsed "$t1" "$t2")
echo "blob: $BLOB_BYTES bytes"
echo "ours:  $(cat "$WORK/ours.out")"
for db in ours shell; do
    echo "$db stored: $(sqlite3 "$WORK/$db.db" "SELECT length(data), hex(sha3(data)) FROM b")"
done
printf 'blob load: ours %.3f s, sqlite3 readfile %.3f s, ratio %.2f\n' "$ours" "$shell" "$(echo "$ours / $shell" | bc -l)"
