# Sourced by the bench benchmarks after they set `runs`' default: builds the
# programs they run into BUILD (first argument, default build), checks for
# srec_cat, and leaves them in a scratch folder removed on exit, with `bin`
# naming the build's programs. Also the two helpers they time with, and the
# full images they program.
build=${1:-build}
cmake --build "$build" --target flashwren simbench gridseed >/dev/null
bin=$(cd "$build/bin" && pwd)
command -v srec_cat >/dev/null || { echo "srec_cat not found (Debian srecord)"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

now() { date +%s%N; }
median() { local all; all=$(sort -n); sed -n "$((($(echo "$all" | wc -l) + 1) / 2))p" <<<"$all"; }

# full32.hex: gridseed's 32 KB pattern; full64.hex: the pattern twice over.
makefullimages() {
  "$bin/gridseed"
  mv testpattern.hex full32.hex
  srec_cat full32.hex -intel full32.hex -intel -offset 0x8000 -o full64.hex -intel -line-length=44
}
