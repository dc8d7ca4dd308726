#!/usr/bin/env bash
# Sets everything up and runs every test: installs the packages, builds the
# native programs and the Windows stubs, runs the unit, window-logic, fuzz
# corpus and end-to-end tests (Xvfb, Wine), then a short fuzz run.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

jobs=$(nproc)
run() { echo "+ $*"; "$@"; }

# Native build: the Linux stub, selfbuild-make, the tests.
run cmake -S . -B build -G Ninja -DSELFBUILD_WERROR=ON -DSELFBUILD_TESTS=ON
run cmake --build build
run ctest --test-dir build --output-on-failure -j "$jobs"

# Windows stubs, cross-built. The 32-bit one is what users get; this kernel
# cannot run 32-bit programs, so the 64-bit build is the one tested under Wine.
if [ -f cmake/mingw-i686.cmake ]; then
  run cmake -S . -B build-win32 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake \
    -DSELFBUILD_WERROR=ON -DSELFBUILD_NATIVE_BIN="$PWD/build/bin"
  run cmake --build build-win32
  run ctest --test-dir build-win32 --output-on-failure -j "$jobs"
fi
if [ -f cmake/mingw-x86_64.cmake ]; then
  run cmake -S . -B build-win64 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake \
    -DSELFBUILD_WERROR=ON -DSELFBUILD_NATIVE_BIN="$PWD/build/bin"
  run cmake --build build-win64
  run ctest --test-dir build-win64 --output-on-failure -j "$jobs"
fi

# A short fuzz run on top of the corpus replay that ctest already did.
if [ -x fuzz/run.sh ]; then
  run fuzz/run.sh "${FUZZ_SECONDS:-30}"
fi

echo "All tests passed."
