#!/usr/bin/env bash
# Times whole runs of the benchmark decks and prints, per phase, the time and
# the work done (index triples, events, structure factors, profile points).
# Run from anywhere; builds the runner in build/ first.  Listings are
# discarded; plot and profile files land in bench/.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
cmake --build build -j2 --target talvo_bench > /dev/null
decks=("$@")
if [ ${#decks[@]} -eq 0 ]; then
  decks=(bench/si222_cu_fine.deck bench/cubic25_mo.deck bench/ortho_cu.deck)
fi
for deck in "${decks[@]}"; do
  echo "== $deck"
  start=$(date +%s.%N)
  build/talvo_bench -q < "$deck"
  end=$(date +%s.%N)
  printf '%-34s %10.3f s\n' "wall time of the whole run" "$(echo "$end - $start" | bc)"
done
