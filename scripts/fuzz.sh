#!/usr/bin/env bash
# Bounded fuzz runs: builds the libFuzzer targets with clang in build-fuzz and
# runs each for FUZZ_SECONDS (default 30) from its seed corpus in
# tests/fuzz/corpus/<target>/. Any crash, hang, leak or sanitizer report fails
# the script; the input that caused it is kept in build-fuzz/artifacts/.
# Prints the number of executions per target. The targets run side by side,
# as many at once as there are cores.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
seconds=${FUZZ_SECONDS:-30}
jobs=$(nproc)

CC=clang CXX=clang++ cmake -S . -B build-fuzz -DPICWREN_FUZZ=ON -DPICWREN_TESTS=OFF -DPICWREN_WERROR=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz --target fuzztargets -j"$jobs"

artifacts=build-fuzz/artifacts
mkdir -p "$artifacts"

# One target for FUZZ_SECONDS; its outcome line goes to build-fuzz/TARGET.result.
fuzzone() {
  local target=$1 program=build-fuzz/fuzz/$1 corpus log=build-fuzz/$1.log
  [ -x "$program" ] || { echo "fuzz $target: not built" >build-fuzz/"$target".result; return 1; }
  # A scratch copy of the seeds: what the run finds stays out of the tree.
  corpus=$(mktemp -d)
  cp tests/fuzz/corpus/"$target"/* "$corpus"/
  if ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
      "$program" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
      -artifact_prefix="$artifacts/$target-" -print_final_stats=1 "$corpus" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    echo "fuzz $target: ${runs:-?} executions in ${seconds} s, no failure" >build-fuzz/"$target".result
  else
    echo "fuzz $target: FAILED (see $log; input kept in $artifacts/)" >build-fuzz/"$target".result
    rm -rf "$corpus"
    return 1
  fi
  rm -rf "$corpus"
}

# The targets run side by side, one a core: each still gets its whole time.
targets=(fuzzhexread fuzzdevicetable fuzzconsoleinput fuzzbenchpacket)
status=0
for ((i = 0; i < ${#targets[@]}; i += jobs)); do
  pids=()
  for target in "${targets[@]:i:jobs}"; do
    fuzzone "$target" &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid" || status=1; done
done
for target in "${targets[@]}"; do
  cat build-fuzz/"$target".result
  if grep -q FAILED build-fuzz/"$target".result; then tail -40 build-fuzz/"$target".log; fi
done
exit $status
