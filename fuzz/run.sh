#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz/ and fuzzes each for a
# while, starting from its committed seed corpus.
#   fuzz/run.sh [SECONDS] [TARGET...]   (default 60 seconds each; targets
#                                        HeaderFuzzer ChecksumFuzzer;
#                                        FUZZ_BUILD_DIR overrides the build folder)
# New inputs go to build-fuzz/corpus/TARGET/, crashing ones to
# build-fuzz/artifacts/; copy a crash into fuzz/corpus/TARGET/ once it is
# fixed so that every build replays it. Exits non-zero when a fuzzer found a
# fault.
set -euo pipefail

seconds=${1:-60}
shift || true
targets=("$@")
((${#targets[@]})) || targets=(HeaderFuzzer ChecksumFuzzer)
root=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSELFBUILD_FUZZ=ON -DSELFBUILD_TESTS=OFF -DSELFBUILD_WERROR=ON >/dev/null

artifacts=$build/artifacts
mkdir -p "$artifacts"
for target in "${targets[@]}"; do
  case $target in
    # 1024 bytes hold the largest header offset (255) plus a whole header and more.
    HeaderFuzzer) binary=selfbuild-header-fuzzer maxLen=1024 ;;
    # Enough for a few dozen lines of a checksum file.
    ChecksumFuzzer) binary=selfbuild-checksum-fuzzer maxLen=4096 ;;
    *) echo "no fuzz target $target" >&2; exit 2 ;;
  esac
  cmake --build "$build" --target "$binary"
  work=$build/corpus/$target
  mkdir -p "$work"
  "$build/bin/$binary" -max_total_time="$seconds" -max_len="$maxLen" -print_final_stats=1 \
    -artifact_prefix="$artifacts/" "$work" "$root/fuzz/corpus/$target"
done
