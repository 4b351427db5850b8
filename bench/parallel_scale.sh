#!/bin/sh
# How "tavrin run --jobs" scales with the rows: TABLES tables (default 8)
# holding ROWS rows in all (default 1 000 000), then ten times as many,
# loaded with --jobs TABLES on a throwaway PostgreSQL server. Prints each
# load's time and tavrin's peak RSS (the best of ROUNDS, default 3) and the
# ratios. Goals: time <= 10.5x, peak RSS flat.
#
# Usage: bench/parallel_scale.sh [TABLES] [ROWS] [ROUNDS]
# Builds tavrin (Release) in build-bench-pg/, starts a server with
# scripts/pg-test-server.sh (TAVRIN_POSTGRESQL_URI names an existing one
# instead) and works in a fresh temporary directory; both are removed
# afterwards. Needs psql, python3 and GNU time.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
TABLES=${1:-8}
ROWS=${2:-1000000}
ROUNDS=${3:-3}
BUILD="$ROOT/build-bench-pg"
SCRATCH=parallel-scale
. "$ROOT/bench/pg_bench.sh"

NAMES=$(seq -f 't%g' 0 $((TABLES - 1)))
COLUMNS='(id INTEGER PRIMARY KEY, name TEXT, n INTEGER, r DOUBLE PRECISION, note TEXT)'
sql "$(for name in $NAMES; do printf 'CREATE TABLE %s %s; ' "$name" "$COLUMNS"; done)"
TRUNCATE="TRUNCATE $(echo $NAMES | tr ' ' ,)"

# load SCRIPT: "seconds peak-KiB" of the best round.
load() {
    best=""
    round=0
    while [ "$round" -lt "$ROUNDS" ]; do
        sql "$TRUNCATE"
        /usr/bin/time -f '%e %M' -o "$WORK/time" "$TAVRIN" run "$1" --db "$DB" -j "$TABLES" -q
        line=$(cat "$WORK/time")
        if [ -z "$best" ] || awk "BEGIN { exit !(${line% *} < ${best% *}) }"; then best=$line; fi
        round=$((round + 1))
    done
    echo "$best"
}

for scale in 1 10; do
    python3 - "$WORK/rows$scale.script" "$TABLES" $((ROWS * scale / TABLES)) <<'PY'
import sys
path, tables, rows = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
with open(path, "wb") as script:
    for t in range(tables):
        script.write(b"Section,t%d\r\nInsertTable,t%d\r\n" % (t, t))
        chunk = []
        for i in range(1, rows + 1):
            chunk.append(b'ColumnData,%d,name%d,%d,%d.%02d,"note %d, with a comma"\r\n'
                         % (i, i % 1000, i * 7, i % 9973, i % 100, i))
            if len(chunk) == 10000:
                script.write(b"".join(chunk)); chunk = []
        script.write(b"".join(chunk))
        script.write(b"/InsertTable\r\n/Section\r\n")
PY
done
small=$(load "$WORK/rows1.script")
large=$(load "$WORK/rows10.script")
echo "$ROWS rows in $TABLES tables: ${small% *} s, peak ${small#* } KiB"
echo "$((ROWS * 10)) rows: ${large% *} s, peak ${large#* } KiB"
awk "BEGIN { printf \"run --jobs $TABLES, 10x the rows: time x%.2f (goal <= 10.5), peak RSS x%.2f (flat)\\n\", \
    ${large% *} / ${small% *}, ${large#* } / ${small#* } }"
