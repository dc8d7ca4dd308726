#!/bin/sh
# The tools installed into a temporary prefix, then moved elsewhere as a
# whole: selfbuild-make finds the installed stub by default and by --for, and
# selfbuild-join rebuilds what it made.
#   InstallTest.sh <cmake> <build folder>
set -eu
cmake=$1 build=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

"$cmake" --install "$build" --prefix "$work/prefix" >"$work/install.log" || { cat "$work/install.log"; fail "install"; }
for file in bin/selfbuild-make bin/selfbuild-join lib/selfbuild/selfbuild-stub; do
  [ -f "$work/prefix/$file" ] && [ -x "$work/prefix/$file" ] || fail "$file is not installed as a program"
done
[ "$(ls "$work/prefix/bin")" = "$(printf 'selfbuild-join\nselfbuild-make')" ] || fail "bin/ holds more than the tools"
# The stub is found by a path relative to the tool, not the prefix.
mv "$work/prefix" "$work/moved"
bin=$work/moved/bin stubs=$work/moved/lib/selfbuild
cd "$work"
seq 1 40000 >input.bin

# The set starts with the stub it was made with.
startsWith() {
  size=$(wc -c <"$2")
  head -c "$size" "$1" | cmp -s - "$2" || fail "$1 does not start with $2"
}

"$bin/selfbuild-make" input.bin -o default.run --pieces 3 >/dev/null || fail "make with the default stub"
startsWith default.run "$stubs/selfbuild-stub"
"$bin/selfbuild-join" -q default.run -o out >/dev/null || fail "join"
cmp -s out/input.bin input.bin || fail "the rebuilt file differs from the input"

"$bin/selfbuild-make" input.bin -o linux.run --for linux >/dev/null || fail "make --for linux"
startsWith linux.run "$stubs/selfbuild-stub"

# The stubs for the other systems are installed when the build was given
# them (SELFBUILD_STUB_WIN32, SELFBUILD_STUB_WIN64, SELFBUILD_STUB_LINUX_ARM64);
# one that is not installed is refused clearly, with nothing written.
for entry in windows:selfbuild-stub-win32.exe windows64:selfbuild-stub-win64.exe \
    linux-arm64:selfbuild-stub-linux-arm64; do
  system=${entry%%:*}
  stub=$stubs/${entry#*:}
  out=set-$system
  case $system in windows*) out=$out.exe ;; esac
  if [ -e "$stub" ]; then
    "$bin/selfbuild-make" input.bin -o "$out" --for "$system" >/dev/null || fail "make --for $system"
    startsWith "$out" "$stub"
    if [ "$system" = linux-arm64 ]; then
      LC_ALL=C readelf -h "$stub" | grep -Eq "Machine: +AArch64" || fail "$stub is not an arm64 program"
    fi
    continue
  fi
  status=0
  "$bin/selfbuild-make" input.bin -o "$out" --for "$system" 2>err.txt >/dev/null || status=$?
  [ "$status" = 1 ] || fail "--for $system without its stub: status $status, not 1"
  grep -q "${entry#*:}" err.txt || fail "the refusal does not name the stub looked for: $(cat err.txt)"
  [ ! -e "$out" ] || fail "$out written without a stub"
  # Put in place under its name (here a copy of a sealed stub), it is found.
  cp "$stubs/selfbuild-stub" "$stub"
  "$bin/selfbuild-make" input.bin -o "$out" --for "$system" >/dev/null || fail "make --for $system"
  startsWith "$out" "$stub"
done

for args in "--for mac" "--for linux --stub $stubs/selfbuild-stub"; do
  status=0
  # shellcheck disable=SC2086
  "$bin/selfbuild-make" input.bin -o bad.run $args 2>/dev/null >/dev/null || status=$?
  [ "$status" = 2 ] || fail "$args: status $status, not 2"
done
echo "install test passed"
