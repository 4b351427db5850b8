#!/usr/bin/env bash
# Loads the shop example into a fresh SQLite file and shows what it holds.
# Usage: examples/run_example.sh [BUILD_DIR]   (default: build)
# The database is written to BUILD_DIR/example/shop.db.
set -euo pipefail

examples=$(cd "$(dirname "$0")" && pwd)
build=${1:-build}
tavrin="$build/tools/tavrin"
out="$build/example"
mkdir -p "$out"
rm -f "$out/shop.db"

echo "== tavrin run =="
"$tavrin" run "$examples/shop.csv" --db "sqlite:$out/shop.db" --set operator=example
echo
echo "== tavrin list =="
"$tavrin" list "$examples/shop.csv"
if command -v sqlite3 >/dev/null; then
  echo
  echo "== $out/shop.db =="
  sqlite3 -header -column "$out/shop.db" \
    "SELECT item.id, item.name, item.price, length(item.image) AS image_bytes,
            stock.quantity, stock.updated_by
       FROM item JOIN stock ON stock.item_id = item.id ORDER BY item.id"
fi
