#!/bin/sh
# talvo-sweep plan of the manual's GaAs 2 0 0 example over 10.30 to 10.40 keV
# at 1001 energies against separate talvo runs of the same decks: the wall
# times and the CPU times (user + system) side by side (not a test; the
# figures depend on the machine and its load).  Usage: bench/plan_vs_runs.sh [BUILD_DIR] [RUNS]   (default build, 100)
set -eu
build=$(cd "${1:-build}" && pwd)
runs=${2:-100}
here=$(cd "$(dirname "$0")/.." && pwd)
deck="$here/examples/gaas200_sync.deck"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM

# cpu_now: the CPU seconds of the finished child processes so far (the
# shell's own `times`, run in this shell: a subshell has no children of ours).
cpu() {
  times >"$work/times"
  cpu_now=$(awk 'NR == 2 { split($1, u, "m"); split($2, s, "m"); printf "%.2f\n", u[1] * 60 + u[2] + s[1] * 60 + s[2] }' \
      "$work/times")
}

cpu
cpu0=$cpu_now
start=$(date +%s.%N)
"$build/talvo-sweep" plan "$deck" --energy 10.30:10.40:0.0001 --out "$work/plan" >/dev/null
plan=$(echo "$(date +%s.%N) - $start" | bc)
cpu
cpu1=$cpu_now
plan_cpu=$(echo "$cpu1 - $cpu0" | bc)

# The decks of the single runs: those a sweep writes (f' and f'' of each energy),
# prepared for Slurm and not submitted.
"$build/talvo-sweep" run "$deck" --out "$work/sweep" --energy "10.30:10.40:$(echo "scale=10; 0.1 / ($runs - 1)" | bc)" \
    --drumin deck --engine slurm >/dev/null
mkdir -p "$work/out"
cpu
cpu0=$cpu_now
start=$(date +%s.%N)
for d in "$work"/sweep/points/p*.deck; do
  (cd "$work/sweep" && "$build/talvo" --quiet --csv -o "$work/out" "$d" >/dev/null)
done
single=$(echo "$(date +%s.%N) - $start" | bc)
cpu
cpu1=$cpu_now
single_cpu=$(echo "$cpu1 - $cpu0" | bc)

echo "plan, 1001 energies:        $plan s ($plan_cpu s of CPU)"
echo "$runs single talvo runs:      $single s ($single_cpu s of CPU)"
echo "10 single runs (scaled):    $(echo "scale=2; $single * 10 / $runs" | bc) s ($(echo "scale=2; $single_cpu * 10 / $runs" | bc) s of CPU)"
