#!/usr/bin/env bash
# Builds the libFuzzer target with clang in build-fuzz/ and fuzzes it for a
# while, starting from the committed seed corpus.
#   fuzz/run.sh [SECONDS]        (default 60; FUZZ_BUILD_DIR overrides the build folder)
# New inputs go to build-fuzz/corpus/, crashing ones to build-fuzz/artifacts/;
# copy a crash into fuzz/corpus/HeaderFuzzer/ once it is fixed so that every
# build replays it. Exits non-zero when the fuzzer found a fault.
set -euo pipefail

seconds=${1:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSELFBUILD_FUZZ=ON -DSELFBUILD_TESTS=OFF -DSELFBUILD_WERROR=ON >/dev/null
cmake --build "$build" --target selfbuild-header-fuzzer

work=$build/corpus/HeaderFuzzer
artifacts=$build/artifacts
mkdir -p "$work" "$artifacts"
# 1024 bytes hold the largest header offset (255) plus a whole header and more.
"$build/bin/selfbuild-header-fuzzer" -max_total_time="$seconds" -max_len=1024 -print_final_stats=1 \
  -artifact_prefix="$artifacts/" "$work" "$root/fuzz/corpus/HeaderFuzzer"
