#!/usr/bin/env bash
# Runs every fuzz target of BUILD_DIR briefly from its seed corpus; SECONDS
# is the time for all targets together. Fails on the first crash, leak or
# sanitizer report. New inputs go to a scratch directory, not the corpus.
#   fuzz/run_smoke.sh BUILD_DIR SECONDS
set -euo pipefail
if [ $# -ne 2 ]; then
  echo "usage: $0 BUILD_DIR SECONDS" >&2
  exit 2
fi
build=$1
total=$2
here=$(cd "$(dirname "$0")" && pwd)
targets=("$build"/fuzz/*_fuzz)
if [ ! -x "${targets[0]}" ]; then
  echo "no fuzz targets in $build/fuzz" >&2
  exit 1
fi
each=$(( total / ${#targets[@]} ))
[ "$each" -ge 1 ] || each=1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for target in "${targets[@]}"; do
  name=$(basename "$target")
  mkdir -p "$scratch/$name"
  echo "== $name for ${each}s =="
  "$target" -max_total_time="$each" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$scratch/" "$scratch/$name" "$here/corpus/$name" 2>"$scratch/$name.log" || {
      tail -n 60 "$scratch/$name.log"
      for artifact in "$scratch"/crash-* "$scratch"/leak-* "$scratch"/timeout-* "$scratch"/oom-*; do
        [ -e "$artifact" ] && { echo "input: $artifact"; od -A d -t x1 "$artifact" | head -20; }
      done
      echo "FAILED: $name"
      exit 1
    }
  grep -E "stat::number_of_executed_units|Done [0-9]+ runs" "$scratch/$name.log" | tail -n 2
done
echo "fuzz smoke passed"
