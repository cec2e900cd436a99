#!/usr/bin/env bash
# Sets up, builds, generates the data tree and starts the game client.
# Extra arguments go to the client.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

# Let ccache share objects between clones in different folders.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}

BUILD=${OMBREL_BUILD_DIR:-build}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOMBREL_TESTS=OFF
cmake --build "$BUILD"
bash scripts/make_data.sh "$BUILD"

if [ -x "$BUILD/game/ombrel" ]; then
  exec "$BUILD/game/ombrel" "$@"
fi
echo "The client is not built yet. What there is to run:"
for f in "$BUILD"/dedicated/ombreld "$BUILD"/tools/*; do
  [ -f "$f" ] && [ -x "$f" ] && echo "  $f"
done
exit 0
