#!/usr/bin/env bash
# Sets up, builds, generates the data tree and starts the game client (the
# dedicated server while the client is not built). Extra arguments go to the
# program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

# Let ccache share objects between clones in different folders.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}

BUILD=${OMBREL_BUILD_DIR:-build}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOMBREL_TESTS=OFF
cmake --build "$BUILD"
# The data the build wrote, made sure of on its own: a failed tool stops here.
bash scripts/make_data.sh "$BUILD"

if [ -x "$BUILD/game/ombrel" ]; then
  exec "$BUILD/game/ombrel" "$@"
fi
if [ -x "$BUILD/dedicated/ombreld" ]; then
  echo "The client is not built yet; starting the dedicated server (type quit or press Ctrl+C to stop)."
  exec "$BUILD/dedicated/ombreld" "$@"
fi
echo "Nothing to run yet."
exit 1
