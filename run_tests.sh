#!/usr/bin/env bash
# Builds the program and its tests three times: plainly and with
# AddressSanitizer and UndefinedBehaviorSanitizer (every test in both), and
# with ThreadSanitizer (the tests of the threads: the pool, the event
# search, whole runs and the example decks, on two threads).
set -euo pipefail
cd "$(dirname "$0")"
jobs=$(nproc 2>/dev/null || echo 2)

# What the build and the tests need, where it is missing.
scripts/install-packages.sh --tests

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALVO_WERROR=ON
cmake --build build -j"$jobs"
(cd build && ctest --output-on-failure -j"$jobs")

cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DTALVO_SANITIZE=ON -DTALVO_WERROR=ON
cmake --build build-sanitize -j"$jobs"
(cd build-sanitize && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --output-on-failure -j"$jobs")

cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALVO_TSAN=ON -DTALVO_WERROR=ON
cmake --build build-tsan -j"$jobs"
(cd build-tsan && TALVO_THREADS=2 TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ctest --output-on-failure -j"$jobs" \
  -R 'ThreadPool|ThreadCount|Progress|ParallelSearch|EventSearch|SimulationRun|Examples/')
