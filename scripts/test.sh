#!/usr/bin/env bash
# Sets everything up and runs every test: installs the packages, builds the
# native programs and the Windows stubs, runs the unit, window-logic, fuzz
# corpus and end-to-end tests (Xvfb, Wine), then a short fuzz run.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh all

jobs=$(nproc)
run() { echo "+ $*"; "$@"; }

# Native build: the Linux stub, selfbuild-make, the tests.
run cmake -S . -B build -G Ninja -DSELFBUILD_WERROR=ON -DSELFBUILD_TESTS=ON
run cmake --build build
run ctest --test-dir build --output-on-failure -j "$jobs"

# Both Windows stubs, cross-built, each tested under Wine of its width: the
# 32-bit one (what users get) under the 32-bit loader, the 64-bit one under
# wine64.
for arch in i686 x86_64; do
  dir=build-win32
  [ "$arch" = x86_64 ] && dir=build-win64
  run cmake -S . -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="cmake/mingw-$arch.cmake" \
    -DSELFBUILD_WERROR=ON -DSELFBUILD_NATIVE_BIN="$PWD/build/bin"
  run cmake --build "$dir"
  run ctest --test-dir "$dir" --output-on-failure -j "$jobs"
done

# A short fuzz run on top of the corpus replay that ctest already did.
if [ -x fuzz/run.sh ]; then
  run fuzz/run.sh "${FUZZ_SECONDS:-30}"
fi

echo "All tests passed ($((SECONDS / 60)) min $((SECONDS % 60)) s)."
