#!/usr/bin/env bash
# bench.ini read by simbench, as large as a careless script can make it: a
# bench whose bench.ini holds N programmer sections (each with one key, no
# chip), for N of 7,500, 15,000 and 30,000. Prints the median time of
# `simbench show -i 0` (which reads and checks the whole file) for each, and
# the time per section: the same for every N when reading grows linearly
# with the file.
# Usage: benchmarks/benchini.sh [BUILD] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${2:-5}
simbench=${SIMBENCH:-}  # another simbench to measure (an older build)

if [ -z "$simbench" ]; then
  cmake --build "$build" --target simbench >/dev/null
  simbench=$(cd "$build/bin" && pwd)/simbench
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

now() { date +%s%N; }
median() { sort -n | sed -n "$(((runs + 1) / 2))p"; }

printf '%10s %12s %14s\n' sections 'median ms' 'us per section'
for n in 7500 15000 30000; do
  "$simbench" init "b$n" PIC18F452 >/dev/null
  awk -v n="$n" 'BEGIN { for (i = 1; i <= n; i++) printf "[programmer%d]\npart = none\n\n", i }' >>"b$n/bench.ini"
  times=$(for ((r = 0; r < runs; r++)); do
    start=$(now)
    "$simbench" show "b$n" -i 0 >/dev/null
    echo $((($(now) - start) / 1000000))
  done | median)
  awk -v n="$n" -v t="$times" 'BEGIN { printf "%10d %12d %14.1f\n", n, t, t * 1000 / n }'
done
