#!/usr/bin/env bash
# Installs every Debian package the project builds, tests and runs with.
# Quick when everything is already there: apt is only called for what is missing.
set -euo pipefail

PACKAGES=(
  # toolchain and test tools
  build-essential cmake ninja-build ccache pkg-config git lld
  libgtest-dev libgmock-dev libbenchmark-dev xvfb xauth vorbis-tools
  clang-format-14
  # runtime services, parameters, data formats
  libtinyxml-dev libpcre3-dev libboost-filesystem-dev libloki-dev zlib1g-dev
  # physics
  libode-dev
  # network
  libenet-dev libsodium-dev
  # client: scene graph, GUI, window, sound, debug drawing, intro movie
  libopenscenegraph-dev libcegui-mk2-dev libcegui-mk2-data libglew-dev
  libsdl1.2-dev libopenal-dev libalut-dev libvorbis-dev libogg-dev
  freeglut3-dev libglu1-mesa-dev
  libavcodec-dev libavformat-dev libavutil-dev libswscale-dev
  fonts-dejavu-core fonts-freefont-ttf
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
  echo "setup: all packages present"
fi
