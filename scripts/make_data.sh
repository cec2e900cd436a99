#!/usr/bin/env bash
# Generates the binary files of the data tree (terrains, models, waypoints,
# textures, sounds) with the project's own tools from the build folder $1.
# Files that already exist are left alone.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
if [ -x scripts/generate_data.sh ]; then
  bash scripts/generate_data.sh "$BUILD"
fi
