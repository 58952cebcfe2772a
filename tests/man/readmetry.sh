#!/usr/bin/env bash
# README.md's first steps ("Try it by hand") as a newcomer runs them: each
# line of the block, from the top of a checkout whose build/bin holds the
# programs, in order and stopping at the first that fails; then what the
# lines' comments promise is in what they printed.
#   readmetry.sh README.md BIN_DIR
set -uo pipefail
readme=$1
bin=$(cd "$2" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

block=$(awk '/^### Try it by hand/ { found = 1 } found && /^```/ { if (inside) exit; inside = 1; next } inside' "$readme")
[ -n "$block" ] || { echo "FAIL: no sh block after '### Try it by hand' in $readme"; exit 1; }
# The first steps come before the sections on the hardware.
first=$(grep -n '^### Try it by hand' "$readme" | cut -d: -f1)
hardware=$(grep -n '^## Real hardware' "$readme" | cut -d: -f1)
[ "$first" -lt "$hardware" ] || { echo "FAIL: the first steps come after 'Real hardware'"; exit 1; }

# A checkout's top as the block expects it: build/bin beside README.md.
mkdir -p "$scratch/top/build" "$scratch/tmp"
ln -s "$bin" "$scratch/top/build/bin"
cd "$scratch/top"
if ! env -u MPUSBAPI_SIM TMPDIR="$scratch/tmp" HOME="$scratch" bash -e -c "$block" >"$scratch/out" 2>&1; then
    cat "$scratch/out"
    echo "FAIL: a line of the first steps failed (above: what they printed)"
    exit 1
fi
failed=0
for want in 'verified: 32768 bytes of program memory' 'wrote back.hex' 'programmer disconnected' 'exit code 1' \
    '0 bench:0 firmware 00.00.02' 'part: PIC18F452' 'checksum: '; do
    grep -qF -- "$want" "$scratch/out" || { echo "FAIL: the first steps print no '$want'"; failed=1; }
done
[ $failed -eq 0 ] && echo "README first steps: $(grep -c . <<<"$block") lines ran"
exit $failed
