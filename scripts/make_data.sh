#!/usr/bin/env bash
# Generates the binary files of the data tree (the levels' heightfields and
# the simple models) into data/, where both programs read them, by building
# the generated_data target of the build folder $1 (default: build). The
# tools and their arguments live in tools/generate/*.cmake only; a file whose
# tool has not changed is not written again. Fails when the folder is not a
# configured build folder or a tool fails.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
if [ ! -f "$BUILD/CMakeCache.txt" ]; then
  echo "make_data.sh: $BUILD is not a configured build folder; run cmake -S . -B $BUILD first" >&2
  exit 1
fi
cmake --build "$BUILD" --target generated_data
