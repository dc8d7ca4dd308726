#!/usr/bin/env bash
# Times the piece joiner (bin/selfbuild-join) against cat joining the same
# pieces, and measures the joiner's peak memory. Run by hand; never a test.
#
#   bench/join-vs-cat.sh [BUILD_DIR]
#
# BUILD_DIR holds bin/selfbuild-join (default build). Settings:
#   BENCH_DIR    scratch folder on the disk under test (default build-bench)
#   RUNS         timed runs of each command per shape (default 5)
#   SIZE         bytes of the file to rebuild (default 1 GiB)
#   DROP_CACHES  1: drop the page cache before every run (root only; the
#                default as root), 0: keep it, so the reads come from memory
#   SHAPES       piece sizes to try (default "9000000 100000000": buffered
#                pieces, and pieces above the 10,000,000-byte threshold that
#                are streamed)
#
# Both commands read the same bytes: the first piece is cut out of the
# self-build file as a file of its own for cat. The output goes to the same
# disk and is removed between runs, followed by sync.
#
# cat (coreutils 9) and the joiner both copy inside the kernel with
# copy_file_range, one copy per byte, and the joiner asks the disk to write
# each slice as it goes; a checked rebuild copies the same way and reads each
# slice back from the page cache to hash it. Where the kernel refuses the
# copy (other file systems, special files) the joiner reads into its 61,440-
# byte buffer and writes from it. For reference the script also times dd with
# that buffer size over the unsplit input: that fallback without the pieces.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
join=$build/bin/selfbuild-join
bench=${BENCH_DIR:-$root/build-bench}
runs=${RUNS:-5}
size=${SIZE:-1073741824}
shapes=${SHAPES:-"9000000 100000000"}
if [[ -z ${DROP_CACHES:-} ]]; then
  DROP_CACHES=0
  [[ $(id -u) == 0 ]] && DROP_CACHES=1
fi
if [[ $DROP_CACHES == 1 && $(id -u) != 0 ]]; then
  echo "DROP_CACHES=1 needs root" >&2
  exit 2
fi
[[ -x $join ]] || { echo "no $join: build the selfbuild-join target first" >&2; exit 2; }
# The join tool's command line: FILE -o DIR, or the older SELFBUILD OUTPUT_DIR.
joinHelp=$("$join" --help 2>&1 || true)
newJoin=0
grep -qE -- '(^|[[:space:]])-o([[:space:],]|$)' <<<"$joinHelp" && newJoin=1
joinInto() {
  if ((newJoin)); then "$join" "$1" -o "$2" -q --force; else "$join" "$1" "$2"; fi
}
[[ -x /usr/bin/time ]] || { echo "needs /usr/bin/time (Debian package: time)" >&2; exit 2; }

stubLength=4096
name=joined.bin

# n as four little-endian bytes.
le32() {
  local v=$1
  printf "\\$(printf %03o $((v & 255)))\\$(printf %03o $(((v >> 8) & 255)))"
  printf "\\$(printf %03o $(((v >> 16) & 255)))\\$(printf %03o $(((v >> 24) & 255)))"
}
# A length-prefixed string field of the header: length byte, text, padding.
shortString() {
  local text=$1 capacity=$2
  printf "\\$(printf %03o ${#text})%s" "$text"
  head -c $((capacity - ${#text})) /dev/zero
}
# A stand-in stub: the sealed length slot (the marker, then the stub's length)
# padded to stubLength bytes, as the build seals the real stub.
# The marker comes from its one definition, in hex.
markerHex=$(sed -n 's/.*StubSealMarkerHex = "\([0-9a-f]*\)".*/\1/p' "$root/src/container/StubSealMarker.h")
[[ -n $markerHex ]] || { echo "no StubSealMarkerHex in src/container/StubSealMarker.h" >&2; exit 2; }
fakeStub() {
  local i
  for ((i = 0; i < ${#markerHex}; i += 2)); do printf "\\$(printf %03o "0x${markerHex:i:2}")"; done
  le32 $stubLength
  head -c $((stubLength - ${#markerHex} / 2 - 4)) /dev/zero
}
header() {
  shortString "Benchmark" 50
  shortString "" 255
  shortString "$name" 50
  shortString "" 80
  le32 "$size"
  printf '\000\000'
}

settle() {
  sync
  if [[ $DROP_CACHES == 1 ]]; then echo 3 >/proc/sys/vm/drop_caches; fi
}

# Runs a command under /usr/bin/time -v; prints "SECONDS MAX_RSS_KIB".
timed() {
  local log=$bench/time.log start end
  start=$(date +%s%N)
  /usr/bin/time -v -o "$log" "$@" >/dev/null || { echo "failed: $*" >&2; return 1; }
  end=$(date +%s%N)
  local rss
  rss=$(awk -F: '/Maximum resident set size/ {gsub(/ /, "", $2); print $2}' "$log")
  awk -v ns=$((end - start)) -v rss="$rss" 'BEGIN { printf "%.3f %d\n", ns / 1e9, rss }'
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

mkdir -p "$bench"
input=$bench/input.bin
if [[ ! -f $input || $(stat -c %s "$input") != "$size" ]]; then
  echo "making $input ($size bytes)"
  head -c "$size" /dev/urandom >"$input"
fi

echo "machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg); disk: $(df -hT "$bench" | awk 'NR == 2 { print $2, $1 }')"
if [[ $DROP_CACHES == 1 ]]; then
  echo "between runs: rm output, sync, drop caches (reads come from disk)"
else
  echo "between runs: rm output, sync; caches kept (reads come from memory)"
fi

for piece in $shapes; do
  dir=$bench/pieces-$piece
  self=$dir/Bench.exe
  if [[ ! -f $dir/complete ]]; then
    echo "cutting $input into pieces of $piece bytes"
    rm -rf "$dir"
    mkdir -p "$dir"
    split -b "$piece" -a 4 -d "$input" "$dir/part."
    # The first piece goes into the self-build file and, for cat, stays a file of its own.
    mv "$dir/part.0000" "$dir/first.bin"
    { fakeStub; header; cat "$dir/first.bin"; } >"$self"
    for part in "$dir"/part.*; do
      n=$((10#${part##*.}))
      mv "$part" "$(printf '%s/Bench.%03d' "$dir" "$n")"
    done
    touch "$dir/complete"
  fi
  pieces=()
  for ((n = 1; ; n++)); do
    path=$(printf '%s/Bench.%03d' "$dir" "$n")
    [[ -f $path ]] || break
    pieces+=("$path")
  done
  out=$bench/out
  mkdir -p "$out"
  rm -f "$out/$name"

  # Once, untimed: both must rebuild the input exactly.
  joinInto "$self" "$out" >/dev/null && cmp "$input" "$out/$name" || { echo "selfbuild-join rebuilt the wrong bytes" >&2; exit 1; }
  rm -f "$out/$name"
  cat "$dir/first.bin" "${pieces[@]}" >"$out/$name" && cmp "$input" "$out/$name" || { echo "cat mismatch" >&2; exit 1; }
  rm -f "$out/$name"

  catTimes=() joinTimes=() ddTimes=() ratios=() joinRss=() catRss=()
  runCat() {
    settle
    result=$(timed sh -c 'exec cat "$@" >"$0"' "$out/$name" "$dir/first.bin" "${pieces[@]}")
    read -r t rss <<<"$result"
    catTimes+=("$t") catRss+=("$rss")
    rm -f "$out/$name"
  }
  runJoin() {
    settle
    if ((newJoin)); then
      result=$(timed "$join" "$self" -o "$out" -q --force)
    else
      result=$(timed "$join" "$self" "$out")
    fi
    read -r t rss <<<"$result"
    joinTimes+=("$t") joinRss+=("$rss")
    rm -f "$out/$name"
  }
  runDd() {
    settle
    result=$(timed dd if="$input" of="$out/$name" bs=61440 status=none)
    read -r t rss <<<"$result"
    ddTimes+=("$t")
    rm -f "$out/$name"
  }
  for ((i = 0; i < runs; i++)); do
    # Alternate the order so that neither command always follows the other.
    if ((i % 2 == 0)); then runCat; runJoin; else runJoin; runCat; fi
    runDd
    ratios+=("$(awk -v j="${joinTimes[i]}" -v c="${catTimes[i]}" 'BEGIN { printf "%.3f", j / c }')")
    echo "  run $((i + 1)): cat ${catTimes[i]} s, join ${joinTimes[i]} s, ratio ${ratios[i]}," \
      "join RSS ${joinRss[i]} KiB; dd reference ${ddTimes[i]} s"
  done
  catMedian=$(printf '%s\n' "${catTimes[@]}" | median)
  joinMedian=$(printf '%s\n' "${joinTimes[@]}" | median)
  ratioMedian=$(printf '%s\n' "${ratios[@]}" | median)
  ddMedian=$(printf '%s\n' "${ddTimes[@]}" | median)
  peak=$(printf '%s\n' "${joinRss[@]}" | sort -n | tail -1)
  catPeak=$(printf '%s\n' "${catRss[@]}" | sort -n | tail -1)
  echo "pieces of $piece bytes (${#pieces[@]} piece files + first piece): median cat $catMedian s, median join $joinMedian s," \
    "median ratio join/cat $ratioMedian; join peak RSS $peak KiB ($(awk -v k="$peak" 'BEGIN { printf "%.2f", k / 1024 }') MiB)," \
    "cat peak RSS $catPeak KiB; median dd reference $ddMedian s"
done
