#!/usr/bin/env bash
# Builds everything and runs every test: a Release build, then the same tests
# under AddressSanitizer and UndefinedBehaviorSanitizer. Each step runs under
# a time limit, and the run ends with a table of the steps' times
# (tools/steps.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/steps.sh
jobs=$(nproc)

step "install packages" 600 bash tools/install-deps.sh

# The tests build the Python package again through pip, from the same
# sources with the same flags: a compiler cache gives it the Release
# build's objects.
if command -v ccache >/dev/null; then
  export CMAKE_CXX_COMPILER_LAUNCHER=ccache CCACHE_DIR="$PWD/build-ccache"
fi

# No test needs more than a few minutes, even under the sanitizers on two
# busy processors; a hung one fails at the limit instead of holding the run.
test_limit=300

step "release: configure" 120 cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
step "release: build" 900 cmake --build build -j "$jobs"
step "release: tests" 480 ctest --test-dir build --output-on-failure -j "$jobs" --timeout "$test_limit"

# -Og compiles about twice as fast as -O2 and still runs the tests briskly;
# -g1 gives the sanitizers' reports their lines.
unset CMAKE_CXX_COMPILER_LAUNCHER
step "sanitizers: configure" 120 cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-Og -g1 -DNDEBUG" -DZELVANI_SANITIZE=ON -DZELVANI_BUILD_BENCH=OFF
step "sanitizers: build" 900 cmake --build build-sanitize -j "$jobs"
# The Release run's times of the same tests let ctest start the longest
# first, so that no long test is left running alone at the end.
mkdir -p build-sanitize/Testing/Temporary
cp -f build/Testing/Temporary/CTestCostData.txt build-sanitize/Testing/Temporary/ 2>/dev/null || true
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  step "sanitizers: tests" 720 ctest --test-dir build-sanitize --output-on-failure -j "$jobs" --timeout "$test_limit"
