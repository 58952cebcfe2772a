#!/usr/bin/env bash
# PROGRAM --version must write exactly the line EXPECTED to standard output,
# nothing to standard error, and exit 0.
#   versionoption.sh PROGRAM EXPECTED
set -uo pipefail
program=$1
expected=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
"$program" --version >out 2>err </dev/null
code=$?
printf '%s\n' "$expected" >want
status=0
[ $code -eq 0 ] || { echo "FAIL: exit $code, want 0"; status=1; }
cmp -s out want || { echo "FAIL: standard output differs:"; cat -A out; echo "want:"; cat -A want; status=1; }
[ -s err ] && { echo "FAIL: standard error not empty:"; cat err; status=1; }
[ -z "$(ls -A | grep -vx -e out -e err -e want)" ] || { echo "FAIL: left files behind: $(ls)"; status=1; }
[ $status -eq 0 ] && echo "$expected"
exit $status
