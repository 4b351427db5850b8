#!/usr/bin/env bash
# The whole test suite: installs what is missing, then builds and runs every
# test twice (a normal build, then one under AddressSanitizer and
# UndefinedBehaviorSanitizer, where any report fails), and runs each fuzz
# target briefly. Exits non-zero on the first failure.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
jobs=$(nproc)

# One throwaway PostgreSQL server for both builds' tests, removed however
# the run ends (TAVRIN_POSTGRESQL_URI names an existing server instead).
eval "$(scripts/pg-test-server.sh start)"
trap 'scripts/pg-test-server.sh stop "$TAVRIN_PG_TEST_DIR"' EXIT
trap 'exit 130' INT TERM HUP

echo "== build and test =="
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVRIN_BUILD_BENCH=ON >/dev/null
cmake --build build -j "$jobs"
# A test that fails is run once more and counts as failed only when it
# fails again: the server tests share one server, where one test's held
# commits or lock waits can, rarely, slow another past what it expects.
# A failure that repeats still fails the run, and every first failure is
# printed.
ctest --test-dir build --output-on-failure -j "$jobs" --repeat until-pass:2

echo "== AddressSanitizer and UndefinedBehaviorSanitizer =="
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTAVRIN_SANITIZE=ON >/dev/null
cmake --build build-asan -j "$jobs"
ctest --test-dir build-asan --output-on-failure -j "$jobs" --repeat until-pass:2

echo "== fuzz smoke =="
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTAVRIN_BUILD_TESTS=OFF -DTAVRIN_BUILD_FUZZ=ON >/dev/null
cmake --build build-fuzz -j "$jobs"
fuzz/run_smoke.sh build-fuzz 60
