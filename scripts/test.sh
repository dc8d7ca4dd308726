#!/usr/bin/env bash
# Sets everything up and runs every test: installs the packages, builds the
# native programs, the arm64 Linux stub and the Windows stubs, runs the unit,
# window-logic, fuzz corpus and end-to-end tests (Xvfb, qemu, Wine), then a
# short fuzz run.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh all

jobs=$(nproc)
run() { echo "+ $*"; "$@"; }

# Native build: the Linux stub, selfbuild-make, the tests. Its install test
# installs the arm64 stub beside its own, so its tests run once that is built.
run cmake -S . -B build -G Ninja -DSELFBUILD_WERROR=ON -DSELFBUILD_TESTS=ON \
  -DSELFBUILD_STUB_LINUX_ARM64="$PWD/build-arm64/bin/selfbuild-stub"
run cmake --build build
# The arm64 Linux stub, cross-built, its tests run under qemu-aarch64-static
# by the native build's tools and end-to-end programs.
run cmake -S . -B build-arm64 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux.cmake \
  -DSELFBUILD_WERROR=ON -DSELFBUILD_NATIVE_BIN="$PWD/build/bin"
run cmake --build build-arm64
run ctest --test-dir build --output-on-failure -j "$jobs"
run ctest --test-dir build-arm64 --output-on-failure -j "$jobs"

# Both Windows stubs, cross-built, each tested under Wine of its width: the
# 32-bit one (what users get) under the 32-bit loader, the 64-bit one under
# wine64.
#
# Some hosts run only 64-bit programs: there the 32-bit loader cannot start
# ("Exec format error"). The host is asked once. Where it cannot, the same
# 32-bit suite runs under Debian's 32-bit Wine run by the i386 user-mode
# emulator (scripts/emulated-wine32.sh sets it up once per machine), with one
# Wine server, prefix and display for the whole suite, since every Wine
# process starts slowly there. Only where even that cannot be set up, the
# 32-bit stub and tools are built and checked as files (size budget, seal,
# imports, manifest, stub-size), and the run says that the 32-bit suite was
# skipped and why. SELFBUILD_NO_32BIT=1 takes that path on any host.
win32Reason=""
win32Way=""
win32Config=(-DSELFBUILD_WINE=/usr/lib/wine/wine -DSELFBUILD_WINE_SHARED=OFF)
if [ -n "${SELFBUILD_NO_32BIT:-}" ]; then
  win32Reason="SELFBUILD_NO_32BIT is set"
elif probe=$(/usr/lib/wine/wine --version 2>&1); then
  win32Way="under the native 32-bit Wine ($probe)"
else
  case "$probe" in
    *"Exec format error"*) why="this host cannot run 32-bit programs (Exec format error)" ;;
    *) why="this host cannot run 32-bit programs ($(printf '%s' "$probe" | tail -n 1))" ;;
  esac
  if loader=$(bash scripts/emulated-wine32.sh setup); then
    win32Way="emulated: 32-bit Wine under $(bash scripts/emulated-wine32.sh describe), since $why"
    win32Config=(-DSELFBUILD_WINE="$loader" -DSELFBUILD_WINE_SHARED=ON)
  else
    win32Reason="$why, and the emulated 32-bit Wine could not be set up (see above)"
  fi
fi
if [ -n "$win32Way" ]; then
  echo "32-bit Windows suite: runs $win32Way."
fi

for arch in i686 x86_64; do
  dir=build-win32
  config=("${win32Config[@]}")
  if [ "$arch" = x86_64 ]; then dir=build-win64; config=(); fi
  run cmake -S . -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="cmake/mingw-$arch.cmake" \
    -DSELFBUILD_WERROR=ON -DSELFBUILD_NATIVE_BIN="$PWD/build/bin" "${config[@]}"
  run cmake --build "$dir"
  if [ "$arch" = i686 ] && [ -n "$win32Reason" ]; then
    # Only the checks that start no 32-bit process.
    run ctest --test-dir "$dir" --output-on-failure -j "$jobs" -L no-wine
    run cmake --build "$dir" --target stub-size
    echo "32-bit Windows suite skipped: $win32Reason"
  else
    run ctest --test-dir "$dir" --output-on-failure -j "$jobs"
  fi
done

# The README's examples once more, now that the 32-bit Windows stub its
# Windows example takes is built (the first run passed over that example).
run ctest --test-dir build --output-on-failure -R '^docs\.readme$'

# A short fuzz run on top of the corpus replay that ctest already did.
if [ -x fuzz/run.sh ]; then
  run fuzz/run.sh "${FUZZ_SECONDS:-30}"
fi

if [ -n "$win32Reason" ]; then
  echo "32-bit Windows suite skipped: $win32Reason"
else
  echo "32-bit Windows suite: ran in full $win32Way."
fi
echo "All tests passed ($((SECONDS / 60)) min $((SECONDS % 60)) s)."
