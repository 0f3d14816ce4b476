#!/usr/bin/env bash
# Builds everything and runs every test: unit tests and program tests
# against the virtual adapter.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake --preset linux
cmake --build --preset linux
ctest --preset linux
