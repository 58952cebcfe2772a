#!/usr/bin/env bash
# The modelled hardware time (timing = hardware, simulator/README.md) of a
# whole program memory written into each part named: gridseed's pattern in
# every byte up to the part's size, flashwren without --verify. The bench
# sleeps out the modelled time, so a run takes as long as the real one would.
# Prints part, program memory, panels, write, exchanges and modelled seconds.
# Usage: benchmarks/parttimes.sh [BUILD] [PART...]
#   default parts: one of each shape in the table of simulator/README.md
set -euo pipefail
cd "$(dirname "$0")/.."
runs=1
source benchmarks/benchprelude.sh
shift || true
parts=("$@")
if [ ${#parts[@]} -eq 0 ]; then
  parts=(PIC18F452 PIC18F4620 PIC18F2221 PIC18F2321 PIC18F2450 PIC18F6527 PIC18F6622 PIC18F6520
         PIC18F2682 PIC18F2685 PIC18F6627 PIC18F6722 PIC18F6525 PIC18F6621 PIC18F6620 PIC18F6720)
fi
makefullimages
# The pattern over 128 KB: four copies of the 32 KB one.
srec_cat full32.hex -intel full32.hex -intel -offset 0x8000 full32.hex -intel -offset 0x10000 \
  full32.hex -intel -offset 0x18000 -o full128.hex -intel -line-length=44

printf '%-11s %8s %7s %6s %9s %11s\n' part memory panels write exchanges "modelled s"
for part in "${parts[@]}"; do
  "$bin/simbench" init bench "$part" >/dev/null
  "$bin/simbench" set bench timing=hardware trace=0
  read -r memory panels write < <("$bin/simbench" show bench |
    sed -n 's/^programmemory \([0-9]*\) panels \([0-9x]*\) writebuffer \([0-9]*\).*/\1 \2 \3/p')
  srec_cat full128.hex -intel -crop 0 "$memory" -o image.hex -intel -line-length=44
  MPUSBAPI_SIM=bench "$bin/flashwren" image.hex >run.out 2>run.err ||
    { cat run.out run.err; echo "flashwren failed on $part"; exit 1; }
  read -r modelled exchanges < <("$bin/simbench" show bench |
    sed -n 's/^hardwaretime \([0-9.]*\) s over \([0-9]*\) exchanges.*/\1 \2/p')
  printf '%-11s %8d %7s %6d %9d %11s\n' "$part" "$memory" "$panels" "$write" "$exchanges" "$modelled"
done
