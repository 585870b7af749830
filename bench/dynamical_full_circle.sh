#!/bin/sh
# The time of the full-circle dynamical psi-scan of Si 2 2 2 at Cu K-alpha
# (examples/si222_cu.deck with psi from -180 to 180 degrees), every event
# refined until its profile is resolved, on TALVO_THREADS threads (default 2).
#
#   bench/dynamical_full_circle.sh [TALVO-BINARY]     prints the time and the points
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
talvo=${1:-$here/build/talvo}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
sed 's/^-30\. 30\. 20\./-180. 180. 20./' "$here/examples/si222_cu.deck" > "$dir/si222_cu.deck"
cd "$dir"
start=$(date +%s%N)
TALVO_THREADS=${TALVO_THREADS:-2} "$talvo" --dynamical -q si222_cu.deck
end=$(date +%s%N)
points=$(($(wc -l < si222_cu.dynamical.csv) - 1))
multi=$(awk -F, 'NR > 1 && $7 > 2' si222_cu.dynamical.csv | wc -l)
echo "full circle: $(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.1f", (b - a) / 1e9 }') s on ${TALVO_THREADS:-2} threads; $points points, $multi with more than two beams"
