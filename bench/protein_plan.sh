#!/bin/sh
# A plan at protein scale: the generated orthorhombic cell of bench/ortho_cu.deck
# (60 x 70 x 80 Angstrom, P 21 21 21, 2000 atoms in the cell), its sulphur
# made selenium and the tube a monochromated line, across the Se K edge
# (12.658 keV) at 101 energies.  Prints the wall time and the peak resident
# memory of one talvo run of the cell, of the plan in one process (its
# energies one at a time, all threads on each), of the plan on the local
# engine (GNU parallel, JOBS tasks of THREADS / JOBS threads; the peak is
# that of its largest process, a task) and of the plan as a Slurm job array
# (with the peak memory of one of its tasks, run again by hand), and checks
# that the plans wrote the same tables.  The array needs a Slurm (SLURM=0
# leaves it out; scripts/slurm-local.sh starts the single-node one of the
# tests, whose node has 2 CPUs: two tasks of one thread at a time).  Not a
# test: the figures depend on the machine and its load.
# Usage: [THREADS=4] [JOBS=2] [CHUNK=17] [SLURM=1] bench/protein_plan.sh [BUILD_DIR]
set -eu
build=$(cd "${1:-build}" && pwd)
threads=${THREADS:-4}
jobs=${JOBS:-2}
chunk=${CHUNK:-17}
here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
deck="$work/protein_se.deck"
sed -e '2s|.*|protein_se.ps|' -e '4s|.*|1 0.98 5.4309 1 1 1 59.|' -e '6s|.*|-1. 1. 100. 1 0.5 0.|' \
    -e 's/^S           0.        0.1/Se          0.        0.1/' "$here/bench/ortho_cu.deck" >"$deck"
energies=12.608:12.708:0.001

# measure NAME CMD...: the wall time and peak memory of CMD
measure() {
  name=$1
  shift
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" >"$work/out" 2>&1 || { cat "$work/out"; exit 1; }
  read -r wall kb <"$work/time"
  printf '%-52s %8.1f s %8.0f MB\n' "$name" "$wall" "$(echo "$kb / 1024" | bc -l)"
}

# same_tables DIR: the tables of the plan in DIR are those of the plan in one process
same_tables() {
  for f in events.csv primary.csv dispersion.csv map.csv windows.csv best_windows.csv warnings.txt stamp.csv map.ps; do
    cmp "$work/local/$f" "$1/$f"
  done
}

cd "$work"
measure "one talvo run ($threads threads)" env TALVO_THREADS="$threads" "$build/talvo" "$deck"
measure "plan of 101 energies, one process ($threads threads)" \
    env TALVO_THREADS="$threads" "$build/talvo-sweep" plan "$deck" --energy "$energies" --out "$work/local"
each=$((threads / jobs > 0 ? threads / jobs : 1))
measure "plan on GNU parallel ($jobs tasks of $each threads)" env TALVO_THREADS="$each" \
    "$build/talvo-sweep" plan "$deck" --energy "$energies" --out "$work/parallel" --engine local --jobs "$jobs"
same_tables "$work/parallel"
echo "the tables of the plan on GNU parallel are those of the plan in one process"
if [ "${SLURM:-1}" = 1 ]; then
  measure "plan as a Slurm job array (--chunk $chunk, 1 thread)" env TALVO_THREADS=1 "$build/talvo-sweep" plan \
      "$deck" --energy "$energies" --out "$work/slurm" --engine slurm --chunk "$chunk" --submit --wait
  same_tables "$work/slurm"
  echo "the tables of the array are those of the plan in one process"
  # The merge removed the parts: task 0 again, by hand, for its memory.
  measure "one task of the array again (1 thread)" env TALVO_THREADS=1 "$build/talvo-sweep" plan-part "$work/slurm" 0
fi
