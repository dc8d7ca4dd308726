#!/bin/sh
# One Wine server and one display for a whole test run, where starting Wine
# is slow (the 32-bit suite under the i386 emulator: a fresh server starts
# Wine's own services, each an emulated process, before the first program
# runs). Every program of the run then runs in the prefix itself, through
# wine-run.sh, one at a time (the tests drive the one desktop's foreground).
#   SharedWine.sh start <prefix> <wine loader> <wineserver>
#   SharedWine.sh stop  <prefix> <wine loader> <wineserver>
# The display's number and the X server's process id are kept beside the
# prefix, in shared/.
set -eu
what=$1 prefix=$2 wine=$3 wineserver=$4
state="$(dirname "$prefix")/shared"

stop() {
  WINEPREFIX="$prefix" "$wineserver" -k 2>/dev/null || true
  WINEPREFIX="$prefix" "$wineserver" -w 2>/dev/null || true
  if [ -s "$state/xvfb.pid" ]; then kill "$(cat "$state/xvfb.pid")" 2>/dev/null || true; fi
  rm -rf "$state"
}

case "$what" in
  stop)
    stop
    echo "Shared Wine stopped: $prefix"
    ;;
  start)
    [ -f "$prefix/system.reg" ] || { echo "SharedWine.sh: no Wine prefix at $prefix" >&2; exit 1; }
    stop
    mkdir -p "$state"
    # Detached from the test's outputs, which ctest waits on to close.
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$state/display" </dev/null >/dev/null 2>&1 &
    echo $! >"$state/xvfb.pid"
    for _ in $(seq 200); do [ -s "$state/display" ] && break; sleep 0.05; done
    [ -s "$state/display" ] || { echo "SharedWine.sh: Xvfb did not start" >&2; stop; exit 1; }
    export LC_ALL=C.UTF-8 WINEPREFIX="$prefix" WINEDEBUG=-all DISPLAY=":$(cat "$state/display")"
    # A server that stays when its last program ends (the later -p wins over
    # the -p0 that Debian's wineserver script passes first).
    "$wineserver" -p </dev/null >/dev/null 2>&1
    # Wine's own services and the desktop start with the first program; they
    # stay for the run.
    started=$(date +%s)
    "$wine" cmd /c exit </dev/null >/dev/null 2>&1 || { echo "SharedWine.sh: the first program under Wine failed" >&2; stop; exit 1; }
    echo "Shared Wine ready on display $DISPLAY in $(( $(date +%s) - started )) s: $prefix"
    ;;
  *)
    echo "usage: $0 start|stop <prefix> <wine loader> <wineserver>" >&2
    exit 2
    ;;
esac
