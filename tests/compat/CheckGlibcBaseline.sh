#!/usr/bin/env bash
# Checks that a Linux program starts on every glibc since a baseline: it asks
# for no glibc version above the baseline, no libgcc_s version above the one
# of that era's compiler, and needs no library but the listed ones.
#   CheckGlibcBaseline.sh <program> <glibc version> <gcc version> <library>...
# e.g. CheckGlibcBaseline.sh selfbuild-stub 2.17 4.8.0 libc.so.6 libm.so.6 ...
# Each fault is printed with the symbol or library that causes it; the exit
# status is 1 when there is any. readelf reads the program whatever its
# processor.
set -euo pipefail

if [ $# -lt 4 ]; then
  echo "usage: $0 <program> <glibc version> <gcc version> <library>..." >&2
  exit 2
fi
program=$1
glibcMax=$2
gccMax=$3
shift 3
allowed=" $* "
readelf=${READELF:-readelf}
name=$(basename "$program")

faults=0
fault() {
  echo "$name: $*"
  faults=$((faults + 1))
}

needed=$(LC_ALL=C "$readelf" -d -W "$program" | sed -n 's/.*(NEEDED).*Shared library: \[\(.*\)\]$/\1/p')
if [ -z "$needed" ]; then
  fault "names no needed library: not a dynamically linked program?"
fi
for library in $needed; do
  case "$allowed" in
    *" $library "*) ;;
    *) fault "needs $library, which is not among the allowed libraries:$allowed" ;;
  esac
done

# Every symbol with a version (name@VERSION, name@@VERSION), and the version
# needs themselves in case one is named without a symbol; the faults, one a
# line.
symbols=$(LC_ALL=C "$readelf" --dyn-syms -W "$program" | awk '$8 ~ /@/ { print "symbol", $8 }' | sort -u)
needs=$(LC_ALL=C "$readelf" -V -W "$program" | sed -n 's/.*Name: \(GLIBC_[0-9][0-9.]*\) .*/need \1/p' | sort -u)
count=$(grep -c . <<<"$symbols" || true)
if [ "$count" -eq 0 ]; then
  fault "has no versioned symbol: readelf read nothing?"
fi
report=$(printf '%s\n%s\n' "$symbols" "$needs" | awk -v glibc="$glibcMax" -v gcc="$gccMax" '
  # True when dotted version a is above b.
  function above(a, b,    x, y, n, m, i) {
    n = split(a, x, ".")
    m = split(b, y, ".")
    for (i = 1; i <= n || i <= m; i++) {
      if ((x[i] + 0) != (y[i] + 0)) return (x[i] + 0) > (y[i] + 0)
    }
    return 0
  }
  $1 == "need" {
    if (above(substr($2, 7), glibc)) print "needs the version " $2 ", newer than GLIBC_" glibc
    next
  }
  $1 == "symbol" {
    entry = $2
    sub(/@@/, "@", entry)
    at = index(entry, "@")
    symbol = substr(entry, 1, at - 1)
    version = substr(entry, at + 1)
    if (version == "GLIBC_PRIVATE") print symbol "@" version " is glibc'"'"'s own, different in every release"
    else if (version ~ /^GLIBC_[0-9]/) { if (above(substr(version, 7), glibc)) print symbol "@" version " is newer than GLIBC_" glibc }
    else if (version ~ /^GCC_[0-9]/) { if (above(substr(version, 5), gcc)) print symbol "@" version " is newer than GCC_" gcc }
    else print symbol "@" version " is of a library that is not allowed"
  }')
while IFS= read -r line; do
  [ -n "$line" ] && fault "$line"
done <<<"$report"

if [ "$faults" -gt 0 ]; then
  echo "$name: $faults faults; it would not start on glibc $glibcMax"
  exit 1
fi
echo "$name: $count versioned symbols, none above GLIBC_$glibcMax or GCC_$gccMax; needs only: $(echo $needed)"
