#!/bin/sh
# The Debian package of this build, as `cpack -G DEB` makes it: it holds the
# tools, the stub, the manual pages, the bash completion, the copyright file
# and the changelog, and lintian finds no error and no warning in it (the
# overrides in tools/debian/lintian-overrides say what is intended, and why).
#   DebianPackageTest.sh <cpack> <build folder>
set -eu
cpack=$1 build=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

"$cpack" --config "$build/CPackConfig.cmake" -G DEB -B "$work" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack -G DEB"; }
set -- "$work"/*.deb
[ $# -eq 1 ] && [ -f "$1" ] || fail "cpack made no single .deb: $*"
deb=$1

dpkg-deb -c "$deb" | awk '{ print $6 }' >"$work/files"
for file in usr/bin/selfbuild-make usr/bin/selfbuild-join usr/lib/selfbuild/selfbuild-stub \
            usr/share/man/man1/selfbuild-make.1.gz usr/share/man/man1/selfbuild-join.1.gz \
            usr/share/man/man1/selfbuild-stub.1.gz \
            usr/share/bash-completion/completions/selfbuild-make \
            usr/share/bash-completion/completions/selfbuild-join \
            usr/share/doc/korvane-selfbuild/copyright usr/share/doc/korvane-selfbuild/changelog.Debian.gz; do
  grep -qx "\./$file" "$work/files" || fail "the package has no /$file"
done
dpkg-deb -f "$deb" Maintainer | grep -q '<[^@ ]*@[^@ ]*>' || fail "the Maintainer has no e-mail address"

# Errors and warnings fail; the informational tags are shown for the record.
status=0
lintian --fail-on error,warning --display-info --tag-display-limit 0 "$deb" >"$work/lintian.txt" 2>&1 || status=$?
grep -v '^running with root privileges' "$work/lintian.txt" || true
[ "$status" -eq 0 ] || fail "lintian reports errors or warnings, or could not check the package (exit status $status)"
echo "lintian: no errors, no warnings"
