#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need, when
# any of them is missing: as root, or through sudo for another user (without
# sudo it names the command to run as root and fails). Sourced by demo.sh,
# test.sh and package.sh; run on its own, it installs them.
picwren_packages=(
  cmake g++ make pkg-config
  libusb-1.0-0-dev libinih-dev
  libgtest-dev googletest
  umockdev libumockdev-dev
  srecord gputils tmux
  clang libclang-rt-14-dev
  dpkg-dev file lintian groff-base bash-completion
)
picwren_missing=()
for p in "${picwren_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || picwren_missing+=("$p")
done
if [ ${#picwren_missing[@]} -gt 0 ]; then
  # apt-get needs root: through sudo for another user, or the user runs it.
  picwren_asroot=()
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null; then
      picwren_asroot=(sudo)
    else
      echo "missing Debian packages; as root, run: apt-get install -y ${picwren_missing[*]}" >&2
      return 1 2>/dev/null || exit 1
    fi
  fi
  echo "installing ${#picwren_missing[@]} Debian packages with ${picwren_asroot[*]:+sudo }apt-get (minutes on a fresh machine): ${picwren_missing[*]}"
  "${picwren_asroot[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  "${picwren_asroot[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${picwren_missing[@]}" >/dev/null
fi
