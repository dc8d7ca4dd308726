#!/usr/bin/env bash
# The README's shell examples, run as a reader who follows it from the top
# would run them: every fenced block marked `sh`, in order, in one shell, in
# a scratch folder. A block right after the line
#   <!-- not run by the doc test: REASON -->
# is passed over, and its reason printed. The README's own setup (packages,
# a build, build/bin on the PATH) is replaced by an equivalent one on the
# build under test; see docs/DEVELOPING.md.
#   ReadmeTest.sh <README.md> <build folder> <32-bit Windows build folder>
set -euo pipefail
readme=$1 build=$2 win32=$3
scratch=$(mktemp -d /tmp/readme-test-XXXXXX)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# --- The blocks, with the README line each starts on ---
mkdir "$scratch/blocks"
awk -v out="$scratch/blocks" '
  function flush() { close(file) }
  /^<!-- not run by the doc test:/ { skip = $0; sub(/^<!-- not run by the doc test: */, "", skip); sub(/ *-->$/, "", skip)
                                     if (skip == "") skip = "-"; pending = NR; next }
  inside && /^```/ { inside = 0; flush(); next }
  inside { print > file; next }
  /^```sh$/ {
    n++; inside = 1
    file = sprintf("%s/%03d.%d.%s", out, n, NR + 1, pending == NR - 1 ? "skip" : "run")
    if (pending == NR - 1) print skip > (file ".why")
    printf "" > file
    next
  }
  { pending = pending == NR - 1 && /^$/ ? 0 : pending }
' "$readme"
ls "$scratch/blocks" | grep -q '\.run$' || fail "no runnable sh block found in $readme"

# --- The setup the README's build section gives, on this build ---
cd "$scratch"
ln -s "$build" build
windowsStub=""
if [ -f "$win32/bin/selfbuild-stub.exe" ]; then
  ln -s "$win32" build-win32
  windowsStub=yes
fi
mkdir home
export HOME=$scratch/home
export PATH="$scratch/build/bin:$PATH"
unset DISPLAY
# The files the README takes as given: any file to send, and a set as a
# download leaves it (not executable), with its checksum file.
head -c 20000000 /dev/urandom >photos.zip
selfbuild-make photos.zip -o Photos.run --pieces 3 --title "Holiday Photos" --info "212 pictures" --checksums -q
chmod -x Photos.run

# --- One script of all the blocks, run in one shell ---
script=$scratch/readme.sh
{
  echo 'set -e'
  echo 'trap '\''echo "FAIL: README line $line: $BASH_COMMAND exited with status $?" >&2'\'' ERR'
  for block in "$scratch"/blocks/*; do
    case "$block" in *.why) continue ;; esac
    name=${block##*/}
    line=${name#*.}; line=${line%%.*}
    if [ "${name##*.}" = skip ]; then
      why=$(cat "$block.why")
      [ "$why" != - ] || fail "README line $line: a block not run must say why"
      printf 'echo "README line %s: not run (%s)"\n' "$line" "${why//\"/\\\"}"
      continue
    fi
    if grep -q 'build-win32/' "$block" && [ -z "$windowsStub" ]; then
      printf 'echo "README line %s: not run here: no 32-bit Windows stub in %s (scripts/test.sh runs this test again after building it)"\n' \
        "$line" "$win32"
      continue
    fi
    printf 'line=%s\necho "README line %s:"\n' "$line" "$line"
    cat "$block"
  done
  echo 'echo "Every example ran."'
} >"$script"
bash "$script"
