#!/usr/bin/env bash
# Makes (once per machine) a small Debian system to run the stub in: a
# receiver's older system with its own C library and its own X and font
# libraries, no compiler, no -dev package. Prints the root's path.
#   MakeDebianRoot.sh <suite> <architecture>
# The root is kept outside the checkout, in $SELFBUILD_ROOT_CACHE
# (/var/cache/selfbuild by default), as <suite>-<architecture>. It is made in
# a temporary folder beside it and renamed into place when complete, so an
# interrupted run leaves nothing that a later run would take for a root; a
# lock keeps two runs from making it at once. A root made with another
# package list is made again. Exit status 77: not root, nothing made.
set -euo pipefail

suite=${1:?suite}
arch=${2:?architecture}
cache=${SELFBUILD_ROOT_CACHE:-/var/cache/selfbuild}
mirror=${SELFBUILD_DEBIAN_MIRROR:-http://deb.debian.org/debian}
root=$cache/$suite-$arch

# What the stub loads when it opens a window (the X libraries and fontconfig
# with a font), and what the tests run there: the shell and coreutils of
# minbase.
packages="libx11-6,libxcursor1,libxinerama1,libxft2,libxrender1,libxfixes3,libxext6,libfontconfig1,fonts-dejavu-core"
stamp=.selfbuild-root

if [ "$(cat "$root/$stamp" 2>/dev/null)" = "$packages" ]; then
  echo "$root"
  exit 0
fi
if [ "$(id -u)" -ne 0 ]; then
  # The tests that use the root need root as well, and are skipped too.
  echo "$0: making $root needs root (debootstrap); skipped" >&2
  exit 77
fi
command -v debootstrap >/dev/null || { echo "$0: debootstrap is not installed (the tests group)" >&2; exit 1; }

mkdir -p "$cache"
exec 9>"$cache/.$suite-$arch.lock"
flock 9
# Made by another run while this one waited.
if [ "$(cat "$root/$stamp" 2>/dev/null)" = "$packages" ]; then
  echo "$root"
  exit 0
fi

work=$(mktemp -d "$cache/.$suite-$arch.XXXXXX")
# debootstrap mounts /proc and more in the root; a run cut short may leave
# them behind.
unmountBelow() {
  for m in $(awk -v w="$1/" 'index($2, w) == 1 { print $2 }' /proc/mounts | sort -r); do umount -l "$m" || true; done
}
cleanup() {
  unmountBelow "$work"
  rm -rf --one-file-system "$work"
}
trap cleanup EXIT
echo "Making a $suite root for $arch in $root (once per machine)" >&2
log=$cache/.$suite-$arch.log
failed() {
  tail -n 30 "$log" >&2
  echo "$0: debootstrap failed (log: $log)" >&2
  exit 1
}
# In two stages, so that dpkg is told before the second that it need not
# wait for the disk after every file (force-unsafe-io): the packages are
# unpacked in a fraction of the time, and a root cut short is never used.
SECONDS=0
debootstrap --foreign --variant=minbase --arch="$arch" --include="$packages" "$suite" "$work" "$mirror" >"$log" 2>&1 \
  || failed
echo "Downloaded and unpacked in ${SECONDS}s" >&2
mkdir -p "$work/etc/dpkg/dpkg.cfg.d"
echo force-unsafe-io >"$work/etc/dpkg/dpkg.cfg.d/unsafe-io"
chroot "$work" /debootstrap/debootstrap --second-stage >>"$log" 2>&1 || failed
echo "Installed in ${SECONDS}s" >&2
rm -f "$log"
# Not needed to run programs, and large.
rm -rf "$work/var/cache/apt/archives/"*.deb "$work/var/lib/apt/lists/"* "$work/usr/share/doc" "$work/usr/share/man" \
       "$work/usr/share/locale"
unmountBelow "$work"
chmod 755 "$work"
printf '%s' "$packages" >"$work/$stamp"
if [ -e "$root" ]; then
  # An earlier root made with another package list: put aside, then removed.
  old=$(mktemp -d "$cache/.$suite-$arch.old.XXXXXX")
  mv -T "$root" "$old/root"
  rm -rf --one-file-system "$old"
fi
mv -T "$work" "$root"
trap - EXIT
echo "$root"
