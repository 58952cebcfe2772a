#!/usr/bin/env bash
# The whole test suite: a warnings-as-errors build and an address +
# undefined-behaviour sanitizer build, each run through CTest; the Debian
# package of the first build, checked by lintian, installed, run and purged
# (as root); then the bounded fuzz runs (scripts/fuzz.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
jobs=$(nproc)

# Configured for /usr, the package's prefix, so that the package is packed
# from this build as it is.
cmake -S . -B build -DPICWREN_WERROR=ON -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
cmake --build build -j"$jobs"
(cd build && ctest --output-on-failure -j"$jobs")

bash scripts/package.sh build
bash tests/package/packagetest.sh picwren_*.deb || [ $? -eq 77 ]

# The benchmarks are not built here: no test runs them, and the first build
# has them.
cmake -S . -B build-sanitize -DPICWREN_WERROR=ON -DPICWREN_SANITIZE=ON -DPICWREN_BENCHMARKS=OFF \
  -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build-sanitize -j"$jobs"
(cd build-sanitize && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j"$jobs")

bash scripts/fuzz.sh
