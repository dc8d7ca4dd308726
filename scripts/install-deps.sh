#!/usr/bin/env bash
# Installs the Debian 12 packages needed to build Korvane Self-Build and run
# every test (native, cross-built for Windows, under Wine, under Xvfb).
set -euo pipefail

packages=(
  g++ cmake ninja-build make git file
  libgtest-dev libgmock-dev googletest
  clang libclang-rt-14-dev
  libfltk1.3-dev libx11-dev libxcursor-dev libxinerama-dev libxft-dev libxrender-dev
  libxfixes-dev libxext-dev libfontconfig-dev
  xvfb xdotool openbox imagemagick x11-utils
  g++-mingw-w64-i686 g++-mingw-w64-x86-64 binutils-mingw-w64-i686 binutils-mingw-w64-x86-64
  wine64 wine fonts-wine fonts-liberation
  time
)

sudo=()
if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "All build and test packages are installed."
  exit 0
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update
"${sudo[@]}" apt-get install -y "${missing[@]}"
