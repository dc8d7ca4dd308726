#!/bin/sh
# Writes the tools' manual pages from their --help and --version with
# help2man, into this folder (or OUT_DIR): run after changing an option, and
# commit the pages. The date in the pages is that of the latest entry of the
# package's changelog, so that the same sources give the same pages.
#   tools/man/update.sh BIN_DIR [OUT_DIR]
set -eu
bin=$1
here=$(cd "$(dirname "$0")" && pwd)
out=${2:-$here}
SOURCE_DATE_EPOCH=$(date -d "$(sed -n 's/^ -- .*>  //p' "$here/../debian/changelog" | head -n 1)" +%s)
export SOURCE_DATE_EPOCH
page() {
  help2man --no-info --section=1 --source="Korvane Self-Build" --name="$2" \
    --include="$here/$1.h2m" --output="$out/$1.1" "$bin/$1"
}
page selfbuild-make "cut a file into a self-build file and piece files"
page selfbuild-join "rebuild, inspect or check a self-build file without running it"
