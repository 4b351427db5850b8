#!/bin/sh
# Compares tavrin with psql and pg_dump on a throwaway PostgreSQL server.
#
# Run 1: a ROWS-row script (default 1 000 000) of 5 columns (integer key,
#   short text, integer, real, quoted text with a comma) loaded by
#   "tavrin run" into an empty table, against psql -c "\copy ... csv" of the
#   same rows as CSV into the same schema. Goal: ours / psql <= 1.2.
# Run 2: one BLOB of BLOB_BYTES bytes (default 256 MiB) loaded from a
#   script, against psql -c "\copy ... (FORMAT binary)" of the same row in
#   COPY's binary form, and tavrin's peak RSS. Goals: ours / psql <= 1.1,
#   RSS < 64 MiB.
# Run 3: "tavrin dump --data-only --table t" of the loaded rows, against
#   pg_dump --data-only --table t; the complete dump of the table (its
#   definitions, which tavrin takes from pg_dump, and its rows) against
#   pg_dump --table t; and "tavrin dump --compress" against pg_dump -Fc
#   (time and size). Ratios printed.
# Run 4: the BLOB dumped, and a text value of BLOB_BYTES dumped and loaded
#   back: time and peak RSS. Goal: RSS < 64 MiB.
# Each timed pair runs ROUNDS times (default 3), ours and theirs in turn; the
# medians are compared, as the machine may be shared.
#
# Usage: bench/postgresql_compare.sh [ROWS] [BLOB_BYTES] [ROUNDS]
# Builds tavrin (Release) in build-bench-pg/, starts a server with
# scripts/pg-test-server.sh (TAVRIN_POSTGRESQL_URI names an existing one
# instead) and works in a fresh temporary directory; both are removed
# afterwards. Needs psql, pg_dump, python3 and GNU time.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
ROWS=${1:-1000000}
BLOB_BYTES=${2:-268435456}
ROUNDS=${3:-3}
BUILD="$ROOT/build-bench-pg"
SCRATCH=pg-compare
. "$ROOT/bench/pg_bench.sh"

SCHEMA='DROP TABLE IF EXISTS t; CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, n INTEGER, r DOUBLE PRECISION, note TEXT)'
python3 - "$WORK" "$ROWS" <<'PY'
import sys
work, rows = sys.argv[1], int(sys.argv[2])
with open(work + "/rows.csv", "wb") as csv, open(work + "/rows.script", "wb") as script:
    script.write(b"Section,load\r\nInsertTable,t\r\n")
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
compare "row load" "$SCHEMA" "'$TAVRIN' run '$WORK/rows.script' --db '$DB' >/dev/null 2>&1" \
    "psql -X -q '$DB' -c \"\\\\copy t FROM '$WORK/rows.csv' csv\"" "psql \\copy"
echo "  rows stored: $(psql -X -At "$DB" -c 'SELECT count(*), sum(n), sum(length(note)) FROM t')"
sql "CREATE TABLE theirs AS SELECT * FROM t"
"$TAVRIN" run "$WORK/rows.script" --db "$DB" >/dev/null 2>&1 || true  # refused: rows exist
sql "$SCHEMA"
"$TAVRIN" run "$WORK/rows.script" --db "$DB" >/dev/null 2>&1
echo "  rows that differ from psql's: $(psql -X -At "$DB" -c 'SELECT count(*) FROM (SELECT * FROM t EXCEPT SELECT * FROM theirs) d')"

compare "dump" "" "'$TAVRIN' dump --db '$DB' --table t --data-only -o '$WORK/dump.csv' >/dev/null 2>&1" \
    "pg_dump --data-only --table t -f '$WORK/dump.sql' '$DB'" "pg_dump"
echo "  dump sizes: ours $(wc -c < "$WORK/dump.csv") bytes, pg_dump $(wc -c < "$WORK/dump.sql") bytes"
compare "complete dump" "" "'$TAVRIN' dump --db '$DB' --table t -o '$WORK/dump.csv' >/dev/null 2>&1" \
    "pg_dump --table t -f '$WORK/dump.sql' '$DB'" "pg_dump"
compare "compressed dump" "" "'$TAVRIN' dump --db '$DB' --table t --compress -o '$WORK/dump.zst' >/dev/null 2>&1" \
    "pg_dump -Fc --data-only --table t -f '$WORK/dump.custom' '$DB'" "pg_dump -Fc"
ours_size=$(wc -c < "$WORK/dump.zst"); theirs_size=$(wc -c < "$WORK/dump.custom")
printf '  compressed sizes: ours %d bytes, pg_dump -Fc %d bytes, ratio %.2f\n' \
    "$ours_size" "$theirs_size" "$(awk "BEGIN { print $ours_size / $theirs_size }")"
rm -f "$WORK/rows.csv" "$WORK/rows.script" "$WORK/dump.csv" "$WORK/dump.sql" "$WORK/dump.zst" "$WORK/dump.custom"
sql "DROP TABLE t; DROP TABLE theirs"

python3 - "$WORK" "$BLOB_BYTES" <<'PY'
import base64, hashlib, struct, sys
work, size = sys.argv[1], int(sys.argv[2])
piece = 32 * 1024  # bytes per BLOBData line
block = bytes((i * 131 + 7) & 0xFF for i in range(piece))
digest = hashlib.sha256()
with open(work + "/blob.script", "wb") as script, open(work + "/blob.copy", "wb") as copy:
    script.write(b"Section,blob\r\nInsertTable,b\r\nColumnDataBlock,1\r\nBLOB,data\r\n")
    # The same row in COPY's binary form: signature, flags, header
    # extension, then a row of two fields (id, data) and the end marker.
    copy.write(b"PGCOPY\n\xff\r\n\x00" + struct.pack("!iih", 0, 0, 2) + struct.pack("!ii", 4, 1))
    copy.write(struct.pack("!i", size))
    line = b"BLOBData," + base64.b64encode(block) + b"\r\n"
    full, rest = divmod(size, piece)
    for _ in range(full):
        script.write(line); copy.write(block); digest.update(block)
    if rest:
        script.write(b"BLOBData," + base64.b64encode(block[:rest]) + b"\r\n")
        copy.write(block[:rest]); digest.update(block[:rest])
    script.write(b"/BLOB\r\n/ColumnDataBlock\r\n/InsertTable\r\n/Section\r\n")
    copy.write(struct.pack("!h", -1))
open(work + "/blob.sha256", "w").write(digest.hexdigest())
PY
echo "blob: $BLOB_BYTES bytes"
BLOB_SCHEMA='DROP TABLE IF EXISTS b; CREATE TABLE b(id INTEGER PRIMARY KEY, data BYTEA)'
compare "blob load" "$BLOB_SCHEMA" "'$TAVRIN' run '$WORK/blob.script' --db '$DB' >/dev/null 2>&1" \
    "psql -X -q '$DB' -c \"\\\\copy b FROM '$WORK/blob.copy' (FORMAT binary)\"" "psql binary \\copy"
sql "$BLOB_SCHEMA"
/usr/bin/time -f '%e %M' -o "$WORK/blob.time" "$TAVRIN" run "$WORK/blob.script" --db "$DB" >/dev/null 2>&1
read -r seconds rss < "$WORK/blob.time"
printf '  ours alone: %.3f s, peak RSS %d KiB (goal < 65536)\n' "$seconds" "$rss"
echo "  stored: $(psql -X -At "$DB" -c "SELECT length(data), encode(sha256(data), 'hex') FROM b")"
echo "  script: $BLOB_BYTES $(cat "$WORK/blob.sha256")"

# peak NAME COMMAND...: runs the command, prints its time and peak RSS.
peak() {
    name=$1; shift
    /usr/bin/time -f '%e %M' -o "$WORK/peak.time" "$@" >/dev/null 2>&1
    read -r seconds rss < "$WORK/peak.time"
    printf '%s: ours %.3f s, peak RSS %d KiB (goal < 65536)\n' "$name" "$seconds" "$rss"
}
rm -f "$WORK/blob.script" "$WORK/blob.copy"
peak "blob dump" "$TAVRIN" dump --db "$DB" --table b -o "$WORK/blob.dump"
rm -f "$WORK/blob.dump"
sql "DROP TABLE b; CREATE TABLE tx(id INTEGER PRIMARY KEY, v TEXT);
     INSERT INTO tx SELECT 1, repeat(md5('tavrin'), $BLOB_BYTES / 32)"
echo "text: $(psql -X -At "$DB" -c "SELECT octet_length(v), md5(v) FROM tx")"
peak "text dump" "$TAVRIN" dump --db "$DB" --table tx -o "$WORK/text.dump"
sql "DROP TABLE tx"
peak "text load" "$TAVRIN" run "$WORK/text.dump" --db "$DB"
echo "  stored: $(psql -X -At "$DB" -c "SELECT octet_length(v), md5(v) FROM tx")"
sql "DROP TABLE tx"
