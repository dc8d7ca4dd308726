#!/usr/bin/env bash
# Runs BaselineProbe in an empty folder of its own and checks that every
# check passed and that the destructors ran exactly once.
#   RunProbe.sh <BaselineProbe> [<emulator and its options>...]
# An emulator (qemu-aarch64-static -L /) runs a probe built for another
# processor.
set -euo pipefail
probe=$1
shift
dir=$(mktemp -d /tmp/sbprobe-XXXXXX)
trap 'rm -rf "$dir"' EXIT
status=0
output=$("$@" "$probe" "$dir" 2>&1) || status=$?
echo "$output"
ran=$(grep -c '^destructor ran$' <<<"$output" || true)
if [ "$status" -ne 0 ] || ! grep -q '^0 failed$' <<<"$output" || [ "$ran" -ne 1 ]; then
  echo "RunProbe: exit status $status, destructors ran $ran times (expected 0 and once)"
  exit 1
fi
