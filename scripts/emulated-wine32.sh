#!/usr/bin/env bash
# Debian's 32-bit Wine run by the i386 user-mode emulator, for hosts whose
# kernel runs no 32-bit programs ("Exec format error"), so that the 32-bit
# Windows suite runs there too.
#
#   emulated-wine32.sh setup   makes (or checks) the emulated Wine, prints its loader
#   emulated-wine32.sh loader  prints the loader of a finished setup; fails if there is none
#   emulated-wine32.sh describe  prints the emulator's name and version
#   emulated-wine32.sh remove  removes the setup
#
# Nothing of the host's own Wine changes: everything lives in one folder of
# the cache (/var/cache/selfbuild/wine32-emulated, or under
# ~/.cache/selfbuild where that is not writable; SELFBUILD_CACHE overrides
# both), and a second run reuses it. In it:
#   bin/qemu-i386           the emulator, from qemu-user of Debian 12's
#                           backports (10.x; the 7.2 of Debian 12 itself does
#                           not honour a mapping flag Wine uses at start-up and
#                           never finishes starting). Taken from the package
#                           that apt downloads and checks against the signed
#                           release files, without installing it: installing
#                           would replace qemu-user-static, which runs the
#                           arm64 tests.
#   lib/wine/wine           a copy of Debian's 32-bit loader (/usr/lib/wine/wine)
#   lib/wine/wine-emulated  the loader to use: runs the copy under the emulator
#   lib/wine/wineserver     Debian's server script (the native 64-bit server)
#   lib/i386-linux-gnu/wine, share/wine: links to the host's Wine libraries
#                           and data, found by the loader relative to its folder
#
# Why a folder of its own: Wine starts each further process by running its
# loader again, by the name the loader was started under (argv[0]) from the
# folder of the running executable (/proc/self/exe, which the emulator
# reports as the emulated loader). The wrapper hands the emulator its own
# name (-0), so every further process comes back through the wrapper, and
# the copied loader makes its folder the one Wine looks in. Wine's preloader
# cannot run under the emulator: WINELOADERNOEXEC=1 starts the loader
# without it.
set -euo pipefail

qemuPackage=qemu-user
qemuSuite=bookworm-backports

cacheRoot() {
  if [ -n "${SELFBUILD_CACHE:-}" ]; then
    echo "$SELFBUILD_CACHE"
  elif mkdir -p /var/cache/selfbuild 2>/dev/null && [ -w /var/cache/selfbuild ]; then
    echo /var/cache/selfbuild
  else
    echo "${XDG_CACHE_HOME:-$HOME/.cache}/selfbuild"
  fi
}
dir="$(cacheRoot)/wine32-emulated"
loader="$dir/lib/wine/wine-emulated"

fail() {
  echo "emulated-wine32.sh: $*" >&2
  exit 1
}

# The mirror the host's own Debian sources name, for the backports suite.
debianMirror() {
  local uri
  uri=$(apt-get indextargets --format '$(REPO_URI)' 'Created-By: Packages' 2>/dev/null |
        grep -m1 -E '/debian/?$' || true)
  echo "${uri:-http://deb.debian.org/debian/}"
}

# Downloads the emulator's package through a private apt configuration (its
# own source list and lists folder), so that the host's sources and package
# state stay as they are, and takes qemu-i386 out of it.
fetchEmulator() {
  local apt="$dir/apt" mirror deb
  rm -rf "$apt"
  mkdir -p "$apt/lists/partial" "$apt/archives/partial" "$dir/bin"
  mirror=$(debianMirror)
  printf 'deb %s %s main\n' "$mirror" "$qemuSuite" >"$apt/sources.list"
  local opts=(-o "Dir::Etc::SourceList=$apt/sources.list" -o "Dir::Etc::SourceParts=$apt/none"
              -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache::Archives=$apt/archives"
              -o "Dir::Cache::pkgcache=" -o "Dir::Cache::srcpkgcache=" -o "Debug::NoLocking=1"
              -o "APT::Sandbox::User=root" -q)
  echo "Fetching $qemuPackage from $qemuSuite ($mirror) for the 32-bit Windows suite" >&2
  apt-get "${opts[@]}" update >"$apt/update.log" 2>&1 || { cat "$apt/update.log" >&2; fail "apt-get update of $qemuSuite failed"; }
  (cd "$apt" && apt-get "${opts[@]}" download "$qemuPackage/$qemuSuite") >"$apt/download.log" 2>&1 ||
    { cat "$apt/download.log" >&2; fail "could not download $qemuPackage from $qemuSuite"; }
  deb=$(ls "$apt"/"${qemuPackage}"_*.deb 2>/dev/null | head -n 1)
  [ -n "$deb" ] || fail "apt downloaded no $qemuPackage package"
  dpkg-deb --fsys-tarfile "$deb" | tar -x -O ./usr/bin/qemu-i386 >"$dir/bin/qemu-i386.new"
  chmod 755 "$dir/bin/qemu-i386.new"
  mv "$dir/bin/qemu-i386.new" "$dir/bin/qemu-i386"
  dpkg-deb -f "$deb" Version >"$dir/bin/qemu-i386.version"
  rm -rf "$apt"
}

# Lays out the loader's folder. Cheap, so done on every setup: a Wine
# package updated since the last run is taken up.
layOut() {
  [ -f /usr/lib/wine/wine ] || fail "Debian's 32-bit Wine loader /usr/lib/wine/wine is missing (package wine32:i386)"
  [ -x /usr/lib/wine/wineserver64 ] || fail "the 64-bit Wine server /usr/lib/wine/wineserver64 is missing (package wine64)"
  [ -d /usr/lib/i386-linux-gnu/wine/i386-unix ] || fail "the 32-bit Wine libraries are missing (package libwine:i386)"
  mkdir -p "$dir/lib/wine" "$dir/lib/i386-linux-gnu" "$dir/share"
  if ! cmp -s /usr/lib/wine/wine "$dir/lib/wine/wine"; then
    cp /usr/lib/wine/wine "$dir/lib/wine/wine.new"
    mv "$dir/lib/wine/wine.new" "$dir/lib/wine/wine"
  fi
  ln -sfn /usr/lib/wine/wineserver "$dir/lib/wine/wineserver"
  ln -sfn /usr/lib/i386-linux-gnu/wine "$dir/lib/i386-linux-gnu/wine"
  ln -sfn /usr/share/wine "$dir/share/wine"
  cat >"$loader.new" <<EOF
#!/bin/sh
# Debian's 32-bit Wine loader under the i386 emulator (made by
# scripts/emulated-wine32.sh of Korvane Self-Build). Wine starts every
# further process through this file again.
WINELOADERNOEXEC=1
export WINELOADERNOEXEC
exec "$dir/bin/qemu-i386" -0 "\$0" "$dir/lib/wine/wine" "\$@"
EOF
  chmod 755 "$loader.new"
  mv "$loader.new" "$loader"
}

case "${1:-}" in
  setup)
    mkdir -p "$dir"
    if [ ! -x "$dir/bin/qemu-i386" ] || ! "$dir/bin/qemu-i386" --version >/dev/null 2>&1; then
      fetchEmulator
    fi
    layOut
    # The emulator runs 32-bit code here: the 32-bit C library's loader
    # answers.
    "$dir/bin/qemu-i386" /lib/ld-linux.so.2 --version >/dev/null 2>&1 ||
      fail "$dir/bin/qemu-i386 cannot run the 32-bit C library's loader /lib/ld-linux.so.2 (package libc6:i386)"
    echo "$loader"
    ;;
  describe)
    "$dir/bin/qemu-i386" --version | head -n 1
    ;;
  loader)
    [ -x "$loader" ] && [ -x "$dir/bin/qemu-i386" ] || fail "no emulated 32-bit Wine at $dir (run: $0 setup)"
    echo "$loader"
    ;;
  remove)
    rm -rf "$dir"
    ;;
  *)
    echo "usage: $0 setup|loader|remove" >&2
    exit 2
    ;;
esac
