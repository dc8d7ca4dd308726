#!/bin/sh
# What the bytes of a built Windows stub are: its sections, and from the
# linker's map which object files fill them, grouped as the program, the C++
# runtime, the MinGW runtime, imports, resources and relocations. The build
# writes the map beside the stub; `cmake --build BUILD --target stub-size`
# runs this script.
#
#   bench/stub-size.sh STUB.exe [OBJDUMP] [MAP]
#
# OBJDUMP defaults to objdump, MAP to the stub's name with .map.
set -eu

stub=$1
objdump=${2:-objdump}
map=${3:-${stub%.exe}.map}
[ -f "$stub" ] || { echo "no stub at $stub" >&2; exit 2; }
[ -f "$map" ] || { echo "no link map at $map (the build writes it when it links the stub)" >&2; exit 2; }

echo "$stub: $(wc -c <"$stub") bytes"
echo
echo "Sections (size in memory; on disk each is padded to 512 bytes):"
"$objdump" -h "$stub" | awk '$1 ~ /^[0-9]+$/ { printf "  %-10s %7d\n", $2, ("0x" $3) + 0 }' 2>/dev/null ||
  "$objdump" -h "$stub"

# Sums the input sections that the map places at a real address, per input
# file. GNU ld prints an input section on one line ("name addr size file")
# or, when its name is long, the name alone and the rest on the next line.
awk -v fileSize="$(wc -c <"$stub")" '
  function hex(s,    i, n, c) {
    n = 0
    s = tolower(s)
    sub(/^0x/, "", s)
    for (i = 1; i <= length(s); i++) {
      c = index("0123456789abcdef", substr(s, i, 1)) - 1
      n = n * 16 + c
    }
    return n
  }
  function add(section, address, size, file) {
    if (section ~ /^\.debug/ || hex(address) == 0 || hex(size) == 0) return
    sub(/.*\//, "", file)
    bytes[file] += hex(size)
  }
  function group(file) {
    if (file ~ /^dll stuff/) return "relocations (.reloc)"
    if (file ~ /\.res$/) return "resources: icon, manifest, version (.rsrc)"
    if (file ~ /^lib(kernel32|user32|gdi32|advapi32|comdlg32|comctl32|shell32|ole32)\.a/ || file ~ /^libmsvcrt\.a\(libmsvcrt_defs/ ||
        file ~ /^lib[a-z0-9]+\.a\(lib[a-z0-9]+[sht][0-9]*\.o\)$/) return "imports: DLL names, function names, address table (.idata)"
    if (file ~ /^lib(stdc\+\+|supc\+\+|gcc|gcc_eh)\.a/) return "C++ and GCC runtime (libstdc++, libgcc)"
    if (file ~ /^(crt[0-9a-z]*\.o|lib(mingw32|mingwex|msvcrt|moldname)\.a)/) return "MinGW runtime (start-up, CRT helpers)"
    return "the program (src/, the stub'"'"'s runtime stand-ins)"
  }
  /^Linker script and memory map/ { inMap = 1; next }
  !inMap { next }
  /^ \.[^ ]+$/ { pending = $1; next }
  pending != "" && /^ +0x[0-9a-f]+ +0x[0-9a-f]+ / {
    file = $3; for (i = 4; i <= NF; i++) file = file " " $i
    add(pending, $1, $2, file); pending = ""; next
  }
  /^ \.[^ ]+ +0x[0-9a-f]+ +0x[0-9a-f]+ / {
    file = $4; for (i = 5; i <= NF; i++) file = file " " $i
    add($1, $2, $3, file); pending = ""; next
  }
  { pending = "" }
  END {
    for (file in bytes) { g = group(file); total[g] += bytes[file]; sum += bytes[file] }
    print ""
    print "Bytes by origin (from the link map):"
    n = split("the program (src/, the stub'"'"'s runtime stand-ins)|C++ and GCC runtime (libstdc++, libgcc)|MinGW runtime (start-up, CRT helpers)|imports: DLL names, function names, address table (.idata)|resources: icon, manifest, version (.rsrc)|relocations (.reloc)", order, "|")
    for (i = 1; i <= n; i++) printf "  %7d  %s\n", total[order[i]], order[i]
    printf "  %7d  headers and padding to 512-byte file alignment\n", fileSize - sum
    print ""
    print "Largest object files:"
    for (file in bytes) printf "%d %s\n", bytes[file], file | "sort -rn | head -25 | awk '"'"'{ printf \"  %7d  \", $1; $1 = \"\"; sub(/^ /, \"\"); print }'"'"'"
  }' "$map"
