#!/usr/bin/env bash
# The manual pages: groff reads each without a warning (and man, as lintian
# runs it, too); each has the sections users look for; every long option that
# a program's --help names is described in its page.
#   mancheck.sh MAN_DIR BIN_DIR PAGE...
set -uo pipefail
mandir=$(cd "$1" && pwd)
bin=$(cd "$2" && pwd)
shift 2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

for page in "$@"; do
    file=$mandir/$page.1
    [ -f "$file" ] || { fail "$file is missing"; continue; }

    if ! groff -man -ww -z "$file" 2>"$scratch/groff"; then
        fail "$page.1: groff failed"
    fi
    [ -s "$scratch/groff" ] && { fail "$page.1: groff warns:"; cat "$scratch/groff"; }
    if command -v man >/dev/null; then
        LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$file" \
            >/dev/null 2>"$scratch/man"
        [ -s "$scratch/man" ] && { fail "$page.1: man warns:"; cat "$scratch/man"; }
    fi

    for section in NAME SYNOPSIS DESCRIPTION OPTIONS 'EXIT STATUS' FILES ENVIRONMENT EXAMPLES 'SEE ALSO'; do
        grep -Eq "^\\.SH \"?$section\"?\$" "$file" || fail "$page.1 has no section $section"
    done
    grep -q "^$page \\\\- " "$file" || fail "$page.1: NAME is not '$page \\- summary'"

    # The options that the program's own --help names. A program whose --help
    # does not answer with a usage (not built, or no such option yet) is left out.
    program=$bin/$page
    [ -x "$program" ] || { echo "note: $page is not built; its options are not compared"; continue; }
    help=$(cd "$scratch" && MPUSBAPI_SIM="$scratch/nobench" timeout 10 "$program" --help 2>/dev/null </dev/null)
    if [[ $help != usage:* ]]; then
        echo "note: $page --help gives no usage; its options are not compared"
        continue
    fi
    for option in $(grep -oE -- '--[a-z][a-z-]*' <<<"$help" | sort -u); do
        grep -qF -- "${option//-/\\-}" "$file" || fail "$page.1 does not describe $option"
    done
done
[ $failed -eq 0 ] && echo "manual pages $*: clean"
exit $failed
