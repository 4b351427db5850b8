#!/bin/sh
# Moving a table from an SQLite file to a PostgreSQL server: tavrin against
# the sqlite3 shell and psql, on a throwaway server.
#
# The SQLite file holds ROWS rows (default 1 000 000) of 6 columns: an
# AUTOINCREMENT key, a text, an integer, a real, a boolean and a text with
# a comma.
#   ours:   tavrin dump --db FILE --target postgresql -o FILE.csv, then
#           tavrin run FILE.csv --db SERVER --single-transaction (the script
#           makes the table, its identity and the positions itself);
#   theirs: sqlite3 -csv writes the rows as CSV, psql makes the table from a
#           hand-written CREATE TABLE and loads the CSV with \copy (no
#           identity, nothing to continue after the largest key; the
#           boolean column takes SQLite's 0 and 1 as they are).
# Both end with the same rows in PostgreSQL, which is checked. Goal: ours /
# theirs <= 1.0. Each pair runs ROUNDS times (default 3), in turn; the
# medians are compared, as the machine may be shared. The two halves of
# ours (dump, run) are printed apart.
#
# Usage: bench/move_compare.sh [ROWS] [ROUNDS]
# Builds tavrin (Release) in build-bench-move/, starts a server with
# scripts/pg-test-server.sh (TAVRIN_POSTGRESQL_URI names an existing one
# instead) and works in a fresh temporary directory; both are removed
# afterwards. Needs sqlite3 and psql.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
ROWS=${1:-1000000}
ROUNDS=${2:-3}
BUILD="$ROOT/build-bench-move"
SCRATCH=move-compare
. "$ROOT/bench/pg_bench.sh"

sqlite3 "$WORK/source.db" <<SQL
CREATE TABLE t (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, n INTEGER, r REAL,
                flag BOOLEAN, note TEXT);
WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < $ROWS)
INSERT INTO t SELECT i, 'name' || (i % 1000), i * 7, (i % 9973) + (i % 100) / 100.0, i % 2,
                     'note ' || i || ', with a comma' FROM k;
SQL
echo "rows: $ROWS ($(wc -c < "$WORK/source.db") bytes of SQLite file)"

THEIR_TABLE='CREATE TABLE t (id bigint PRIMARY KEY, name text NOT NULL, n bigint, r double precision, flag boolean, note text)'
RESET='DROP TABLE IF EXISTS t'
OURS_DUMP="'$TAVRIN' dump --db '$WORK/source.db' --target postgresql -o '$WORK/move.csv' -q >/dev/null 2>&1"
OURS_RUN="'$TAVRIN' run '$WORK/move.csv' --db '$DB' --single-transaction -q >/dev/null 2>&1"
THEIRS="sqlite3 -csv '$WORK/source.db' 'SELECT id, name, n, r, flag, note FROM t ORDER BY id' > '$WORK/rows.csv' &&
        psql -X -q -v ON_ERROR_STOP=1 '$DB' -c '$THEIR_TABLE' -c \"\\\\copy t FROM '$WORK/rows.csv' csv\""

: > "$WORK/ours.times"; : > "$WORK/dump.times"; : > "$WORK/run.times"; : > "$WORK/theirs.times"
round=0
while [ "$round" -lt "$ROUNDS" ]; do
    sql "$RESET"
    dump=$(elapsed sh -c "$OURS_DUMP")
    run=$(elapsed sh -c "$OURS_RUN")
    echo "$dump" >> "$WORK/dump.times"; echo "$run" >> "$WORK/run.times"
    awk "BEGIN { print $dump + $run }" >> "$WORK/ours.times"
    sql "$RESET"
    elapsed sh -c "$THEIRS" >> "$WORK/theirs.times"
    round=$((round + 1))
done
ours=$(median < "$WORK/ours.times"); theirs=$(median < "$WORK/theirs.times")
echo "  ours times (dump + run): $(tr '\n' ' ' < "$WORK/ours.times")"
echo "    dump: $(tr '\n' ' ' < "$WORK/dump.times")"
echo "    run:  $(tr '\n' ' ' < "$WORK/run.times")"
echo "  theirs times:            $(tr '\n' ' ' < "$WORK/theirs.times")"
printf 'move SQLite -> PostgreSQL: ours %.3f s, sqlite3 CSV + psql \\copy %.3f s (medians of %d), ratio %.2f (goal <= 1.0)\n' \
    "$ours" "$theirs" "$ROUNDS" "$(awk "BEGIN { print $ours / $theirs }")"

# The rows against the source's exact values (reals with 17 significant
# digits, which name every double exactly) and against the sqlite3 shell's
# CSV, whose reals have 15 and so differ where a sum such as 1 + 0.93 is not
# the double nearest to its short form.
sql "CREATE TABLE theirs AS SELECT * FROM t"
sqlite3 -csv "$WORK/source.db" "SELECT id, name, n, printf('%!.17g', r), flag, note FROM t" > "$WORK/exact.csv"
sql "CREATE TABLE exact (LIKE theirs)"
psql -X -q -v ON_ERROR_STOP=1 "$DB" -c "\\copy exact FROM '$WORK/exact.csv' csv"
sql "$RESET"
sh -c "$OURS_RUN"
differ() {
    psql -X -At "$DB" -c "SELECT count(*) FROM ((SELECT * FROM t EXCEPT SELECT * FROM $1) UNION ALL (SELECT * FROM $1 EXCEPT SELECT * FROM t)) d"
}
echo "  rows stored: $(psql -X -At "$DB" -c 'SELECT count(*), sum(n), sum(length(note)), count(*) FILTER (WHERE flag) FROM t')"
echo "  rows that differ from the source's exact values: $(differ exact)"
echo "  rows that differ from sqlite3's CSV (its reals rounded to 15 digits): $(differ theirs)"
echo "  next id: $(psql -X -q -At "$DB" -c "INSERT INTO t (name) VALUES ('next') RETURNING id")"
