#!/bin/sh
# The tools' manual pages in tools/man are those help2man makes from the
# tools' --help as built now: an option changed without running
# tools/man/update.sh fails here. The first line (help2man's version) is
# not compared.
#   ManPagesTest.sh <source folder> <bin folder>
set -eu
source=$1 bin=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sh "$source/tools/man/update.sh" "$bin" "$work"
status=0
for page in selfbuild-make.1 selfbuild-join.1; do
  tail -n +2 "$source/tools/man/$page" >"$work/kept"
  tail -n +2 "$work/$page" >"$work/made"
  if ! diff -u "$work/kept" "$work/made"; then
    echo "FAIL: tools/man/$page is not what the tool's --help gives now: run tools/man/update.sh $bin" >&2
    status=1
  fi
done
exit $status
