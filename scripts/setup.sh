#!/usr/bin/env bash
# One-step set-up on a fresh Debian 12 machine: installs what is missing,
# builds the library and the tool, and runs the example script into an
# SQLite database (the embedded default), then lists it.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build
examples/run_example.sh build
