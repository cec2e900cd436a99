#!/usr/bin/env bash
# Builds the fuzz targets (fuzz/) with clang's libFuzzer under AddressSanitizer
# and UndefinedBehaviorSanitizer in build-fuzz, writes each target's seeds
# (made by the project's own writers) into its corpus, and runs the targets.
#
#   scripts/fuzz.sh [--runs N] [--max-time SECONDS] [--jobs J] [--build-only] [target...]
#
# Defaults: every target, 1000000 runs each, at most 1800 s each, 3 targets at
# a time. The corpora grow in build-fuzz/corpus/<target>; findings (crash,
# leak, timeout, out-of-memory inputs) land in build-fuzz/findings/<target>/
# and the fuzzer's output in build-fuzz/logs/<target>.log. A finding becomes a
# reproducer by copying it to fuzz/reproducers/<target>/, which the test
# fuzz_<target> of the normal build then replays on every run.
set -euo pipefail
cd "$(dirname "$0")/.."

RUNS=1000000
MAX_TIME=1800
JOBS=3
BUILD_ONLY=0
TARGETS=()
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) RUNS=$2; shift 2 ;;
    --max-time) MAX_TIME=$2; shift 2 ;;
    --jobs) JOBS=$2; shift 2 ;;
    --build-only) BUILD_ONLY=1; shift ;;
    -h|--help) sed -n '2,14p' "$0"; exit 0 ;;
    *) TARGETS+=("$1"); shift ;;
  esac
done

if [ ${#TARGETS[@]} -eq 0 ]; then
  # The lists the fuzz folder's CMakeLists names (the client's targets last).
  mapfile -t TARGETS < <(sed -n '/^set(OMBREL_FUZZ_\(CLIENT_\)\{0,1\}TARGETS/,/)/p' fuzz/CMakeLists.txt |
    sed '/^set(/d;s/[ )]//g' | grep -v '^$')
fi

export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
BUILD=${OMBREL_FUZZ_BUILD_DIR:-build-fuzz}
# Absolute: the targets work in a temporary folder of their own.
mkdir -p "$BUILD"
BUILD=$(cd "$BUILD" && pwd)
# The whole tree gets the fuzzer's coverage instrumentation; only the
# targets link its main. The client's libraries are configured for the
# client's targets and only built when one of those is asked for.
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link \
  -DOMBREL_SANITIZE=ON -DOMBREL_TESTS=OFF -DOMBREL_BENCHMARKS=OFF -DOMBREL_CLIENT=ON -DOMBREL_FUZZ=ON >/dev/null
build_targets=()
for t in "${TARGETS[@]}"; do build_targets+=("fuzz_$t" "fuzz_${t}_replay"); done
cmake --build "$BUILD" -j "${OMBREL_FUZZ_BUILD_JOBS:-4}" --target "${build_targets[@]}"
[ "$BUILD_ONLY" = 1 ] && exit 0

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/scripts/lsan.supp:print_suppressions=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export ALSOFT_DRIVERS=${ALSOFT_DRIVERS:-null}

run_one() {
  local t=$1
  local corpus="$BUILD/corpus/$t" findings="$BUILD/findings/$t/" log="$BUILD/logs/$t.log"
  mkdir -p "$corpus" "$findings" "$BUILD/logs"
  "$BUILD/fuzz/fuzz_${t}_replay" --write-seeds "$corpus" >/dev/null
  if [ -d "fuzz/reproducers/$t" ]; then cp -n "fuzz/reproducers/$t"/* "$corpus"/ 2>/dev/null || true; fi
  rm -f "$findings"*
  local status=0
  "$BUILD/fuzz/fuzz_$t" "$corpus" -runs="$RUNS" -max_total_time="$MAX_TIME" -timeout=25 -rss_limit_mb=2048 \
    -close_fd_mask=1 -print_final_stats=1 -artifact_prefix="$findings" >"$log" 2>&1 || status=$?
  local runs seconds
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  seconds=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -1)
  if [ "$status" = 0 ]; then
    printf '%-24s %10s runs %6s s  no finding\n' "$t" "${runs:-?}" "${seconds:-?}"
  else
    printf '%-24s %10s runs %6s s  FINDING (exit %s), see %s\n' "$t" "${runs:-?}" "${seconds:-?}" "$status" "$log"
  fi
}

failed=0
running=0
summary=$(mktemp)
for t in "${TARGETS[@]}"; do
  (run_one "$t" >>"$summary") &
  running=$((running + 1))
  if [ "$running" -ge "$JOBS" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait
sort "$summary"
grep -q FINDING "$summary" && failed=1
rm -f "$summary"
exit "$failed"
