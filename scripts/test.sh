#!/usr/bin/env bash
# Sets up, builds and runs every test headless (GL under Xvfb, sound on
# OpenAL's null device).
#   scripts/test.sh [--plain] [ctest arguments...]
# By default the build has AddressSanitizer and UndefinedBehaviorSanitizer
# and one test executable per tests folder (build-test). With --plain it has
# no sanitizers and one test executable per test file, as a developer's
# default build does (build-plain). OMBREL_TEST_BUILD_DIR names another folder.
set -euo pipefail
cd "$(dirname "$0")/.."

PLAIN=0
if [ "${1:-}" = "--plain" ]; then
  PLAIN=1
  shift
fi

bash scripts/setup.sh

# Let ccache share objects between clones in different folders.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}

if [ "$PLAIN" = 1 ]; then
  BUILD=${OMBREL_TEST_BUILD_DIR:-build-plain}
  SANITIZE=OFF
  FOLD=OFF
else
  BUILD=${OMBREL_TEST_BUILD_DIR:-build-test}
  SANITIZE=ON
  FOLD=ON
fi

# A full disk shows only as a linker dying halfway through the build: say so
# first. The sanitizer build takes about 7 GB, most of it in its test programs.
NEEDED_MB=7000
free_mb=$(df -Pm . | awk 'NR == 2 { print $4 }')
if [ -n "$free_mb" ] && [ "$free_mb" -lt "$NEEDED_MB" ] && [ ! -d "$BUILD" ]; then
  echo "test.sh: warning: only ${free_mb} MB free on $(df -P . | awk 'NR == 2 { print $6 }');" \
    "the test build needs about ${NEEDED_MB} MB." >&2
fi

cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DOMBREL_SANITIZE=$SANITIZE -DOMBREL_TESTS=ON -DOMBREL_BENCHMARKS=OFF -DOMBREL_FOLD_TESTS=$FOLD
cmake --build "$BUILD"

source scripts/test_env.sh

cd "$BUILD"
# -noreset: Xvfb would otherwise reset when its last client leaves and refuse
# the next window for a moment, which parallel GL tests run into.
run_ctest() {
  xvfb-run -a -s "-screen 0 1024x768x24 -noreset" ctest --output-on-failure --no-tests=error "$@"
}

status=0
run_ctest -j "$(nproc)" "$@" || status=$?
[ "$status" = 0 ] && exit 0

# A whole-program test (client and server with a real window, label
# whole_program) can miss its deadline when the machine is loaded far beyond
# its cores (BotMatchTest's match did not end within its time at a load of 30
# on 8 cores): those alone run once more, and fail only when they fail again.
# Any other failure fails at once, so that a fault that shows only now and
# then is not hidden by a lucky second run.
failed_log=Testing/Temporary/LastTestsFailed.log
[ -s "$failed_log" ] || exit "$status"
declare -A whole=()
for number in $(ctest -N -L whole_program "$@" | sed -n 's/^ *Test *#\([0-9]*\):.*/\1/p'); do
  whole[$number]=1
done
rerun=()
others=0
while IFS=: read -r number name; do
  if [ -n "${whole[$number]:-}" ]; then
    rerun+=("$number")
  else
    others=$((others + 1))
    echo "test.sh: failed, not rerun: $name"
  fi
done < "$failed_log"
if [ "$others" -gt 0 ] || [ ${#rerun[@]} = 0 ]; then
  exit "$status"
fi
list=$(IFS=,; echo "${rerun[*]}")
echo "test.sh: running the failed whole-program tests once more: $list"
run_ctest -I "0,0,0,$list"
