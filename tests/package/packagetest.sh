#!/usr/bin/env bash
# Installs the Debian package with dpkg -i, checks where its files landed and
# that its programs are hardened (lintian's hardening tags, relro and bindnow),
# runs the demo's round trip with the installed programs from /usr/bin (a
# bench with a PIC18F452, gridseed's pattern programmed by flashwren, dumped
# by benchdial, compared), adds a part to the device table, which is a
# conffile, and checks that it survives a reinstall, then removes and purges
# the package and checks that its files are gone (the table only on purge).
# Needs root; leaves an installed picwren alone.
#   packagetest.sh PICWREN.deb
set -euo pipefail
deb=$(readlink -f "$1")
if [ "$(id -u)" -ne 0 ]; then
    echo "SKIP: installing a package needs root"
    exit 77
fi
# Test runs of several checkouts on one machine take turns.
exec 9>/tmp/picwren-packagetest.lock
flock 9
if dpkg-query -W -f='${db:Status-Abbrev}' picwren 2>/dev/null | grep -q '^.[^n]'; then
    echo "SKIP: a picwren package is installed already; this test installs and purges its own"
    exit 77
fi

scratch=$(mktemp -d)
installed=0
cleanup() {
    if [ $installed -eq 1 ]; then dpkg -P picwren >/dev/null 2>&1 || echo "packagetest: could not purge picwren"; fi
    rm -rf "$scratch"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }
step() { echo "packagetest: $*"; }

# The files of the package, and the patterns that dpkg is told to leave out.
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { sub(/^\./, "", $6); print $6 }' >"$scratch/files"
excluded=$(cat /etc/dpkg/dpkg.cfg /etc/dpkg/dpkg.cfg.d/* 2>/dev/null | sed -n 's/^path-exclude[= ]//p')
kept() {
    local pattern
    while read -r pattern; do
        # shellcheck disable=SC2053
        [ -n "$pattern" ] && [[ $1 == $pattern ]] && return 1
    done <<<"$excluded"
    return 0
}

# The programs and the library are built with Debian's hardening flags.
step "hardening"
lintian --tags hardening-no-relro,hardening-no-fortify-functions,hardening-no-bindnow,hardening-no-pie \
    "$deb" 2>&1 | grep -v '^running with root privileges' >"$scratch/hardening" || true
if [ -s "$scratch/hardening" ]; then cat "$scratch/hardening"; fail "lintian reports missing hardening"; fi
mkdir "$scratch/unpacked"
dpkg-deb -x "$deb" "$scratch/unpacked"
for f in "$scratch"/unpacked/usr/lib/picwren/*; do
    [ -L "$f" ] || ! readelf -h "$f" >/dev/null 2>&1 && continue
    name=${f#"$scratch/unpacked"}
    readelf -lW "$f" | grep -q '^ *GNU_RELRO ' || fail "$name has no relro segment"
    readelf -dW "$f" | grep -Eq '\((BIND_NOW|FLAGS)\).*(BIND_NOW|NOW)' || fail "$name is not linked with -z now"
done

step "dpkg -i $(basename "$deb")"
installed=1
dpkg -i "$deb" >"$scratch/install.log" 2>&1 || { cat "$scratch/install.log"; fail "dpkg -i failed"; }
[ "$(dpkg-query -W -f='${Status}' picwren)" = "install ok installed" ] || fail "not installed after dpkg -i"
version=$(dpkg-query -W -f='${Version}' picwren)

step "files in place"
while read -r f; do
    kept "$f" || continue
    [ -e "$f" ] || [ -L "$f" ] || fail "$f is missing"
done <"$scratch/files"
for program in flashwren benchdial gridseed simbench; do
    [ "$(readlink "/usr/bin/$program")" = "../lib/picwren/$program" ] || fail "/usr/bin/$program is not a link to ../lib/picwren/$program"
    [ -x "/usr/lib/picwren/$program" ] || fail "/usr/lib/picwren/$program is not executable"
done
# The device table is a conffile in /etc/picwren, reached from the programs'
# folder through a link.
table=/etc/picwren/picspecs.ini
dpkg-query -W -f='${Conffiles}\n' picwren | grep -q "^ $table " || fail "$table is not a conffile of picwren"
[ "$(readlink /usr/lib/picwren/picspecs.ini)" = "$table" ] || fail "/usr/lib/picwren/picspecs.ini is not a link to $table"
for f in /usr/lib/picwren/libmpusbapi.so $table /usr/lib/udev/rules.d/70-picwren.rules \
    /usr/share/doc/picwren/copyright /usr/share/doc/picwren/changelog.gz; do
    kept "$f" || continue
    [ -f "$f" ] || fail "$f is missing"
done
for program in flashwren benchdial gridseed simbench; do
    page=/usr/share/man/man1/$program.1.gz
    kept "$page" || continue
    [ -f "$page" ] || fail "$page is missing"
    if command -v groff >/dev/null; then
        zcat "$page" | groff -man -ww -z 2>"$scratch/groff" || fail "groff cannot read $page"
        if [ -s "$scratch/groff" ]; then cat "$scratch/groff"; fail "groff warns on $page"; fi
    fi
    zcat "$page" | grep -q "^$program \\\\- " || fail "$page has no NAME line for $program"
done
[ "$(flashwren --version)" = "flashwren $version" ] || fail "flashwren --version is not the package's version $version"
[ "$(benchdial --version)" = "benchdial $version" ] || fail "benchdial --version is not the package's version $version"
[ "$(gridseed --version)" = "gridseed $version" ] || fail "gridseed --version is not the package's version $version"

completion=/usr/share/bash-completion/bash_completion
if [ -r "$completion" ] && kept /usr/share/bash-completion/completions/flashwren; then
    step "bash completion loaded on demand"
    # simbench's part names come from the table beside its real file, reached
    # through the /usr/bin link.
    parts=$(cd "$scratch" && bash -c '
        source '"$completion"'
        _completion_loader flashwren; complete -p flashwren | grep -q "_flashwren" || exit 1
        _completion_loader simbench
        COMP_WORDS=(simbench init bench PIC18F45); COMP_CWORD=3
        COMP_LINE="simbench init bench PIC18F45"; COMP_POINT=${#COMP_LINE}
        _simbench simbench PIC18F45 bench
        printf "%s\n" "${COMPREPLY[@]}"') || fail "the installed completion for flashwren is not loaded"
    grep -qx PIC18F452 <<<"$parts" || fail "simbench init does not complete PIC18F452 from the installed table (got: $parts)"
fi

step "round trip with the programs in /usr/bin"
mkdir "$scratch/run"
(
    cd "$scratch/run"
    export PATH=/usr/bin:/bin
    unset LD_LIBRARY_PATH
    simbench init bench PIC18F452 >/dev/null || fail "simbench init"
    gridseed || fail "gridseed"
    MPUSBAPI_SIM=bench flashwren testpattern.hex >flashwren.out 2>&1 || { cat flashwren.out; fail "flashwren failed"; }
    grep -qx 'target device detected is a PIC18F452' flashwren.out || { cat flashwren.out; fail "flashwren did not find the PIC18F452"; }
    printf '1\n6\ndump.hex\n2\n0\n' | MPUSBAPI_SIM=bench benchdial >benchdial.out 2>&1 || { cat benchdial.out; fail "benchdial failed"; }
    cmp -s testpattern.hex dump.hex || fail "the dump differs from testpattern.hex"
)

step "a part added to $table, and a reinstall"
(
    cd "$scratch/run"
    export PATH=/usr/bin:/bin
    unset LD_LIBRARY_PATH
    simbench set bench deviceid=7FE0 flashsize=32768 panelsize=8192 writebuffer=8 erase=old >/dev/null || fail "simbench set deviceid"
    # Not in the shipped table: the hint names the file to edit.
    MPUSBAPI_SIM=bench flashwren testpattern.hex >unknown.out 2>&1 && { cat unknown.out; fail "flashwren programmed a part it does not know"; }
    grep -qx "flashwren: no entry for device id 0x7FE0 revision 0x04 in $table; add a \[7FE0\] section for the part" unknown.out ||
        { cat unknown.out; fail "the hint does not name $table"; }
    printf '\n[7FE0]\nname=PIC18F_MINE\npanelsize=8192\npanelcount=4\nbytestowriteperpanel=8\nnewstyle=0\n' >>"$table"
    known() {
        MPUSBAPI_SIM=bench flashwren testpattern.hex >known.out 2>&1 && grep -qx 'target device detected is a PIC18F_MINE' known.out
    }
    known || { cat known.out; fail "flashwren does not find the part added to $table"; }
    PATH=/usr/sbin:/usr/bin:/sbin:/bin dpkg -i "$deb" >reinstall.log 2>&1 </dev/null || { cat reinstall.log; fail "dpkg -i again failed"; }
    grep -q '^name=PIC18F_MINE$' "$table" || fail "the reinstall lost the part added to $table"
    known || { cat known.out; fail "flashwren does not find the added part after the reinstall"; }
)

step "dpkg -r picwren"
dpkg -r picwren >"$scratch/remove.log" 2>&1 || { cat "$scratch/remove.log"; fail "dpkg -r failed"; }
while read -r f; do
    [ "$f" = "$table" ] && continue  # configuration stays until the purge
    if [ -e "$f" ] || [ -L "$f" ]; then fail "$f is still there after dpkg -r"; fi
done <"$scratch/files"
[ -f "$table" ] || fail "$table is gone after dpkg -r; only a purge removes configuration"
if [ -d /usr/lib/picwren ]; then fail "/usr/lib/picwren is still there after dpkg -r"; fi
step "dpkg -P picwren"
dpkg -P picwren >"$scratch/purge.log" 2>&1 || { cat "$scratch/purge.log"; fail "dpkg -P failed"; }
installed=0
if dpkg-query -W -f='${db:Status-Abbrev}' picwren 2>/dev/null | grep -q '^.[^n]'; then
    fail "dpkg still knows picwren after dpkg -P: $(dpkg-query -W -f='${Status}' picwren)"
fi
if [ -d /usr/share/doc/picwren ]; then fail "/usr/share/doc/picwren is still there after dpkg -P"; fi
if [ -e "$table" ] || [ -d /etc/picwren ]; then fail "$table is still there after dpkg -P"; fi
echo "picwren $version installed, ran the round trip from /usr/bin, removed and purged"
