#!/bin/sh
# talvo-sweep plan of the manual's GaAs 2 0 0 example over 10.30 to 10.40 keV
# at 1001 energies against separate talvo runs of the same example (the
# decks a sweep writes: f' and f'' of each energy): the wall times and the
# CPU times (user + system) of the plan and of 10 single runs, measured back
# to back REPEATS times (the medians are printed), and of 100 single runs,
# measured once after them (not with HUNDRED=0).  Not a test: the figures
# depend on the machine and its load.
# Usage: [HUNDRED=0] bench/plan_vs_runs.sh [BUILD_DIR] [REPEATS]   (default build, 3)
set -eu
build=$(cd "${1:-build}" && pwd)
repeats=${2:-3}
hundred=${HUNDRED:-1}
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

# The decks of the single runs, prepared for Slurm and not submitted: 10 and
# 100 energies spread over the range.
for runs in 10 100; do
  "$build/talvo-sweep" run "$deck" --out "$work/sweep$runs" \
      --energy "10.30:10.40:$(echo "scale=10; 0.1 / ($runs - 1)" | bc)" \
      --drumin deck --engine slurm >/dev/null
done
mkdir -p "$work/out"

# measure NAME COMMAND...: appends "wall cpu" of the command to $work/NAME.
measure() {
  name=$1
  shift
  cpu
  cpu0=$cpu_now
  start=$(date +%s.%N)
  "$@"
  wall=$(echo "$(date +%s.%N) - $start" | bc)
  cpu
  echo "$wall $(echo "$cpu_now - $cpu0" | bc)" >>"$work/times_$name"
}

plan() {
  "$build/talvo-sweep" plan "$deck" --energy 10.30:10.40:0.0001 --out "$work/plan" >/dev/null
}

singles() {
  for d in "$work/sweep$1"/points/p*.deck; do
    (cd "$work/sweep$1" && "$build/talvo" --quiet --csv -o "$work/out" "$d" >/dev/null)
  done
}

i=0
while [ "$i" -lt "$repeats" ]; do
  measure plan plan
  measure runs10 singles 10
  i=$((i + 1))
done
if [ "$hundred" != 0 ]; then measure runs100 singles 100; fi

# median FILE COLUMN
median() {
  sort -n -k"$2" "$1" | awk -v c="$2" '{ v[NR] = $c } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

echo "medians of $repeats back-to-back repeats (wall, CPU = user + system):"
printf '  plan, 1001 energies:     %7.2f s wall  %7.2f s CPU\n' "$(median "$work/times_plan" 1)" "$(median "$work/times_plan" 2)"
printf '  10 single talvo runs:    %7.2f s wall  %7.2f s CPU\n' "$(median "$work/times_runs10" 1)" "$(median "$work/times_runs10" 2)"
plan_wall=$(median "$work/times_plan" 1)
runs_wall=$(median "$work/times_runs10" 1)
printf '  plan / 10 single runs:   %7.2f (wall)\n' "$(echo "scale=4; $plan_wall / $runs_wall" | bc)"
echo "each repeat (plan, 10 runs; wall CPU):"
paste -d" " "$work/times_plan" "$work/times_runs10" | sed 's/^/  /'
if [ "$hundred" != 0 ]; then
  printf '  100 single talvo runs (once): %.2f s wall  %.2f s CPU\n' $(cat "$work/times_runs100")
fi
