#!/bin/sh
# talvo-sweep plan of the manual's GaAs 2 0 0 example over 10.30 to 10.40 keV
# at 1001 energies against separate talvo runs of the same decks: the wall
# times side by side (not a test; the figures depend on the machine and its
# load).  Usage: bench/plan_vs_runs.sh [BUILD_DIR] [RUNS]   (default build, 100)
set -eu
build=$(cd "${1:-build}" && pwd)
runs=${2:-100}
here=$(cd "$(dirname "$0")/.." && pwd)
deck="$here/examples/gaas200_sync.deck"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM

start=$(date +%s.%N)
"$build/talvo-sweep" plan "$deck" --energy 10.30:10.40:0.0001 --out "$work/plan" >/dev/null
plan=$(echo "$(date +%s.%N) - $start" | bc)

# The decks of the single runs: those a sweep writes (f' and f'' of each energy),
# prepared for Slurm and not submitted.
"$build/talvo-sweep" run "$deck" --out "$work/sweep" --energy "10.30:10.40:$(echo "scale=10; 0.1 / ($runs - 1)" | bc)" \
    --drumin deck --engine slurm >/dev/null
mkdir -p "$work/out"
start=$(date +%s.%N)
for d in "$work"/sweep/points/p*.deck; do
  (cd "$work/sweep" && "$build/talvo" --quiet --csv -o "$work/out" "$d" >/dev/null)
done
single=$(echo "$(date +%s.%N) - $start" | bc)

echo "plan, 1001 energies:        $plan s"
echo "$runs single talvo runs:      $single s"
echo "10 single runs (scaled):    $(echo "scale=2; $single * 10 / $runs" | bc) s"
