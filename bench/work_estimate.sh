#!/bin/sh
# The engine's estimate of a run's working memory beside the peak resident
# memory of talvo runs of the same decks on 1, 2 and 4 threads (the decks
# of examples/ and bench/ and the protein-sized cell of bench/protein_plan.sh
# unless decks are named), with the ratio of the two.  The estimate bounds
# the peak from above, within half as much again.  Not a test: the figures
# depend on the build and the machine.
# Usage: [THREADS="1 2 4"] bench/work_estimate.sh [BUILD_DIR [DECK...]]
set -eu
build=$(cd "${1:-build}" && pwd)
[ $# -gt 0 ] && shift
here=$(cd "$(dirname "$0")/.." && pwd)
cmake --build "$build" --target talvo talvo_work_estimate >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
sed -e '2s|.*|protein_se.ps|' -e '4s|.*|1 0.98 5.4309 1 1 1 59.|' -e '6s|.*|-1. 1. 100. 1 0.5 0.|' \
    -e 's/^S           0.        0.1/Se          0.        0.1/' "$here/bench/ortho_cu.deck" >"$work/protein_se.deck"
if [ $# -eq 0 ]; then
  set -- "$here"/examples/*.deck "$here"/bench/*.deck "$work/protein_se.deck"
fi
printf '%-28s %7s %11s %11s %6s\n' deck threads estimate peak ratio
for deck in "$@"; do
  # The deck's plot goes to the work folder.
  sed '2s|.*|plot.ps|' "$deck" >"$work/run.deck"
  # and its measured scan, if any, beside it.
  cp "$(dirname "$deck")"/*.dat "$work"/ 2>/dev/null || true
  for t in ${THREADS:-1 2 4}; do
    est=$("$build/talvo_work_estimate" -t "$t" "$work/run.deck" | awk '{print $2}')
    (cd "$work" && TALVO_THREADS=$t /usr/bin/time -f "%M" -o "$work/time" "$build/talvo" run.deck >/dev/null 2>&1) || true
    peak=$(echo "$(cat "$work/time") / 1024" | bc -l)
    printf '%-28s %7d %8.1f MB %8.1f MB %6.2f\n' "$(basename "$deck")" "$t" "$est" "$peak" "$(echo "$est / $peak" | bc -l)"
  done
done
