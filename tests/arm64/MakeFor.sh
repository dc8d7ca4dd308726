#!/bin/sh
# selfbuild-make --for linux-arm64 in an installed layout: the tool in bin/,
# the arm64 stub as lib/selfbuild/selfbuild-stub-linux-arm64. The set starts
# with that stub, and the stub rebuilds it under the emulator, byte for byte.
# The arm64 build's own selfbuild-make, run under the emulator beside its
# stub, takes that stub for linux-arm64 and never for linux (x86-64).
#   MakeFor.sh <native selfbuild-make> <arm64 stub> <qemu-aarch64-static> <arm64 selfbuild-make>
set -eu
make=$1 stub=$2 qemu=$3 armMake=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir -p "$work/prefix/bin" "$work/prefix/lib/selfbuild" "$work/set"
cp "$make" "$work/prefix/bin/selfbuild-make"
cp "$stub" "$work/prefix/lib/selfbuild/selfbuild-stub-linux-arm64"
head -c 300000 /dev/urandom >"$work/input.bin"

"$work/prefix/bin/selfbuild-make" "$work/input.bin" -o "$work/set/Input.run" --for linux-arm64 --pieces 3 \
  --checksums >/dev/null || fail "make --for linux-arm64"
size=$(wc -c <"$stub")
head -c "$size" "$work/set/Input.run" | cmp -s - "$stub" || fail "the set does not start with the arm64 stub"

"$qemu" -L / "$work/set/Input.run" --check >/dev/null || fail "--check under the emulator"
"$qemu" -L / "$work/set/Input.run" -o "$work/out" >/dev/null || fail "-o under the emulator"
cmp "$work/out/input.bin" "$work/input.bin" || fail "the rebuilt file differs from the input"
"$qemu" -L / "$armMake" "$work/input.bin" -o "$work/set/Own.run" --for linux-arm64 >/dev/null ||
  fail "the arm64 selfbuild-make --for linux-arm64 beside its stub"
head -c "$size" "$work/set/Own.run" | cmp -s - "$stub" || fail "the arm64 tool's set does not start with its stub"
status=0
"$qemu" -L / "$armMake" "$work/input.bin" -o "$work/set/Other.run" --for linux 2>"$work/err.txt" >/dev/null ||
  status=$?
[ "$status" = 1 ] || fail "the arm64 selfbuild-make --for linux: status $status, not 1 (its own stub taken?)"
[ ! -e "$work/set/Other.run" ] || fail "Other.run written without a stub for linux"
echo "arm64 set made with --for linux-arm64 rebuilt under $qemu"
