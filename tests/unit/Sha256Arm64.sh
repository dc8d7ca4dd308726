#!/usr/bin/env bash
# The SHA-256 as built for arm64, run under qemu's user-mode emulation (whose
# "max" processor has the SHA-2 instructions): cross-builds
# bench/Sha256Sum.cpp with the SHA-256 sources, runs its self-test (standard
# vectors, the SHA-2 path against the portable one) and compares its digests
# of random files of many lengths with this system's sha256sum, on the SHA-2
# path and on the portable one.
#   Sha256Arm64.sh <source dir> <scratch dir>
# Exits 77 (skipped) where the cross compiler or qemu is not installed.
set -euo pipefail

source=$(realpath "$1")
work=$2
compiler=${SELFBUILD_ARM64_CXX:-aarch64-linux-gnu-g++}
qemu=${SELFBUILD_QEMU_ARM64:-qemu-aarch64-static}
for tool in "$compiler" "$qemu" sha256sum; do
  command -v "$tool" >/dev/null || { echo "skipped: no $tool"; exit 77; }
done

rm -rf "$work"
mkdir -p "$work/data"
"$compiler" -std=c++20 -O2 -Wall -Wextra -Wpedantic -Wshadow -Werror -static -I"$source/src" \
  "$source/bench/Sha256Sum.cpp" "$source/src/platform/sha256/Hasher.cpp" \
  "$source/src/platform/sha256/Portable.cpp" "$source/src/platform/sha256/ArmSha2.cpp" -o "$work/sha256sum-arm64"

run() { "$qemu" -cpu max "$work/sha256sum-arm64" "$@"; }
selfTest=$(run --self-test)
echo "$selfTest"
grep -qx 'path: armv8-sha2 (accelerated: armv8-sha2)' <<<"$selfTest" || {
  echo "FAIL: the emulated processor's SHA-2 instructions were not taken"
  exit 1
}
[ "$(SELFBUILD_SHA256=portable run --self-test)" = 'path: portable (accelerated: armv8-sha2)' ] || {
  echo "FAIL: SELFBUILD_SHA256=portable did not take the portable path"
  exit 1
}

cd "$work/data"
for n in $(seq 0 300) 4095 4096 4097 65599 1048576 3145783; do
  head -c "$n" /dev/urandom >"$(printf 'm%08d' "$n")"
done
sha256sum m* >"$work/expected"
for path in "" portable; do
  SELFBUILD_SHA256=$path run m* >"$work/actual"
  if ! diff "$work/expected" "$work/actual" >"$work/diff"; then
    echo "FAIL: digests differ from sha256sum's on the ${path:-SHA-2} path:"
    head -20 "$work/diff"
    exit 1
  fi
done
echo "All $(wc -l <"$work/expected") digests match sha256sum's on both paths."
