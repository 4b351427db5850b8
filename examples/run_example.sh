#!/usr/bin/env bash
# Loads the shop example into a fresh SQLite file and shows what it holds,
# then makes the codec and AES forms of the script with a fresh demo key and
# checks that each of them loads the same data.
# Usage: examples/run_example.sh [BUILD_DIR]   (default: build)
# Everything is written to BUILD_DIR/example/.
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

echo
echo "== the other record forms =="
# A demo key made here, never stored in the sources.
rm -f "$out/demo.key"
(umask 077 && head -c 32 /dev/urandom > "$out/demo.key")
dump_rows() { "$tavrin" dump --db "sqlite:$1" -o - 2>/dev/null; }
reference=$(dump_rows "$out/shop.db")
for form in codec aes2 aes3; do
  key=()
  [ "$form" = codec ] || key=(--key-file "$out/demo.key" --type "$form")
  "$tavrin" convert "$examples/shop.csv" "$out/shop.$form" --to "$form" "${key[@]:0:2}"
  rm -f "$out/shop-$form.db"
  "$tavrin" run "$out/shop.$form" --db "sqlite:$out/shop-$form.db" --set operator=example \
    "${key[@]}" >/dev/null
  if [ "$(dump_rows "$out/shop-$form.db")" = "$reference" ]; then
    echo "$form: $out/shop.$form loads the same data"
  else
    echo "$form: $out/shop.$form loads different data" >&2
    exit 1
  fi
done
