# The environment every test runs in, whoever runs it: sourced by
# scripts/test.sh and scripts/run_whole.sh from the tree's top folder.
export ALSOFT_DRIVERS=null
export SDL_VIDEODRIVER=x11
# The leak suppressions (scripts/lsan.supp) are built into the test programs.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/scripts/lsan.supp:print_suppressions=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# Mesa's software rasterizer draws on the calling thread alone: the tests run
# side by side on every core already, where its worker threads would only
# compete with them.
export LP_NUM_THREADS=${LP_NUM_THREADS:-0}
# Each test also runs without Mesa's shader cache on disk, set with the
# tests themselves (cmake/OmbrelHelpers.cmake), whoever runs them.
