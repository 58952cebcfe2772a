#!/usr/bin/env bash
# Every program and library in the build's bin folder finds its libraries in
# its own folder and nowhere else: a RUNPATH (or RPATH) of $ORIGIN, or none.
# An empty entry would stand for the current folder, and a relative one for a
# folder below it: a libinih.so.1 or libusb-1.0.so.0 planted there would be
# loaded. A path of the build folder has no place in what is installed.
#   runpathtest.sh BIN_DIR PROGRAM...   (the programs must be there)
set -uo pipefail
bin=$1
shift
status=0
fail() { echo "FAIL: $*"; status=1; }

for program in "$@"; do
    [ -f "$bin/$program" ] || fail "$bin/$program is not built"
done
checked=0
for f in "$bin"/*; do
    [ -f "$f" ] && [ ! -L "$f" ] || continue
    readelf -h "$f" >/dev/null 2>&1 || continue  # not an ELF file (picspecs.ini)
    checked=$((checked + 1))
    # Lines like:  0x...1d (RUNPATH)  Library runpath: [$ORIGIN]
    while IFS= read -r line; do
        kind=$(sed -n 's/.*(\(RUNPATH\|RPATH\)).*/\1/p' <<<"$line")
        value=$(sed -n 's/^[^[]*\[\(.*\)\]$/\1/p' <<<"$line")
        entries=()
        IFS=: read -r -a entries <<<"$value"
        # read drops one trailing empty field: count the colons instead.
        [[ $value == *: || $value == :* || $value == *::* || -z $value ]] &&
            fail "$(basename "$f"): $kind [$value] holds an empty entry (the current folder)"
        for entry in "${entries[@]}"; do
            [ -n "$entry" ] || continue
            [ "$entry" = '$ORIGIN' ] || fail "$(basename "$f"): $kind [$value] holds $entry, not \$ORIGIN alone"
        done
    done < <(readelf -d "$f" | grep -E '\((RUNPATH|RPATH)\)')
done
[ $checked -ge $# ] || fail "only $checked ELF files in $bin"
[ $status -eq 0 ] && echo "$checked programs and libraries in $bin: RUNPATH \$ORIGIN or none"
exit $status
