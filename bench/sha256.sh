#!/usr/bin/env bash
# Times the program's own SHA-256 (bin/selfbuild-sha256sum) against
# `openssl dgst -sha256` on the same file held in the page cache, on the
# processor's SHA instructions where it has them and on the portable path.
# Run by hand; never a test.
#
#   bench/sha256.sh [BUILD_DIR]
#
# BUILD_DIR holds bin/selfbuild-sha256sum (default build). Settings:
#   BENCH_DIR  scratch folder (default build-bench)
#   SIZE       bytes of the file to hash (default 1 GiB)
#   RUNS       timed runs of each command; the one with the least CPU time
#              counts (default 5)
#
# Also timed for reference: openssl with its SHA-instruction code turned off
# (OPENSSL_ia32cap, x86 only), the counterpart of our portable path, and
# coreutils' sha256sum. Needs the openssl command (Debian package: openssl).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
ours=$build/bin/selfbuild-sha256sum
bench=${BENCH_DIR:-$root/build-bench}
size=${SIZE:-1073741824}
runs=${RUNS:-5}
[[ -x $ours ]] || { echo "no $ours: build the selfbuild-sha256sum target first" >&2; exit 2; }
command -v openssl >/dev/null || { echo "needs the openssl command (Debian package: openssl)" >&2; exit 2; }
[[ -x /usr/bin/time ]] || { echo "needs /usr/bin/time (Debian package: time)" >&2; exit 2; }

mkdir -p "$bench"
data=$bench/sha256-input.bin
if [[ ! -f $data || $(stat -c %s "$data") != "$size" ]]; then
  echo "Writing $size random bytes to $data"
  head -c "$size" /dev/urandom >"$data"
fi
# Read once so that every timed run reads from memory.
cat "$data" >/dev/null

echo "Processor: $(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //')"
if grep -qw sha_ni /proc/cpuinfo; then
  echo "SHA instructions: yes (sha_ni)"
elif grep -qiw sha2 /proc/cpuinfo; then
  echo "SHA instructions: yes (sha2)"
else
  echo "SHA instructions: none"
fi
echo "$("$ours" --self-test | tail -n 1)"
echo "OpenSSL: $(openssl version)"
echo "Input: $size bytes in the page cache; the least CPU time of $runs runs"
echo "Load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
echo

# The run with the least CPU time (user + system), as "cpu wall"; the
# digest is checked against the first one. CPU time, because on a shared
# machine the wall time measures the other processes as much as the hash.
reference=
fastest() {
  local best= bestWall= digest cpu wall
  for ((i = 0; i < runs; i++)); do
    digest=$(/usr/bin/time -f '%e %U %S' -o "$bench/sha256-time" "$@" | grep -oE '[0-9a-f]{64}')
    read -r wall cpu < <(awk '{ printf "%s %.2f", $1, $2 + $3 }' "$bench/sha256-time")
    if [[ -z $reference ]]; then reference=$digest; fi
    if [[ $digest != "$reference" ]]; then
      echo "DIGEST DIFFERS: $* gave $digest, not $reference" >&2
      exit 1
    fi
    if [[ -z $best ]] || awk -v a="$cpu" -v b="$best" 'BEGIN { exit !(a < b) }'; then
      best=$cpu
      bestWall=$wall
    fi
  done
  echo "$best $bestWall"
}

declare -A seconds
names=()
measure() { # name, command...
  local name=$1
  shift
  names+=("$name")
  seconds[$name]=$(fastest "$@")
}
measure "openssl dgst -sha256" openssl dgst -sha256 "$data"
measure "selfbuild (chosen path)" "$ours" "$data"
measure "selfbuild (portable)" env SELFBUILD_SHA256=portable "$ours" "$data"
if [[ $(uname -m) == x86_64 ]]; then
  measure "openssl, SHA-NI off" env OPENSSL_ia32cap=":~0x20000000" openssl dgst -sha256 "$data"
fi
measure "coreutils sha256sum" sha256sum "$data"
echo "Load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo

read -r base _ <<<"${seconds["openssl dgst -sha256"]}"
printf '%-26s %8s %8s %8s %11s\n' "command" "CPU s" "wall s" "MB/s" "vs openssl"
for name in "${names[@]}"; do
  read -r cpu wall <<<"${seconds[$name]}"
  awk -v name="$name" -v cpu="$cpu" -v wall="$wall" -v size="$size" -v base="$base" \
    'BEGIN { printf "%-26s %8.2f %8.2f %8.0f %10.0f%%\n", name, cpu, wall, size / cpu / 1e6, 100 * base / cpu }'
done
echo "(MB/s and the ratio from CPU time; the ratio is openssl's CPU time over the command's)"
