#!/bin/sh
# Compiles one C++ file for Windows as the compiler would, but through
# assembly text in which each function's own section (.text$NAME) is marked
# 2-byte aligned: the assembler would otherwise align and pad every one of
# them to 16 bytes (x86-64) or 4 (i686), which at -Oz is only lost space.
#
#   sh pe-compile.sh ASSEMBLER COMPILER ARGUMENTS... -c SOURCE -o OBJECT
set -eu
assembler=$1
shift
object=
previous=
for argument in "$@"; do
  [ "$previous" = -o ] && object=$argument
  previous=$argument
done
case " $* " in
  *" -c "*) ;;
  *) exec "$@" ;;  # not a compile to an object: as it is
esac
[ -n "$object" ] || exec "$@"
# The same command, stopped at the assembly text: -c becomes -S, the
# object's name that of the text.
count=$#
previous=
while [ "$count" -gt 0 ]; do
  argument=$1
  shift
  count=$((count - 1))
  if [ "$previous" = -o ]; then
    argument=$object.s
  elif [ "$argument" = -c ]; then
    argument=-S
  fi
  set -- "$@" "$argument"
  previous=$argument
done
trap 'rm -f "$object.s"' EXIT
"$@"
# The flags "x" become "x1": code, alignment 2**1. Not 2**0: a pointer to
# a member function marks a virtual one in its lowest bit, so the C++ ABI
# needs every function at an even address.
sed -i 's/^\(\t\.section\t\.text\$[^,]*,"x\)"$/\11"/' "$object.s"
"$assembler" -o "$object" "$object.s"
