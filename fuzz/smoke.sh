#!/usr/bin/env bash
# A short fuzz run of every target (a fixed number of inputs from a fixed
# seed, so that the smoke is the same on every machine; a slow input under
# the fuzzing instrumentation is not a failure), seeded from
# fuzz/corpus/.  Skips with a message where clang++-14 or libFuzzer is
# missing.  Longer runs by hand:
#   build-fuzz/fuzz/fuzz_deck -timeout=10 -rss_limit_mb=2560 -max_len=4096 \
#     -dict=fuzz/deck.dict CORPUS_DIR fuzz/corpus/deck
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${FUZZ_RUNS:-600}
cxx=clang++-14

if ! command -v "$cxx" >/dev/null; then
  echo "fuzz smoke skipped: $cxx not found"
  exit 0
fi
probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n' \
  > "$probe/probe.cpp"
if ! "$cxx" -fsanitize=fuzzer,address,undefined "$probe/probe.cpp" -o "$probe/probe" 2>/dev/null; then
  echo "fuzz smoke skipped: $cxx cannot link libFuzzer (libclang-rt-14-dev missing?)"
  exit 0
fi

launcher=""
command -v ccache >/dev/null && launcher=ccache
cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTALVO_FUZZ=ON -DTALVO_TESTS=OFF -DTALVO_PYTHON=OFF -DTALVO_WERROR=ON -DCMAKE_CXX_COMPILER_LAUNCHER="$launcher" >/dev/null
cmake --build build-fuzz -j2 --target fuzz_records fuzz_deck fuzz_scans fuzz_talvo_deck \
  fuzz_talvo_deck_options fuzz_sweep

failed=0
for target in records deck scans talvo_deck talvo_deck_options sweep; do
  work="$probe/$target"
  mkdir -p "$work/corpus" "$work/artifacts"
  dict=()
  [ -f "fuzz/$target.dict" ] && dict=(-dict="fuzz/$target.dict")
  echo "fuzz smoke: fuzz_$target, ${runs} inputs"
  if ! build-fuzz/fuzz/fuzz_"$target" -seed=1 -runs="$runs" -timeout=300 -rss_limit_mb=2560 \
       -max_len=4096 -print_final_stats=1 -artifact_prefix="$work/artifacts/" "${dict[@]}" \
       "$work/corpus" "fuzz/corpus/$target" >"$work/log" 2>&1; then
    tail -n 60 "$work/log"
    for a in "$work"/artifacts/*; do
      [ -e "$a" ] || continue
      echo "--- input that failed ($a), base64:"
      base64 "$a"
    done
    failed=1
  else
    grep -E '^(Done|stat::number_of_executed_units|stat::new_units_added)' "$work/log" || true
  fi
done
if [ "$failed" -ne 0 ]; then
  echo "fuzz smoke: FAILED"
  exit 1
fi
echo "fuzz smoke: passed"
