#!/usr/bin/env bash
# The programs' bash completion as bash-completion runs it: for each command
# line of the table, the words offered for its last word.
#   completiontest.sh COMPLETION_DIR
set -uo pipefail
completions=$1
library=/usr/share/bash-completion/bash_completion
if [ ! -r "$library" ]; then
    echo "SKIP: bash-completion is not installed ($library)"
    exit 77
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Files to offer, and a simbench (a stand-in: completion never runs it) with
# its device table beside its real file, reached through a link on the PATH.
mkdir "$scratch"/tool "$scratch"/onpath "$scratch"/work
cd "$scratch"/work
mkdir bench sub
touch a.hex B.HEX notes.txt sub/x.hex
printf '#!/bin/sh\nexit 0\n' >../tool/simbench
chmod +x ../tool/simbench
cat >../tool/picspecs.ini <<'TABLE'
; a device table
[0420]
name=PIC18FTEST1
panelsize=8192
[1100]
  name = PIC18FTEST2 ; spaced, with a comment
[1200]
name=PIC18FOTHER
[5400]
cannotprogram=its Vpp is too low
name=PIC18FREFUSED
TABLE
ln -s ../tool/simbench "$scratch"/onpath/simbench
# A flashwren whose --parts lists two parts (the completion asks it).
cat >"$scratch"/onpath/flashwren <<'PROGRAM'
#!/bin/sh
[ "$1" = --parts ] || exit 2
echo "PIC18F452 0420 programmemory 32768 writebuffer 8 erase old"
echo "PIC18F4620 0C00 programmemory 65536 writebuffer 64 erase new"
PROGRAM
chmod +x "$scratch"/onpath/flashwren
PATH=$scratch/onpath:$PATH

source "$library"
# Outside a real completion bash refuses compopt; what it sets is left aside.
compopt() { :; }
for program in flashwren simbench benchdial gridseed; do
    source "$completions/$program"
done

# The words offered at the end of LINE, sorted, on one line. LINE is split as
# bash splits it for completion: at blanks, with each = a word of its own.
offered() {
    local line=$1 word part
    COMP_WORDS=()
    for word in $line; do
        while [[ $word == *=* ]]; do
            part=${word%%=*}
            [ -n "$part" ] && COMP_WORDS+=("$part")
            COMP_WORDS+=("=")
            word=${word#*=}
        done
        [ -n "$word" ] && COMP_WORDS+=("$word")
    done
    [[ $line == *' ' ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE=$line
    COMP_POINT=${#line}
    COMPREPLY=()
    local function
    function=$(complete -p "${COMP_WORDS[0]##*/}" | sed -n 's/.*-F \([^ ]*\).*/\1/p')
    "$function" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]:-}"
    printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd' '
}

failed=0
count=0
while IFS='|' read -r line want; do
    [ -z "$line" ] && continue
    count=$((count + 1))
    got=$(offered "$line")
    if [ "$got" != "$want" ]; then
        echo "FAIL: '$line' offers '$got', want '$want'"
        failed=$((failed + 1))
    fi
done <<'CASES'
flashwren |B.HEX a.hex bench sub
flashwren sub/|sub/x.hex
flashwren --v|--verify --version
flashwren -|-- --all --blank-check --erase --help --info --instance --list --parts --port --read --verify --version -h -i
flashwren --port |
flashwren --l|--list
flashwren --b|--blank-check
flashwren --read |B.HEX a.hex bench sub
flashwren -i |
flashwren --instance 2 --ver|--verify --version
flashwren -- |B.HEX a.hex bench sub
flashwren -- -|
flashwren --help |
flashwren --parts |PIC18F452 PIC18F4620
flashwren --parts PIC18F46|PIC18F4620
flashwren --parts pic18f4|pic18f452 pic18f4620
flashwren --parts=PIC18F4|PIC18F452 PIC18F4620
flashwren --read=|B.HEX a.hex bench sub
flashwren --read=a|a.hex
flashwren --instance=|
simbench |--help --version erase export fault init load set show trace vpp
simbench ex|export
simbench init |bench sub
simbench init bench |PIC18FOTHER PIC18FTEST1 PIC18FTEST2
simbench init bench PIC18FT|PIC18FTEST1 PIC18FTEST2
simbench init bench pic18ft|pic18ftest1 pic18ftest2
simbench init bench PIC18FR|
simbench set bench part=pic18fo|pic18fother
simbench init bench PIC18FTEST1 |
../tool/simbench init bench PIC18FO|PIC18FOTHER
simbench set bench pa|panelsize= part=
simbench set bench c|commstext= configmask= count=
simbench set bench part=|PIC18FOTHER PIC18FTEST1 PIC18FTEST2 none
simbench set bench count=2 part=PIC18FT|PIC18FTEST1 PIC18FTEST2
simbench set bench programmer1.erase=|new old
simbench set bench t|timing= trace=
simbench set bench timing=|hardware off
simbench set bench programmer2.pre|programmer2.present=
simbench fault bench |clear
simbench fault bench -i 1 |clear
simbench fault bench 3 |gone late long readfail short writefail
simbench fault bench 3 s|short
simbench fault bench clear |
simbench vpp bench |off on
simbench load bench |B.HEX a.hex bench sub
simbench export bench n|notes.txt
simbench show bench -|--instance -i
simbench trace bench -|--clear --instance -i
simbench erase bench |
benchdial -|--help --version -h
benchdial --help |
gridseed --v|--version
CASES
echo "$((count - failed)) passed, $failed failed"
[ $failed -eq 0 ]
