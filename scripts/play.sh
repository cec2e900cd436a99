#!/usr/bin/env bash
# Sets up, builds, generates the data tree and starts the game client from the
# top of the tree. Extra arguments go to the program.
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

# SDL 1.2 picks a text-mode driver when it is not told; the game needs X.
export SDL_VIDEODRIVER=${SDL_VIDEODRIVER:-x11}
if [ -x "$BUILD/game/ombrel" ]; then
  exec "$BUILD/game/ombrel" "$@"
fi
if [ -x "$BUILD/dedicated/ombreld" ]; then
  echo "The client is not built (the client packages are missing); starting the dedicated server (type quit or press Ctrl+C to stop)."
  exec "$BUILD/dedicated/ombreld" "$@"
fi
echo "Nothing to run yet."
exit 1
