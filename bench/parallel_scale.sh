#!/bin/sh
# How the PostgreSQL jobs scale with the rows: ROWS rows in all (default
# 1 000 000), then ten times as many, on a throwaway PostgreSQL server:
#   - "tavrin run --jobs TABLES" of TABLES tables (default 8),
#   - "tavrin run --jobs 4" of the same rows in one table,
#   - "tavrin dump" of the TABLES tables on one connection, with --jobs
#     TABLES, and with --compress.
# Prints each job's time and tavrin's peak RSS (the best of ROUNDS, default
# 3) at both sizes and their ratios. Goals: time <= 10.5x, peak RSS flat.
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

NAMES="$(seq -f 't%g' 0 $((TABLES - 1))) one"
COLUMNS='(id INTEGER PRIMARY KEY, name TEXT, n INTEGER, r DOUBLE PRECISION, note TEXT)'
sql "$(for name in $NAMES; do printf 'CREATE TABLE %s %s; ' "$name" "$COLUMNS"; done)"
TABLE_ARGS=$(for name in $NAMES; do [ "$name" = one ] || printf -- '--table %s ' "$name"; done)

# best SETUP_SQL COMMAND...: "seconds peak-KiB" of the best of ROUNDS runs,
# SETUP_SQL (when not empty) before each.
best() {
    setup=$1; shift
    best=""
    round=0
    while [ "$round" -lt "$ROUNDS" ]; do
        if [ -n "$setup" ]; then sql "$setup"; fi
        /usr/bin/time -f '%e %M' -o "$WORK/time" "$@"
        line=$(cat "$WORK/time")
        if [ -z "$best" ] || awk "BEGIN { exit !(${line% *} < ${best% *}) }"; then best=$line; fi
        round=$((round + 1))
    done
    echo "$best"
}

# script PATH TABLE... ROWS: a section of ROWS rows for each table.
script() {
    python3 - "$@" <<'PY'
import sys
path, tables, rows = sys.argv[1], sys.argv[2:-1], int(sys.argv[-1])
with open(path, "wb") as script:
    for table in tables:
        script.write(b"Section,%s\r\nInsertTable,%s\r\n" % (table.encode(), table.encode()))
        chunk = []
        for i in range(1, rows + 1):
            chunk.append(b'ColumnData,%d,name%d,%d,%d.%02d,"note %d, with a comma"\r\n'
                         % (i, i % 1000, i * 7, i % 9973, i % 100, i))
            if len(chunk) == 10000:
                script.write(b"".join(chunk)); chunk = []
        script.write(b"".join(chunk))
        script.write(b"/InsertTable\r\n/Section\r\n")
PY
}

for scale in 1 10; do
    rows=$((ROWS * scale))
    script "$WORK/many.script" $(seq -f 't%g' 0 $((TABLES - 1))) $((rows / TABLES))
    script "$WORK/one.script" one "$rows"
    echo "$rows rows" >&2
    best "TRUNCATE $(seq -f 't%g' 0 $((TABLES - 1)) | paste -sd,)" \
        "$TAVRIN" run "$WORK/many.script" --db "$DB" -j "$TABLES" -q > "$WORK/many$scale"
    best "TRUNCATE one" "$TAVRIN" run "$WORK/one.script" --db "$DB" -j 4 -q > "$WORK/one$scale"
    best "" "$TAVRIN" dump --db "$DB" $TABLE_ARGS --data-only -q -o "$WORK/dump.tsc" > "$WORK/dump$scale"
    rm -f "$WORK/dump.tsc"
    best "" sh -c "rm -f '$WORK/dump.tsc'; exec '$TAVRIN' dump --db '$DB' $TABLE_ARGS --data-only -j $TABLES -q -o '$WORK/dump.tsc'" \
        > "$WORK/jobs$scale"
    best "" sh -c "rm -f '$WORK/dump.zst'; exec '$TAVRIN' dump --db '$DB' $TABLE_ARGS --data-only --compress -q -o '$WORK/dump.zst'" \
        > "$WORK/compress$scale"
    rm -f "$WORK/many.script" "$WORK/one.script" "$WORK/dump.tsc" "$WORK/dump.zst"
done

# report NAME FILE: the job's figures at both sizes and their ratios.
report() {
    small=$(cat "$WORK/${2}1"); large=$(cat "$WORK/${2}10")
    awk "BEGIN { printf \"%s: %s s, %s KiB at $ROWS rows; %s s, %s KiB at 10x: time x%.2f (goal <= 10.5), peak RSS x%.2f (flat)\\n\", \
        \"$1\", ${small% *}, ${small#* }, ${large% *}, ${large#* }, ${large% *} / ${small% *}, ${large#* } / ${small#* } }"
}
report "run --jobs $TABLES, $TABLES tables" many
report "run --jobs 4, one table" one
report "dump, $TABLES tables, one connection" dump
report "dump --jobs $TABLES" jobs
report "dump --compress" compress
