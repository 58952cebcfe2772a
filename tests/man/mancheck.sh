#!/usr/bin/env bash
# The manual pages: groff reads each without a warning (and man, as lintian
# runs it, too); each has the sections users look for; a program's --help and
# its page name the same options; flashwren's page names every key of the
# shipped device table.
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
    case $page in
        flashwren | benchdial) # they open the programmer: what they print is explained
            grep -q '^\.SH OUTPUT$' "$file" || fail "$page.1 has no section OUTPUT" ;;
    esac
    grep -q "^$page \\\\- " "$file" || fail "$page.1: NAME is not '$page \\- summary'"

    # flashwren's FILES names every key of the shipped device table.
    if [ "$page" = flashwren ] && [ -r "$bin/picspecs.ini" ]; then
        files=$(awk '/^\.SH/ { keep = ($2 == "FILES") } keep' "$file")
        for key in $(sed -n 's/^[[:space:]]*\([a-z][a-z0-9]*\)[[:space:]]*=.*/\1/p' "$bin/picspecs.ini" | sort -u); do
            grep -qw -- "$key" <<<"$files" || fail "$page.1 FILES does not name the device-table key $key"
        done
    fi

    # The options that the program's own --help names. A program whose --help
    # does not answer with a usage (not built, or no such option yet) is left out.
    program=$bin/$page
    [ -x "$program" ] || { echo "note: $page is not built; its options are not compared"; continue; }
    help=$(cd "$scratch" && MPUSBAPI_SIM="$scratch/nobench" timeout 10 "$program" --help 2>/dev/null </dev/null)
    if [[ $help != usage:* ]]; then
        echo "note: $page --help gives no usage; its options are not compared"
        continue
    fi
    # The same options, short and long, in --help and in the tags of the
    # page's OPTIONS (and COMMANDS) entries: none missing on either side.
    options() { grep -oE -- '(^|[][ |,(])--?[a-zA-Z][a-z-]*' | sed 's/^[^-]*//' | sort -u; }
    options <<<"$help" >"$scratch/help.options"
    awk '/^\.SH/ { keep = ($2 == "OPTIONS" || $2 == "COMMANDS") } keep && tag { print; tag = 0 } keep && /^\.TP/ { tag = 1 }' \
        "$file" | sed 's/\\-/-/g; s/\\f[BIRP]//g; s/"//g' | options >"$scratch/man.options"
    while read -r option; do fail "$page.1 does not describe $option, which --help names"; done \
        < <(comm -23 "$scratch/help.options" "$scratch/man.options")
    while read -r option; do fail "$page --help does not name $option, which $page.1 describes"; done \
        < <(comm -13 "$scratch/help.options" "$scratch/man.options")
done
[ $failed -eq 0 ] && echo "manual pages $*: clean"
exit $failed
