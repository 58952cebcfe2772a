#!/usr/bin/env bash
# A production line on the virtual bench with timing = hardware: every
# exchange takes the time that the real programmer and chip would take
# (simulator/README.md gives the figures and their sources).
# Prints:
#   - the modelled hardware time of a full run: 32 KB into a PIC18F452 and
#     64 KB into a PIC18F4620, with the packets, the wall time and the host's
#     CPU time beside it;
#   - flashwren --all on 8 programmers against one: the wall time of 8 must
#     stay within 1.25 x that of one (the medians of RUNS runs each).
# Usage: benchmarks/production.sh [BUILD] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${2:-3}
source benchmarks/benchprelude.sh
makefullimages


echo "one full run, timing = hardware"
printf '%-11s %-6s %8s %12s %10s %10s\n' part image packets "modelled s" "wall s" "cpu ms"
for run in PIC18F452:full32 PIC18F4620:full64; do
  IFS=: read -r part image <<<"$run"
  "$bin/simbench" init bench "$part" >/dev/null
  "$bin/simbench" set bench timing=hardware trace=0
  TIMEFORMAT='%3R %3U %3S'
  { time MPUSBAPI_SIM=bench "$bin/flashwren" $image.hex >run.out 2>run.err; } 2>time.txt
  grep -q '^\*\{64\}$' run.out || { cat run.out; echo "flashwren run failed"; exit 1; }
  read -r modelled packets < <("$bin/simbench" show bench |
    sed -n 's/^hardwaretime \([0-9.]*\) s over \([0-9]*\) exchanges.*/\1 \2/p')
  read -r wall user sys <time.txt
  printf '%-11s %-6s %8d %12s %10s %10d\n' "$part" "$image" "$packets" "$modelled" "$wall" \
    "$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%d", (u + s) * 1000 }')"
done

echo
echo "flashwren --all, PIC18F452 full32, timing = hardware ($runs runs each, medians)"
"$bin/simbench" init one PIC18F452 >/dev/null
"$bin/simbench" set one timing=hardware trace=0
"$bin/simbench" init eight PIC18F452 >/dev/null
"$bin/simbench" set eight timing=hardware trace=0
for i in 1 2 3 4 5 6 7; do "$bin/simbench" set eight programmer$i.part=PIC18F452; done
alltime() {
  local bench=$1 start end
  start=$(now)
  MPUSBAPI_SIM=$bench "$bin/flashwren" --all full32.hex >all.out || { cat all.out; echo "--all failed"; exit 1; }
  end=$(now)
  echo $(((end - start) / 1000000))
}
: >one.txt; : >eight.txt
for ((i = 0; i < runs; i++)); do
  alltime one >>one.txt
  alltime eight >>eight.txt
done
one=$(median <one.txt)
eight=$(median <eight.txt)
printf '%-12s %10s\n' programmers "wall ms"
printf '%-12s %10d\n' 1 "$one" 8 "$eight"
awk -v a="$eight" -v b="$one" 'BEGIN { r = a / b; printf "ratio 8/1: %.3f (goal: at most 1.25) %s\n", r, r <= 1.25 ? "met" : "NOT MET" }'
