#!/bin/sh
# Makes the Wine prefix that every Windows test runs in a copy of:
#   MakeWinePrefix.sh <prefix> <win64|win32> <wine loader> <wineserver>
# No Mono or Gecko (nothing here needs them, and their installers would ask),
# unmanaged windows (Wine draws the frames itself; with a window manager in
# charge every window close waits two seconds), Wine's own fonts where
# Windows programs look for them, and no crash dialog to wait on.
set -eu
prefix=$1 arch=$2 wine=$3 wineserver=$4

# Wine takes the programs' ANSI code page from the Unix locale; the tests
# are written for Windows-1252, which it takes for C.UTF-8, whatever locale
# the tests were started in (none at all on a fresh machine).
export LC_ALL=C.UTF-8
export WINEPREFIX="$prefix" WINEARCH="$arch" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY
# The last run's template, and copies that a killed test left behind.
for old in "$prefix" "$(dirname "$prefix")"/run.*/prefix; do
  if [ -d "$old" ]; then WINEPREFIX="$old" "$wineserver" -k 2>/dev/null || true; fi
done
rm -rf "$prefix" "$(dirname "$prefix")"/run.*
mkdir -p "$(dirname "$prefix")"

"$wine" wineboot -i
"$wine" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f
"$wine" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f
cp /usr/share/wine/fonts/*.ttf "$prefix/drive_c/windows/Fonts/"
# The registry reaches the disk when the server ends.
"$wineserver" -w
echo "Wine prefix ready: $prefix"
