#!/usr/bin/env bash
# Builds the Debian package picwren_VERSION_ARCH.deb into the top of the
# checkout and checks it with lintian (an error fails the script).
#   scripts/package.sh              builds in build-package/ (Release, no tests)
#   scripts/package.sh BUILD_DIR    packs an existing build folder (test.sh: build)
# The build folder is configured for the prefix /usr: the programs and the
# manual pages name the paths of the installed package.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
source "$top/scripts/deps.sh"

if [ $# -ge 1 ]; then
  build=$(cd "$1" && pwd)
  options=()
else
  build=$top/build-package
  options=(-DCMAKE_BUILD_TYPE=Release -DPICWREN_TESTS=OFF)
fi

echo "package: configuring $build for the prefix /usr"
cmake -S "$top" -B "$build" -DCMAKE_INSTALL_PREFIX=/usr "${options[@]}" >"$build.configure.log" 2>&1 ||
  { cat "$build.configure.log"; exit 1; }
rm -f "$build.configure.log"
echo "package: building"
set +e
cmake --build "$build" -j"$(nproc)" 2>&1 | tee "$build/build.log" |
  grep --line-buffered -E '^\[ *[0-9]+%\] (Building|Linking)'
status=${PIPESTATUS[0]}
set -e
[ "$status" -eq 0 ] || { tail -40 "$build/build.log"; echo "package: the build failed"; exit 1; }

echo "package: packing with CPack"
rm -f "$build"/picwren_*.deb
(cd "$build" && cpack -G DEB >cpack.log 2>&1) || { cat "$build/cpack.log"; exit 1; }
deb=$(ls "$build"/picwren_*.deb)

# dpkg-shlibdeps found the runtime libraries (CPack leaves Depends empty
# when it cannot run it).
depends=$(dpkg-deb -f "$deb" Depends)
case "$depends" in
  *libc6*) echo "package: Depends: $depends" ;;
  *) echo "package: no dependencies found (Depends: '$depends'); is file installed?"; exit 1 ;;
esac

# The newest changelog entry must be the version being packed.
version=$(dpkg-deb -f "$deb" Version)
logged=$(dpkg-parsechangelog -l "$top/packaging/changelog" -S Version)
if [ "$version" != "$logged" ]; then
  echo "package: packaging/changelog ends at $logged, the package is $version: add an entry"
  exit 1
fi

rm -f "$top"/picwren_*.deb
cp "$deb" "$top/"
deb=$top/$(basename "$deb")

echo "package: lintian"
set +e
lintian --info --fail-on error "$deb" 2>&1 | grep -v '^running with root privileges' | tee "$build/lintian.log"
status=${PIPESTATUS[0]}
set -e
for level in E W I; do
  printf '%s: %s  ' "$level" "$(grep -c "^$level: " "$build/lintian.log")"
done
echo "(lintian tags by level)"
[ "$status" -eq 0 ] || { echo "package: lintian reports errors"; exit 1; }
echo "package: $deb ($(stat -c %s "$deb") bytes)"
echo "install it with:  sudo apt install ./$(basename "$deb")"
