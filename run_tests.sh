#!/usr/bin/env bash
# Builds the program and its tests four times, each in a build folder of its
# own (the README's build/ is never touched), with warnings as errors:
#
#   build-tests          RelWithDebInfo, every test (the Python module's and the HTML page's
#                        in headless Chromium among them)
#   build-tests-asan     Debug with AddressSanitizer and UndefinedBehaviorSanitizer, every test
#   build-tests-tsan     RelWithDebInfo with ThreadSanitizer: the tests of the threads (the pool,
#                        the event search, whole runs and the example decks) on two threads
#   build-tests-release  Release (-O3): every target, and the whole runs, the example decks,
#                        the vector sums (structure factors, profiles), the Python module and
#                        the HTML page
#
# Each folder is configured with every option of the project given on the
# command line, so that nothing cached by an earlier configuration decides
# what is built.  A leg fails when a test fails or when it runs no test; the
# number of tests each leg ran is printed at the end.  Ninja and ccache are
# used when they are installed (scripts/install-packages.sh --tests installs
# them).
#
#   TALVO_TEST_LEGS="plain asan tsan release"   the legs to run (default: all four)
#   TALVO_TEST_JOBS=n                            parallel compile jobs and test runs
#                                                (default: the number of cores)
set -euo pipefail
cd "$(dirname "$0")"
jobs=${TALVO_TEST_JOBS:-$(nproc 2>/dev/null || echo 2)}
legs=${TALVO_TEST_LEGS:-plain asan tsan release}

# What the build and the tests need, where it is missing.
scripts/install-packages.sh --tests

launcher=""
if command -v ccache >/dev/null; then
  launcher=ccache
  # Paths below the clone are hashed relative to it, so that another clone
  # of the same sources (CI's) finds the objects already compiled.
  export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}" CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-true}"
fi

# The generator of a folder cannot change once configured: keep the one it
# has, otherwise Ninja where installed.
generator_of() {
  local cache="$1/CMakeCache.txt" g=""
  [ -f "$cache" ] && g=$(sed -n 's/^CMAKE_GENERATOR:INTERNAL=//p' "$cache")
  if [ -z "$g" ]; then
    if command -v ninja >/dev/null; then g=Ninja; else g="Unix Makefiles"; fi
  fi
  printf '%s' "$g"
}

# configure DIR BUILD_TYPE SANITIZE TSAN PYTHON (the Python module: not under the sanitizers,
# where an extension module would need their runtime preloaded into python3)
configure() {
  cmake -S . -B "$1" -G "$(generator_of "$1")" \
    -DCMAKE_BUILD_TYPE="$2" -DTALVO_TESTS=ON -DTALVO_WERROR=ON \
    -DTALVO_SANITIZE="$3" -DTALVO_TSAN="$4" -DTALVO_FUZZ=OFF -DTALVO_PYTHON="$5" \
    -DCMAKE_CXX_COMPILER_LAUNCHER="$launcher" >/dev/null
}

summary=()
leg_name=""   # the leg being built or run
leg_done=""   # its result is in the summary
finish() {
  local status=$?
  if [ "$status" -ne 0 ] && [ -n "$leg_name" ] && [ -z "$leg_done" ]; then
    summary+=("$leg_name: FAILED to configure or build")
  fi
  echo
  echo "run_tests.sh:"
  local line
  for line in "${summary[@]}"; do echo "  $line"; done
}
trap finish EXIT

# run_leg NAME DIR [ctest options...]: the tests of the folder DIR (the
# environment of the leg set by the caller); fails when a test fails or when
# none ran.
run_leg() {
  local name=$1 dir=$2 log status ran
  shift 2
  leg_done=yes
  log="$dir/ctest-summary.log"
  local start=$SECONDS
  set +e
  (cd "$dir" && ctest --no-tests=error --output-on-failure -j"$jobs" "$@") 2>&1 | tee "$log"
  status=${PIPESTATUS[0]}
  set -e
  ran=$(sed -n 's/^.*tests passed, [0-9]* tests\{0,1\} failed out of \([0-9]*\)$/\1/p' "$log" | tail -n 1)
  local took=$(( (SECONDS - start) / 60 ))m$(( (SECONDS - start) % 60 ))s
  if [ "$status" -ne 0 ]; then
    summary+=("$name: FAILED (${ran:-no} tests run, $took; see the output above)")
    exit 1
  fi
  if [ -z "$ran" ] || [ "$ran" -eq 0 ]; then
    summary+=("$name: FAILED: no test ran")
    exit 1
  fi
  summary+=("$name: $ran tests passed ($took)")
}

for leg in $legs; do
  leg_name=$leg leg_done=""
  case "$leg" in
    plain)
      configure build-tests RelWithDebInfo OFF OFF ON
      cmake --build build-tests -j"$jobs"
      run_leg "plain (build-tests)" build-tests
      ;;
    asan)
      configure build-tests-asan Debug ON OFF OFF
      cmake --build build-tests-asan -j"$jobs"
      ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
        run_leg "AddressSanitizer+UndefinedBehaviorSanitizer (build-tests-asan)" build-tests-asan
      ;;
    tsan)
      configure build-tests-tsan RelWithDebInfo OFF ON OFF
      cmake --build build-tests-tsan -j"$jobs"
      TALVO_THREADS=2 TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
        run_leg "ThreadSanitizer (build-tests-tsan)" build-tests-tsan \
        -R 'ThreadPool|ThreadCount|Progress|ParallelSearch|EventSearch|SimulationRun|TwoThreads|Examples/'
      ;;
    release)
      # Every target (benchmarks included) at -O3, where g++ warns of more.
      configure build-tests-release Release OFF OFF ON
      cmake --build build-tests-release -j"$jobs" --target all talvo_bench talvo_sf_rate talvo_threshold_rate talvo_dynamical_rate
      run_leg "Release (build-tests-release)" build-tests-release \
        -R 'SimulationRun|Examples/|ExampleScan|CsvResults|StructureFactor|ReflectionOrbit|EventProfile|FinalProfile|Python\.|Html'
      ;;
    *)
      echo "run_tests.sh: unknown leg '$leg' in TALVO_TEST_LEGS (plain, asan, tsan, release)" >&2
      exit 2
      ;;
  esac
done
