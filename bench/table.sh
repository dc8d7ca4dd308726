#!/usr/bin/env bash
# One benchmark table from one run: selfbuild-join against cat (and,
# checked against its checksum file, against one SHA-256 pass), and
# selfbuild-make against split on the same 1 GiB file, the sizes of the three
# stubs, and how long the Linux stub takes to show its window. Run by hand;
# never a test. Prints Markdown, ready for the README.
#
#   bench/table.sh [BUILD_DIR]
#
# BUILD_DIR holds bin/selfbuild-join, bin/selfbuild-make and
# bin/selfbuild-stub (default: build). Settings:
#   BENCH_DIR    scratch folder on the disk under test (default build-bench)
#   RUNS         timed runs of each command per piece size (default 3)
#   SIZE         bytes of the file to cut and rebuild (default 1 GiB)
#   SHAPES       piece sizes (default "100000000 9000000")
#   DROP_CACHES  1: drop the page cache before every timed run (root only; the
#                default as root), 0: keep it
#   STUB_WIN32, STUB_WIN64  the Windows stubs to list (default
#                build-win32/bin/selfbuild-stub.exe, build-win64/...)
#   STARTS       timed starts of the Linux stub (default 5)
#   ROWS         all (default), or join: only the rebuilds (plain, checked, cat
#                and one SHA-256 pass), the set made once untimed
#
# Every command runs under /usr/bin/time -v: wall time (measured around it,
# in nanoseconds), CPU time (user + system) and peak resident memory. Runs
# alternate their order so that neither command always goes first. Ratios in
# a median row are ratios of the medians. Both tools write their output
# through to the disk (fsync) before they end, and cat and split do not, so
# the table also shows cat and split followed by sync of what they wrote
# ("+ sync"): the same work as the tools.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
join=$build/bin/selfbuild-join
make=$build/bin/selfbuild-make
stub=$build/bin/selfbuild-stub
bench=${BENCH_DIR:-$root/build-bench}
runs=${RUNS:-3}
size=${SIZE:-1073741824}
shapes=${SHAPES:-"100000000 9000000"}
starts=${STARTS:-5}
rows=${ROWS:-all}
stubWin32=${STUB_WIN32:-$root/build-win32/bin/selfbuild-stub.exe}
stubWin64=${STUB_WIN64:-$root/build-win64/bin/selfbuild-stub.exe}
if [[ -z ${DROP_CACHES:-} ]]; then
  DROP_CACHES=0
  [[ $(id -u) == 0 ]] && DROP_CACHES=1
fi
if [[ $DROP_CACHES == 1 && $(id -u) != 0 ]]; then
  echo "DROP_CACHES=1 needs root" >&2
  exit 2
fi
for tool in "$join" "$make" "$stub"; do
  [[ -x $tool ]] || { echo "no $tool: build selfbuild-join, selfbuild-make and selfbuild-stub first" >&2; exit 2; }
done
for command in /usr/bin/time Xvfb xdotool xev openssl; do
  command -v "$command" >/dev/null || { echo "needs $command (Debian packages time, xvfb, xdotool, x11-utils, openssl)" >&2; exit 2; }
done

# The join tool's command line: FILE -o DIR, or the older SELFBUILD OUTPUT_DIR.
joinHelp=$("$join" --help 2>&1 || true)
newJoin=0
grep -qE -- '(^|[[:space:]])-o([[:space:],]|$)' <<<"$joinHelp" && newJoin=1

settle() {
  sync
  if [[ $DROP_CACHES == 1 ]]; then echo 3 >/proc/sys/vm/drop_caches; fi
}

# Runs a command under /usr/bin/time -v; prints "WALL_SECONDS CPU_SECONDS MAX_RSS_KIB".
timed() {
  local log=$bench/time.log start end
  start=$(date +%s%N)
  /usr/bin/time -v -o "$log" "$@" >/dev/null || { echo "failed: $*" >&2; return 1; }
  end=$(date +%s%N)
  awk -v ns=$((end - start)) -F': ' '
    /User time \(seconds\)/ { cpu += $2 }
    /System time \(seconds\)/ { cpu += $2 }
    /Maximum resident set size/ { rss = $2 }
    END { printf "%.3f %.2f %d\n", ns / 1e9, cpu, rss }' "$log"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
field() { printf '%s\n' "${@:2}" | awk -v n="$1" '{ print $n }'; }
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
# "wall s / CPU s / RSS MiB" of one measurement.
cell() { awk -v w="$1" -v c="$2" -v r="$3" 'BEGIN { printf "%.3f s / %.2f s / %.1f MiB", w, c, r / 1024 }'; }
# The cell of the medians of a list of measurements.
medianCell() { cell "$(field 1 "$@" | median)" "$(field 2 "$@" | median)" "$(field 3 "$@" | median)"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
commas() { sed ':a; s/\B[0-9]\{3\}\>/,&/; ta' <<<"$1"; }

mkdir -p "$bench"
input=$bench/input.bin
if [[ ! -f $input || $(stat -c %s "$input") != "$size" ]]; then
  echo "making $input ($size bytes)" >&2
  head -c "$size" /dev/urandom >"$input"
fi
out=$bench/out
name=joined.bin

cpu=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)
fs=$(df -T "$bench" | awk 'NR == 2 { print $2 }')
echo "## Benchmark run $(date -u '+%Y-%m-%d %H:%M UTC')"
echo
echo "Machine: $(nproc) cores, $cpu; $(awk '{ printf "%.1f GiB", $2 / 1048576 }' <(grep MemTotal /proc/meminfo)) memory;" \
  "$fs file system on $(df "$bench" | awk 'NR == 2 { print $1 }'); Linux $(uname -r)."
if grep -qw sha_ni /proc/cpuinfo; then
  echo "SHA-256 instructions: yes (sha_ni), used by selfbuild-join and openssl."
else
  echo "SHA-256 instructions: no (sha_ni absent); both hash in portable code."
fi
echo "Load average before the run: $(cut -d' ' -f1-3 /proc/loadavg)."
if [[ $DROP_CACHES == 1 ]]; then
  echo "Page cache dropped before every timed run: every read comes from the disk."
else
  echo "Page cache kept: reads come from memory."
fi
echo "Input: $(commas "$size") bytes of random data; every command timed $runs times per piece size."
echo "Cells: wall time / CPU time (user + system) / peak resident memory."

for piece in $shapes; do
  dir=$bench/table-$piece
  rm -rf "$dir" "$out"
  mkdir -p "$dir/make" "$dir/split" "$out"
  self=$dir/make/Bench.run
  makeIt() {
    rm -f "$dir"/make/*
    timed "$make" "$input" -o "$self" --stub "$stub" --piece-size "$piece" --file-name "$name" --title Benchmark --force
  }
  splitIt() {
    rm -f "$dir"/split/*
    timed split -b "$piece" -a 4 -d "$input" "$dir/split/part."
  }
  # split followed by fsync of every file it wrote; timed as one command.
  splitSync() {
    rm -f "$dir"/split/*
    timed sh -c 'split -b "$1" -a 4 -d "$2" "$3/part." && sync "$3"/part.*' sh "$piece" "$input" "$dir/split"
  }

  makes=() splits=() splitSyncs=()
  makeRuns=$runs
  if [[ $rows == join ]]; then makeIt >/dev/null; makeRuns=0; fi
  for ((i = 0; i < makeRuns; i++)); do
    if ((i % 2 == 0)); then
      settle; makes+=("$(makeIt)"); settle; splits+=("$(splitIt)")
    else
      settle; splits+=("$(splitIt)"); settle; makes+=("$(makeIt)")
    fi
    settle; splitSyncs+=("$(splitSync)")
  done
  rm -f "$dir"/split/*

  # The pieces for cat: the first piece cut out of the self-build file, then
  # the piece files, in order.
  offset=$(($(stat -c %s "$stub") + 445))
  tail -c +$((offset + 1)) "$self" >"$dir/first.bin"
  pieces=("$dir/first.bin")
  for ((n = 1; ; n++)); do
    path=$(printf '%s/make/Bench.%03d' "$dir" "$n")
    [[ -f $path ]] || break
    pieces+=("$path")
  done

  # The plain rebuild goes without the check (selfbuild-make writes a
  # checksum file by default); the checked one reads it.
  verified=0
  if ((newJoin)); then
    joinCommand=("$join" "$self" -o "$out" -q --force)
    if [[ -f ${self%.*}.sha256 ]] && grep -q -- --no-verify <<<"$joinHelp"; then
      verified=1
      checkedCommand=("${joinCommand[@]}")
      joinCommand+=(--no-verify)
    fi
  else
    joinCommand=("$join" "$self" "$out")
  fi
  # Once, untimed: both must rebuild the input exactly.
  "${joinCommand[@]}" >/dev/null && cmp -s "$input" "$out/$name" || { echo "selfbuild-join rebuilt the wrong bytes" >&2; exit 1; }
  rm -f "$out/$name"
  cat "${pieces[@]}" >"$out/$name" && cmp -s "$input" "$out/$name" || { echo "cat rebuilt the wrong bytes" >&2; exit 1; }
  rm -f "$out/$name"

  cats=() joins=() catSyncs=() checkeds=() hashes=()
  runCat() { timed sh -c 'exec cat "$@" >"$0"' "$out/$name" "${pieces[@]}"; }
  runCatSync() { timed sh -c 'cat "$@" >"$0" && sync "$0"' "$out/$name" "${pieces[@]}"; }
  runJoin() { timed "${joinCommand[@]}"; }
  runChecked() { timed "${checkedCommand[@]}"; }
  # One SHA-256 pass over the same data: openssl reading the self-build
  # file and the piece files itself (no pipe between).
  runHash() { timed openssl dgst -sha256 "$self" "${pieces[@]:1}"; }
  for ((i = 0; i < runs; i++)); do
    if ((i % 2 == 0)); then
      settle; cats+=("$(runCat)"); rm -f "$out/$name"; settle; joins+=("$(runJoin)"); rm -f "$out/$name"
    else
      settle; joins+=("$(runJoin)"); rm -f "$out/$name"; settle; cats+=("$(runCat)"); rm -f "$out/$name"
    fi
    settle; catSyncs+=("$(runCatSync)"); rm -f "$out/$name"
    if ((verified)); then
      settle; checkeds+=("$(runChecked)"); rm -f "$out/$name"
      settle; hashes+=("$(runHash)")
    fi
  done

  count=$((${#pieces[@]} - 1))
  echo
  echo "### Pieces of $(commas "$piece") bytes (the first piece and $count piece files)"
  echo
  echo "| Run | cat | cat + sync | selfbuild-join | join / cat wall | join / cat CPU | join / (cat + sync) wall |"
  echo "|---|---|---|---|---|---|---|"
  for ((i = 0; i < runs; i++)); do
    read -r cw cc cr <<<"${cats[i]}"
    read -r sw sc sr <<<"${catSyncs[i]}"
    read -r jw jc jr <<<"${joins[i]}"
    echo "| $((i + 1)) | $(cell "$cw" "$cc" "$cr") | $(cell "$sw" "$sc" "$sr") | $(cell "$jw" "$jc" "$jr") |" \
      "$(ratio "$jw" "$cw") | $(ratio "$jc" "$(awk -v c="$cc" 'BEGIN { print (c > 0) ? c : 0.01 }')") | $(ratio "$jw" "$sw") |"
  done
  cw=$(field 1 "${cats[@]}" | median) cc=$(field 2 "${cats[@]}" | median)
  jw=$(field 1 "${joins[@]}" | median) jc=$(field 2 "${joins[@]}" | median)
  sw=$(field 1 "${catSyncs[@]}" | median)
  echo "| **median** | $(medianCell "${cats[@]}") | $(medianCell "${catSyncs[@]}") | $(medianCell "${joins[@]}") |" \
    "**$(ratio "$jw" "$cw")** | **$(ratio "$jc" "$(awk -v c="$cc" 'BEGIN { print (c > 0) ? c : 0.01 }')")** | **$(ratio "$jw" "$sw")** |"
  if ((verified)); then
    echo
    echo "Checked against the checksum file (selfbuild-join without --no-verify), against the plain rebuild above"
    echo "and one SHA-256 pass over the same files (\`openssl dgst -sha256 FILE PIECES\`); the goal is a checked"
    echo "rebuild within 1.15 × the longer of the two."
    echo
    echo "| Run | selfbuild-join checked | SHA-256 pass | checked / max(plain, SHA-256) wall |"
    echo "|---|---|---|---|"
    for ((i = 0; i < runs; i++)); do
      read -r kw kc kr <<<"${checkeds[i]}"
      read -r hw hc hr <<<"${hashes[i]}"
      read -r jw1 jc1 jr1 <<<"${joins[i]}"
      echo "| $((i + 1)) | $(cell "$kw" "$kc" "$kr") | $(cell "$hw" "$hc" "$hr") |" \
        "$(ratio "$kw" "$(awk -v a="$jw1" -v b="$hw" 'BEGIN { print (a > b) ? a : b }')") |"
    done
    kw=$(field 1 "${checkeds[@]}" | median) hw=$(field 1 "${hashes[@]}" | median)
    echo "| **median** | $(medianCell "${checkeds[@]}") | $(medianCell "${hashes[@]}") |" \
      "**$(ratio "$kw" "$(awk -v a="$jw" -v b="$hw" 'BEGIN { print (a > b) ? a : b }')")** |"
  fi
  if [[ $rows == join ]]; then
    rm -rf "$dir"
    continue
  fi
  echo
  echo "| Run | split | split + sync | selfbuild-make | make / split wall | make / (split + sync) wall |"
  echo "|---|---|---|---|---|---|"
  for ((i = 0; i < runs; i++)); do
    read -r pw pc pr <<<"${splits[i]}"
    read -r qw qc qr <<<"${splitSyncs[i]}"
    read -r mw mc mr <<<"${makes[i]}"
    echo "| $((i + 1)) | $(cell "$pw" "$pc" "$pr") | $(cell "$qw" "$qc" "$qr") | $(cell "$mw" "$mc" "$mr") |" \
      "$(ratio "$mw" "$pw") | $(ratio "$mw" "$qw") |"
  done
  mw=$(field 1 "${makes[@]}" | median)
  echo "| **median** | $(medianCell "${splits[@]}") | $(medianCell "${splitSyncs[@]}") | $(medianCell "${makes[@]}") |" \
    "**$(ratio "$mw" "$(field 1 "${splits[@]}" | median)")** | **$(ratio "$mw" "$(field 1 "${splitSyncs[@]}" | median)")** |"
  rm -rf "$dir"
done
rm -rf "$out"
echo
echo "Load average after the run: $(cut -d' ' -f1-3 /proc/loadavg)."
[[ $rows == join ]] && exit 0

echo
echo "### Stubs"
echo
echo "| Stub | Bytes |"
echo "|---|---|"
for entry in "Linux x86-64:$stub" "Windows 32-bit:$stubWin32" "Windows 64-bit:$stubWin64"; do
  label=${entry%%:*} path=${entry#*:}
  if [[ -f $path ]]; then
    echo "| $label (\`${path#"$root"/}\`) | $(commas "$(stat -c %s "$path")") |"
  else
    echo "| $label (\`${path#"$root"/}\`) | not built |"
  fi
done

# Start to window: the Linux stub on a private X server, with a small
# self-build file beside it. xev watches the screen's top-level windows, and
# the clock stops when the first ordinary window is mapped; xdotool then
# checks that it is the stub's main window. (Polling xdotool instead floods
# a loaded X server with connections, until one of the stub's is refused.)
startDir=$bench/start
rm -rf "$startDir"
mkdir -p "$startDir"
head -c 100000 /dev/urandom >"$startDir/small.bin"
"$make" "$startDir/small.bin" -o "$startDir/Start.run" --stub "$stub" --title Benchmark --force >/dev/null
displayFile=$startDir/display
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$displayFile" 2>/dev/null &
xvfb=$!
xev=""
trap 'kill $xev $xvfb 2>/dev/null; wait $xev $xvfb 2>/dev/null; rm -rf "$startDir"' EXIT
for _ in $(seq 200); do [[ -s $displayFile ]] && break; sleep 0.05; done
[[ -s $displayFile ]] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(cat "$displayFile")"
mkfifo "$startDir/events"
stdbuf -oL xev -root -event substructure >"$startDir/events" 2>/dev/null &
xev=$!
exec 4<"$startDir/events"
sleep 0.5  # xev selects its events before the first start
# Sets startSeconds to one start's time.
startOnce() {
  local start end pid line shown=0
  start=$(date +%s%N)
  "$startDir/Start.run" >/dev/null 2>&1 &
  pid=$!
  # xev prints an event over several lines: "MapNotify event, ..." and then
  # "    event 0x..., window 0x..., override NO".
  while IFS= read -r -t 30 line <&4; do
    [[ $line == MapNotify* ]] || continue
    IFS= read -r -t 30 line <&4 || break
    if [[ $line == *"override NO"* ]]; then shown=1; break; fi
  done
  end=$(date +%s%N)
  if ((shown)) && ! xdotool search --onlyvisible --classname '^korvane-selfbuild$' >/dev/null; then shown=0; fi
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  ((shown)) || { echo "the stub's window did not show" >&2; exit 1; }
  startSeconds=$(awk -v ns=$((end - start)) 'BEGIN { printf "%.3f", ns / 1e9 }')
}
cold=""
if [[ $DROP_CACHES == 1 ]]; then
  settle
  startOnce
  cold=$startSeconds
else
  startOnce  # untimed: loads the stub and its libraries into the cache
fi
warm=()
for ((i = 0; i < starts; i++)); do
  startOnce
  warm+=("$startSeconds")
done
echo
echo "### Linux stub: start to window on screen (Xvfb)"
echo
echo "| | Seconds |"
echo "|---|---|"
[[ -n $cold ]] && echo "| first start, page cache dropped | $cold |"
echo "| later starts (${#warm[@]}): $(printf '%s, ' "${warm[@]}" | sed 's/, $//') | median **$(printf '%s\n' "${warm[@]}" | median)** |"
