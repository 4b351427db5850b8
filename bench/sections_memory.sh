#!/bin/sh
# Peak memory of `tavrin list` and `tavrin run` against the number of
# sections: scripts of SMALL and LARGE sections (default 300 000 and
# 3 000 000), each section one table block of one row, are listed (text
# and --json) and run (into a fresh SQLite file, and --dry-run --json).
# Beside them the sqlite3 shell runs the same rows as one INSERT statement
# each, what a user would pick instead. Goal: ours at LARGE / ours at SMALL
# <= 1.2 (memory flat in the number of sections), and ours below the shell.
#
# Usage: bench/sections_memory.sh [TAVRIN] [SMALL] [LARGE]
# TAVRIN defaults to build/tools/tavrin; works in a fresh temporary
# directory, which it removes.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
TAVRIN=${1:-$ROOT/build/tools/tavrin}
SMALL=${2:-300000}
LARGE=${3:-3000000}
WORK=$(mktemp -d "${TMPDIR:-/tmp}/sections-memory-XXXXXX")
trap 'rm -rf "$WORK"' EXIT

make_scripts() {  # count
  python3 - "$1" "$WORK" <<'PY'
import sys
count, work = int(sys.argv[1]), sys.argv[2]
with open(f"{work}/s{count}.csv", "w", newline="") as script, open(f"{work}/s{count}.sql", "w") as sql:
    script.write('Command,"CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)"\r\n')
    sql.write("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT);\nBEGIN;\n")
    for i in range(count):
        script.write(f"Section,s{i}\r\nInsertTable,t\r\nColumnName,id,v\r\nColumnData,{i},v{i}\r\n/InsertTable\r\n/Section\r\n")
        sql.write(f"INSERT INTO t VALUES ({i}, 'v{i}');\n")
    sql.write("COMMIT;\n")
PY
}

# Peak resident set of a command, in KiB.
peak() {
  /usr/bin/time -f '%M' -o "$WORK/peak" "$@" > /dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
  cat "$WORK/peak"
}

for count in "$SMALL" "$LARGE"; do make_scripts "$count"; done
printf '%-28s %12s %12s %8s\n' "KiB peak" "$SMALL" "$LARGE" "ratio"
row() {  # label, then a command with COUNT in place of the count
  label=$1; shift
  small=$(peak sh -c "$(echo "$*" | sed "s/COUNT/$SMALL/g")")
  large=$(peak sh -c "$(echo "$*" | sed "s/COUNT/$LARGE/g")")
  printf '%-28s %12s %12s %8s\n' "$label" "$small" "$large" \
    "$(python3 -c "print(f'{$large / $small:.2f}')")"
}
row "tavrin list" "'$TAVRIN' list '$WORK/sCOUNT.csv'"
row "tavrin list --json" "'$TAVRIN' list --json '$WORK/sCOUNT.csv'"
row "tavrin run --dry-run --json" "'$TAVRIN' run --dry-run --json '$WORK/sCOUNT.csv'"
row "tavrin run" "rm -f '$WORK/r.db'; '$TAVRIN' run -q '$WORK/sCOUNT.csv' --db '$WORK/r.db'"
row "sqlite3 (the same rows)" "rm -f '$WORK/q.db'; sqlite3 '$WORK/q.db' < '$WORK/sCOUNT.sql'"
