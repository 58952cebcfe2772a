#!/usr/bin/env bash
# The main job on the virtual bench, as a user would see it: a bench with a
# PIC18F452 on it, the test pattern written by gridseed, programmed by
# flashwren, dumped back by benchdial and compared with the file. Builds the
# four programs into build/ inside the checkout first, showing the progress,
# and leaves the bench in build/demo/bench for a look afterwards.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$top/build
bin=$build/bin
stages=7
stage=0
say() {
  stage=$((stage + 1))
  echo "demo [$stage/$stages] $*"
}

say "checking the Debian packages that the build needs (scripts/deps.sh)"
source "$top/scripts/deps.sh"

say "configuring the build in $build"
mkdir -p "$build"
cmake -S "$top" -B "$build" >"$build/demo-configure.log" 2>&1 ||
  { cat "$build/demo-configure.log"; echo "demo: configuring failed"; exit 1; }

say "building flashwren, benchdial, gridseed and simbench into $bin (log: $build/demo-build.log)"
set +e
cmake --build "$build" -j"$(nproc)" --target flashwren benchdial gridseed simbench 2>&1 |
  tee "$build/demo-build.log" | grep --line-buffered -E '^\[ *[0-9]+%\] (Building|Linking)' | sed -u 's/^/    /'
status=${PIPESTATUS[0]}
set -e
if [ "$status" -ne 0 ]; then
  tail -40 "$build/demo-build.log"
  echo "demo: the build failed"
  exit 1
fi

# The demo's folder, afresh each time; the bench in it stays for a look.
work=$build/demo
rm -rf "$work"
mkdir -p "$work"
cd "$work"
export MPUSBAPI_SIM="$work/bench"
indent() { sed 's/^/    /'; }

say "a virtual bench with a PIC18F452:  simbench init bench PIC18F452"
"$bin/simbench" init "$MPUSBAPI_SIM" PIC18F452 | indent

say "the test pattern:  gridseed"
"$bin/gridseed"
echo "    testpattern.hex, $(stat -c %s testpattern.hex) bytes"

say "programming it:  MPUSBAPI_SIM=bench flashwren testpattern.hex"
"$bin/flashwren" testpattern.hex 2>&1 | indent  # with the checksum line of standard error

say "dumping the chip:  benchdial  (1 Vpp up, 6 dump to dump.hex, 2 Vpp down, 0 exit; menu lines left out)"
printf '1\n6\ndump.hex\n2\n0\n' | "$bin/benchdial" | grep -Ev '^[0-9]+: ' | indent

if cmp -s testpattern.hex dump.hex; then
  echo "the chip holds testpattern.hex: the dump is identical to the file ($(stat -c %s dump.hex) bytes)"
else
  echo "the chip does not hold testpattern.hex: the dump differs from the file"
  exit 1
fi
cat <<NEXT
the programs are in $bin, the bench stays in $MPUSBAPI_SIM; to go on by hand:
    export PATH="$bin:\$PATH" MPUSBAPI_SIM="$MPUSBAPI_SIM"
    cd "$work"
    simbench show "\$MPUSBAPI_SIM" | head -5
    flashwren --info
README.md, "Try it by hand", shows the next steps
NEXT
