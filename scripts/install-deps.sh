#!/usr/bin/env bash
# The Debian 12 packages Korvane Self-Build needs, in groups, and their
# installation. The one list for the demo, the tests and CI:
#   install-deps.sh GROUP...          installs what is missing of the groups
#   install-deps.sh --list GROUP...   prints the groups' packages, one a line
# Groups: build (compiler, CMake, Ninja), display (the Linux stub's FLTK and
# X11 libraries, fonts, a private X server to run it on), tests (GoogleTest,
# the fuzzer's clang, test tools, debootstrap for an older Debian to run the
# stub in), cross (MinGW-w64 for both Windows stubs, 64-bit and 32-bit Wine
# to run them), arm64 (the aarch64 cross compiler, the display group's -dev
# packages for arm64 beside the native ones, qemu to run the arm64 stub);
# all = every group. With cross, on a host that runs no 32-bit programs,
# the 32-bit Wine is also set up to run under the i386 emulator
# (emulated-wine32.sh).
#   scripts/demo.sh installs: build display
#   scripts/test.sh installs: all (arm64 where the registry serves it)
set -euo pipefail

declare -A group
group[build]="g++ cmake ninja-build"
# libfltk1.3-dev brings libx11-dev only; the static FLTK links the other X
# libraries by name (fltk-config --ldstaticflags), so their -dev packages
# are listed here.
group[display]="libfltk1.3-dev libx11-dev libxcursor-dev libxinerama-dev libxft-dev libxrender-dev
  libxfixes-dev libxext-dev libfontconfig-dev fonts-liberation
  xvfb openbox xdotool imagemagick"
group[tests]="libgtest-dev libgmock-dev googletest clang libclang-rt-14-dev x11-utils x11-xserver-utils file git make time
  debootstrap dpkg-dev lintian help2man openssl osslsigncode"
# wine32 is an i386 package: its architecture is added before installing.
group[cross]="g++-mingw-w64-i686 g++-mingw-w64-x86-64 binutils-mingw-w64-i686 binutils-mingw-w64-x86-64
  wine wine64 wine32:i386 fonts-wine"
# The arm64 Linux stub, cross-built: the -dev packages are Multi-Arch: same
# (their shared files, fltk-config among them, are the same for both
# architectures), and bring libc6:arm64, which qemu-aarch64-static runs the
# stub on (-L /).
group[arm64]="g++-aarch64-linux-gnu qemu-user-static libfltk1.3-dev:arm64 libx11-dev:arm64 libxcursor-dev:arm64
  libxinerama-dev:arm64 libxft-dev:arm64 libxrender-dev:arm64 libxfixes-dev:arm64 libxext-dev:arm64
  libfontconfig-dev:arm64"
groupOrder=(build display tests cross arm64)

usage() {
  echo "usage: $0 [--list] GROUP...   (groups: ${groupOrder[*]} all)" >&2
  exit 2
}

list=0
if [ "${1:-}" = --list ]; then list=1; shift; fi
[ $# -gt 0 ] || usage
chosen=()
for name in "$@"; do
  if [ "$name" = all ]; then
    chosen+=("${groupOrder[@]}")
  elif [ -n "${group[$name]+set}" ]; then
    chosen+=("$name")
  else
    echo "$0: no group '$name'" >&2
    usage
  fi
done

packages=()
declare -A seen
for name in "${chosen[@]}"; do
  for p in ${group[$name]}; do
    [ -n "${seen[$p]+set}" ] && continue
    seen[$p]=1
    packages+=("$p")
  done
done

if [ "$list" = 1 ]; then
  printf '%s\n' "${packages[@]}"
  exit 0
fi

# Packages of a foreign architecture (name:arch) need that architecture known to dpkg.
addArch=()
for p in "${packages[@]}"; do
  case "$p" in
    *:*)
      arch=${p#*:}
      if [ "$arch" != "$(dpkg --print-architecture)" ] && ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
        addArch+=("$arch")
      fi
      ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ] && [ ${#addArch[@]} -eq 0 ]; then
  echo "The packages of: ${chosen[*]} are installed."
else
  sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null 2>&1; then
      echo "$0: installing packages needs root (${missing[*]}): run as root or install sudo" >&2
      exit 1
    fi
    sudo=(sudo)
  fi

  for arch in $(printf '%s\n' "${addArch[@]}" | sort -u); do
    echo "Adding the architecture $arch"
    "${sudo[@]}" dpkg --add-architecture "$arch"
  done
  echo "Installing: ${missing[*]}"
  "${sudo[@]}" apt-get update -q
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
fi

# With the cross group, on a host whose kernel runs no 32-bit programs: the
# 32-bit Wine under the i386 emulator instead (once per machine; see
# emulated-wine32.sh). A failure here is not fatal: the tests then say that
# the 32-bit suite was skipped, and why.
for name in "${chosen[@]}"; do
  [ "$name" = cross ] || continue
  if ! /usr/lib/wine/wine --version >/dev/null 2>&1; then
    echo "This host cannot run the 32-bit Wine loader: setting up the emulated 32-bit Wine"
    if loader=$(bash "$(dirname "$0")/emulated-wine32.sh" setup); then
      echo "Emulated 32-bit Wine ready: $loader"
    else
      echo "$0: the emulated 32-bit Wine could not be set up; the 32-bit Windows suite will be skipped" >&2
    fi
  fi
  break
done
