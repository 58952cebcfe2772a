#!/usr/bin/env bash
# flashwren --verify, --read, --blank-check and --info on the virtual bench, beside the plain run, for
# a 32 KB PIC18F452 and a 64 KB PIC18F4620 holding a full image (gridseed's
# pattern, twice over for the 64 KB part). Prints for each:
#   - the packets sent, and for --verify, --read, --blank-check and --info the protocol's minimum:
#     the program memory divided by the most bytes one read packet returns
#     (62), rounded up, plus the fixed exchanges (--verify: the plain run's
#     packets and one configuration read; --read: version query, Vpp on,
#     device id, ID locations, configuration bytes, Vpp off; --blank-check,
#     on the chip erased from the bench side, the same as --read; --info, the
#     same, and on the chip with every block code-protected only the fixed
#     exchanges, 6);
#   - the median wall time of a run, on a bench without its trace.
# Usage: benchmarks/readback.sh [BUILD] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${2:-9}
source benchmarks/benchprelude.sh
makefullimages

readpacket=62  # bytes of the longest read: 2 + 62 packet bytes, 1 + 62 reply bytes


# Packets of one traced run; the run must succeed.
packetsof() {
  "$bin/simbench" trace bench --clear
  "$bin/simbench" set bench trace=1
  MPUSBAPI_SIM=bench "$bin/flashwren" "$@" >run.out 2>run.err || { cat run.out run.err; echo "flashwren $* failed"; exit 1; }
  grep -cE '^[0-9]+ [0-9]+ out ' bench/trace.txt
}

# Median wall time in milliseconds of RUNS untraced runs.
timeof() {
  "$bin/simbench" set bench trace=0
  : >times.txt
  for ((i = 0; i < runs; i++)); do
    start=$(now)
    MPUSBAPI_SIM=bench "$bin/flashwren" "$@" >/dev/null 2>&1
    end=$(now)
    echo $(((end - start) / 1000)) >>times.txt
  done
  awk '{ printf "%.1f\n", $1 / 1000 }' times.txt | median
}

printf '%-11s %6s %-13s %8s %8s %9s\n' part bytes run packets minimum "time ms"
for part in PIC18F452:32768:full32.hex PIC18F4620:65536:full64.hex; do
  IFS=: read -r name size image <<<"$part"
  "$bin/simbench" init bench "$name" >/dev/null
  reads=$(((size + readpacket - 1) / readpacket))

  plain=$(packetsof "$image")
  printf '%-11s %6d %-13s %8d %8s %9s\n' "$name" "$size" plain "$plain" - "$(timeof "$image")"
  verify=$(packetsof --verify "$image")
  printf '%-11s %6d %-13s %8d %8d %9s\n' "$name" "$size" --verify "$verify" $((plain + reads + 1)) \
    "$(timeof --verify "$image")"
  read=$(packetsof --read chip.hex)
  printf '%-11s %6d %-13s %8d %8d %9s\n' "$name" "$size" --read "$read" $((reads + 6)) "$(timeof --read chip.hex)"
  "$bin/simbench" erase bench >/dev/null
  blank=$(packetsof --blank-check)
  printf '%-11s %6d %-13s %8d %8d %9s\n' "$name" "$size" --blank-check "$blank" $((reads + 6)) "$(timeof --blank-check)"
  info=$(packetsof --info)
  printf '%-11s %6d %-13s %8d %8d %9s\n' "$name" "$size" --info "$info" $((reads + 6)) "$(timeof --info)"
  # Every block code-protected (CONFIG5L and 5H cleared): nothing of program memory to read.
  printf ':020000040030CA\n:020008000000F6\n:00000001FF\n' >protect.hex
  "$bin/simbench" load bench protect.hex
  infoprotected=$(packetsof --info)
  printf '%-11s %6d %-13s %8d %8d %9s\n' "$name" "$size" "--info (CP)" "$infoprotected" 6 "$(timeof --info)"
done
echo "($runs runs each; times are medians of untraced runs)"
