#!/usr/bin/env bash
# Makes sure the generated binary files of the data tree exist: the build
# writes them (tools/CMakeLists.txt), and this script runs the same tools from
# the build folder $1 for any that are missing. Existing files are left alone.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
TOOLS="$BUILD/tools"

# The tools of a sanitizer build must not fail on leak reports at exit.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}

need_tool() {
  if [ ! -x "$TOOLS/$1" ]; then
    echo "generate_data.sh: $TOOLS/$1 is not built; build the project first" >&2
    exit 1
  fi
}

terrain=data/levels/training_ground/terrain.hm
if [ ! -f "$terrain" ]; then
  need_tool make_terrain
  "$TOOLS/make_terrain" "$terrain" 257 2.0
fi

for model in box sphere block; do
  if [ ! -f "data/models/$model.ovm" ]; then
    need_tool make_models
    "$TOOLS/make_models" data/models
    break
  fi
done
