#!/bin/sh
# selfbuild-make --for linux-arm64 in an installed layout: the tool in bin/,
# the arm64 stub as lib/selfbuild/selfbuild-stub-linux-arm64. The set starts
# with that stub, and the stub rebuilds it under the emulator, byte for byte.
#   MakeFor.sh <native selfbuild-make> <arm64 stub> <qemu-aarch64-static>
set -eu
make=$1 stub=$2 qemu=$3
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
echo "arm64 set made with --for linux-arm64 rebuilt under $qemu"
