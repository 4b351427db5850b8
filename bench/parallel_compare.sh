#!/bin/sh
# Compares "tavrin run --jobs" with pg_restore -j and psql on a throwaway
# PostgreSQL server.
#
# Run 1: TABLES tables (default 8) of TABLE_ROWS rows each (default 400 000),
#   one section each, loaded by "tavrin run --jobs TABLES" into the empty
#   tables, against pg_restore -j TABLES --data-only of a directory-format
#   dump of the same rows. Goal: ours / pg_restore <= 1.0.
# Run 2: one table of ONE_ROWS rows (default 2 000 000) loaded by
#   "tavrin run --jobs 4", against psql "\copy" of the same rows as CSV.
#   Goal: ours / psql <= 0.6.
# Run 3: the TABLES tables of run 1 dumped by "tavrin dump --jobs TABLES",
#   against pg_dump -Fd -j TABLES uncompressed (-Z 0), then compressed both
#   (--compress, pg_dump's default), and against "tavrin dump" on one
#   connection, whose script must be the same bytes.
# Each timed pair runs ROUNDS times (default 3), ours and theirs in turn; the
# medians are compared, as the machine may be shared. The rows each loaded
# are checked to be the same.
#
# Usage: bench/parallel_compare.sh [TABLES] [TABLE_ROWS] [ONE_ROWS] [ROUNDS]
# Builds tavrin (Release) in build-bench-pg/, starts a server with
# scripts/pg-test-server.sh (TAVRIN_POSTGRESQL_URI names an existing one
# instead) and works in a fresh temporary directory; both are removed
# afterwards. Needs psql, pg_dump, pg_restore and python3.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
TABLES=${1:-8}
TABLE_ROWS=${2:-400000}
ONE_ROWS=${3:-2000000}
ROUNDS=${4:-3}
BUILD="$ROOT/build-bench-pg"
SCRATCH=parallel-compare
. "$ROOT/bench/pg_bench.sh"

# The rows of table NAME (ROWS of them) as a script section and as CSV.
python3 - "$WORK" "$TABLES" "$TABLE_ROWS" "$ONE_ROWS" <<'PY'
import sys
work, tables, table_rows, one_rows = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
def rows(count):
    for i in range(1, count + 1):
        yield b'%d,name%d,%d,%d.%02d,"note %d, with a comma"\r\n' % (i, i % 1000, i * 7, i % 9973, i % 100, i)
def write(script_path, csv_path, names, count):
    with open(script_path, "wb") as script, open(csv_path, "wb") as csv:
        for name in names:
            script.write(b"Section,%s\r\nInsertTable,%s\r\n" % (name, name))
            chunk = []
            for line in rows(count):
                chunk.append(line)
                if len(chunk) == 10000:
                    script.write(b"ColumnData," + b"ColumnData,".join(chunk)); csv.write(b"".join(chunk)); chunk = []
            if chunk:
                script.write(b"ColumnData," + b"ColumnData,".join(chunk)); csv.write(b"".join(chunk))
            script.write(b"/InsertTable\r\n/Section\r\n")
write(work + "/many.script", work + "/many.csv", [b"t%d" % t for t in range(tables)], table_rows)
write(work + "/one.script", work + "/one.csv", [b"one"], one_rows)
PY

COLUMNS='(id INTEGER PRIMARY KEY, name TEXT, n INTEGER, r DOUBLE PRECISION, note TEXT)'
NAMES=$(seq -f 't%g' 0 $((TABLES - 1)))
CREATE=$(for name in $NAMES; do printf 'CREATE TABLE %s %s; ' "$name" "$COLUMNS"; done)
TRUNCATE="TRUNCATE $(echo $NAMES | tr ' ' ,)"
sql "$CREATE CREATE TABLE one $COLUMNS"

echo "tables: $TABLES x $TABLE_ROWS rows"
"$TAVRIN" run "$WORK/many.script" --db "$DB" -q
pg_dump -Fd -j "$TABLES" --data-only -f "$WORK/many.dir" "$DB" $(for name in $NAMES; do printf -- '-t %s ' "$name"; done)
compare "run --jobs $TABLES" "$TRUNCATE" "'$TAVRIN' run '$WORK/many.script' --db '$DB' -j $TABLES -q" \
    "pg_restore -j $TABLES --data-only -d '$DB' '$WORK/many.dir'" "pg_restore -j $TABLES"
digest() { psql -X -At "$DB" -c "SELECT count(*), sum(n), sum(length(note)) FROM ($1) d"; }
union=$(for name in $NAMES; do printf 'SELECT * FROM %s UNION ALL ' "$name"; done)"SELECT * FROM one WHERE false"
theirs_digest=$(digest "$union")
sql "$TRUNCATE"
"$TAVRIN" run "$WORK/many.script" --db "$DB" -j "$TABLES" -q
echo "  rows: ours $(digest "$union"), pg_restore's $theirs_digest"

echo "one table: $ONE_ROWS rows"
compare "run --jobs 4, one table" "TRUNCATE one" "'$TAVRIN' run '$WORK/one.script' --db '$DB' -j 4 -q" \
    "psql -X -q '$DB' -c \"\\\\copy one FROM '$WORK/one.csv' csv\"" "psql \\copy"
echo "  rows: $(digest 'SELECT * FROM one')"

echo "dump of the $TABLES tables"
TABLE_ARGS=$(for name in $NAMES; do printf -- '--table %s ' "$name"; done)
PG_TABLE_ARGS=$(for name in $NAMES; do printf -- '-t %s ' "$name"; done)
OURS="'$TAVRIN' dump --db '$DB' $TABLE_ARGS -q"
compare "dump --jobs $TABLES" "SELECT 1" "rm -f '$WORK/jobs.tsc'; $OURS -j $TABLES -o '$WORK/jobs.tsc'" \
    "rm -rf '$WORK/dump.dir'; pg_dump -Fd -j $TABLES -Z 0 -f '$WORK/dump.dir' $PG_TABLE_ARGS '$DB'" \
    "pg_dump -Fd -j $TABLES -Z 0"
compare "dump --jobs $TABLES --compress" "SELECT 1" \
    "rm -f '$WORK/jobs.tsz'; $OURS -j $TABLES --compress -o '$WORK/jobs.tsz'" \
    "rm -rf '$WORK/dump.dir'; pg_dump -Fd -j $TABLES -f '$WORK/dump.dir' $PG_TABLE_ARGS '$DB'" \
    "pg_dump -Fd -j $TABLES"
echo "  sizes: ours $(wc -c < "$WORK/jobs.tsz") B, pg_dump's $(du -sb "$WORK/dump.dir" | cut -f1) B"
compare "dump --jobs $TABLES against one connection" "SELECT 1" \
    "rm -f '$WORK/jobs.tsc'; $OURS -j $TABLES -o '$WORK/jobs.tsc'" \
    "rm -f '$WORK/one.tsc'; $OURS -o '$WORK/one.tsc'" "tavrin dump"
if cmp -s "$WORK/jobs.tsc" "$WORK/one.tsc"; then
    echo "  scripts: the same bytes ($(wc -c < "$WORK/one.tsc") B)"
else
    echo "  scripts: DIFFER"; exit 1
fi
