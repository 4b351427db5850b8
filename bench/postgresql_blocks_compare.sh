#!/bin/sh
# Compares tavrin with psql on many small table blocks, on a throwaway
# PostgreSQL server.
#
# A script of BLOCKS table blocks (default 20 000), each "InsertTable" of
# one row (integer key, short text), loaded by "tavrin run" into an empty
# table, against psql -f running the same rows as BLOCKS INSERT statements
# (each its own transaction, as psql runs them). A second pair alternates
# two tables block by block. Goal: ours / psql <= 1.0.
# Each timed pair runs ROUNDS times (default 3), ours and theirs in turn; the
# medians are compared, as the machine may be shared.
#
# Usage: bench/postgresql_blocks_compare.sh [BLOCKS] [ROUNDS]
# Builds tavrin (Release) in build-bench-pg/, starts a server with
# scripts/pg-test-server.sh (TAVRIN_POSTGRESQL_URI names an existing one
# instead) and works in a fresh temporary directory; both are removed
# afterwards. Needs psql and python3.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BLOCKS=${1:-20000}
ROUNDS=${2:-3}
BUILD="$ROOT/build-bench-pg"
SCRATCH=pg-blocks
. "$ROOT/bench/pg_bench.sh"

# NAME TABLES: the script and the INSERTs of BLOCKS blocks, block i going to
# the table t<i mod TABLES>.
python3 - "$WORK" "$BLOCKS" <<'PY'
import sys
work, blocks = sys.argv[1], int(sys.argv[2])
for name, tables in (("one", 1), ("two", 2)):
    with open(f"{work}/{name}.script", "wb") as script, open(f"{work}/{name}.sql", "wb") as sql:
        script.write(b"Section,blocks\r\n")
        for i in range(1, blocks + 1):
            table = b"t%d" % (i % tables)
            script.write(b"InsertTable,%s\r\nColumnData,%d,name %d\r\n/InsertTable\r\n" % (table, i, i))
            sql.write(b"INSERT INTO %s VALUES (%d, 'name %d');\n" % (table, i, i))
        script.write(b"/Section\r\n")
PY
SCHEMA='DROP TABLE IF EXISTS t0, t1; CREATE TABLE t0(id INTEGER PRIMARY KEY, name TEXT); CREATE TABLE t1(id INTEGER PRIMARY KEY, name TEXT)'
echo "blocks: $BLOCKS"
for name in one two; do
    compare "one-row blocks, $name table(s)" "$SCHEMA" \
        "'$TAVRIN' run '$WORK/$name.script' --db '$DB' >/dev/null 2>&1" \
        "psql -X -q -v ON_ERROR_STOP=1 '$DB' -f '$WORK/$name.sql' >/dev/null" "psql INSERTs"
    sql "$SCHEMA"
    "$TAVRIN" run "$WORK/$name.script" --db "$DB" >/dev/null 2>&1
    echo "  rows stored: $(psql -X -At "$DB" -c 'SELECT count(*), sum(id) FROM (SELECT id FROM t0 UNION ALL SELECT id FROM t1) r')"
done
