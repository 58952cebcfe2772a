#!/usr/bin/env bash
# The device table read by flashwren, as a hostile or careless table can make
# it: every key of a large file in the section of the part sought. Runs
# flashwren on the virtual bench (a PIC18F452, a small HEX file) beside the
# shipped table and beside tables of 1 MB (about 80,000 keys) and 10 MB in
# that section, and prints the median whole-run time of each and how much of
# it the table adds (goal: 1 MB well under a second).
# Usage: benchmarks/devicetable.sh [BUILD] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${2:-7}

cmake --build "$build" --target flashwren simbench >/dev/null
bin=$(cd "$build/bin" && pwd)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
printf ':020000040000FA\r\n:0400000001020304F2\r\n:00000001FF\r\n' >small.hex

# A private copy of the program beside TABLE (the table is read beside the
# program's real file).
place() {
  mkdir -p "$1"
  cp "$bin/flashwren" "$bin/libmpusbapi.so" "$1/"
}
place shipped
cp "$bin/picspecs.ini" shipped/
# The PIC18F452's entry, then keys up to SIZE bytes, all in its section.
for size in 1048576 10485760; do
  place "t$size"
  {
    printf '[0420]\nname=PIC18F452\npanelsize=8192\npanelcount=4\nbytestowriteperpanel=8\nnewstyle=0\n'
    awk -v size="$size" 'BEGIN { n = 80; for (i = 0; n < size; i++) { line = "key" i "=" i; print line; n += length(line) + 1 } }'
  } >"t$size/picspecs.ini"
done

median() { sort -n | sed -n "$(((runs + 1) / 2))p"; }

printf '%-10s %12s %8s %14s %12s\n' table bytes keys "flashwren ms" "table adds"
base=0
for dir in shipped t1048576 t10485760; do
  keys=$(grep -c '=' "$dir/picspecs.ini")
  bytes=$(stat -c %s "$dir/picspecs.ini")
  times=()
  for ((i = 0; i < runs; i++)); do
    "$bin/simbench" init bench PIC18F452 >/dev/null
    start=$(date +%s%N)
    MPUSBAPI_SIM=bench "$dir/flashwren" small.hex >run.out 2>run.err
    end=$(date +%s%N)
    times+=($(((end - start) / 1000000)))
  done
  ms=$(printf '%s\n' "${times[@]}" | median)
  [ "$dir" = shipped ] && base=$ms
  printf '%-10s %12s %8s %14s %10s ms\n' "$dir" "$bytes" "$keys" "$ms" "$((ms - base))"
done
