# What the PostgreSQL benchmarks share; sourced (". bench/pg_bench.sh")
# once ROOT, BUILD (the build folder), ROUNDS and SCRATCH (a name for the
# scratch directory) are set. Builds tavrin (Release) in BUILD as TAVRIN,
# makes the scratch directory WORK and starts a throwaway server whose URI
# is DB (scripts/pg-test-server.sh; TAVRIN_POSTGRESQL_URI names an existing
# one instead); both are removed when the script ends.
WORK=$(mktemp -d "${TMPDIR:-/tmp}/$SCRATCH-XXXXXX")
TAVRIN_PG_TEST_DIR=
trap 'rm -rf "$WORK"; "$ROOT/scripts/pg-test-server.sh" stop "$TAVRIN_PG_TEST_DIR"' EXIT
trap 'exit 130' INT TERM HUP

cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVRIN_BUILD_TESTS=OFF >/dev/null
ninja -C "$BUILD" tavrin >/dev/null
TAVRIN="$BUILD/tools/tavrin"
eval "$("$ROOT/scripts/pg-test-server.sh" start)"
DB=$TAVRIN_TEST_POSTGRESQL

now() { date +%s.%N; }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
sql() { PGOPTIONS='-c client_min_messages=warning' psql -X -q -v ON_ERROR_STOP=1 "$DB" -c "$1" >/dev/null; }
elapsed() { t0=$(now); "$@"; t1=$(now); awk "BEGIN { print $t1 - $t0 }"; }

# compare NAME SETUP_SQL "OURS COMMAND" "THEIR COMMAND" THEIR_NAME: ROUNDS
# pairs, ours and theirs in turn, SETUP_SQL (when not empty) before each;
# prints the times and the ratio of the medians.
compare() {
    : > "$WORK/ours.times"; : > "$WORK/theirs.times"
    round=0
    while [ "$round" -lt "$ROUNDS" ]; do
        if [ -n "$2" ]; then sql "$2"; fi
        elapsed sh -c "$3" >> "$WORK/ours.times"
        if [ -n "$2" ]; then sql "$2"; fi
        elapsed sh -c "$4" >> "$WORK/theirs.times"
        round=$((round + 1))
    done
    ours=$(median < "$WORK/ours.times"); theirs=$(median < "$WORK/theirs.times")
    echo "  ours times:   $(tr '\n' ' ' < "$WORK/ours.times")"
    echo "  theirs times: $(tr '\n' ' ' < "$WORK/theirs.times")"
    printf '%s: ours %.3f s, %s %.3f s (medians of %d), ratio %.2f\n' \
        "$1" "$ours" "$5" "$theirs" "$ROUNDS" "$(awk "BEGIN { print $ours / $theirs }")"
}
