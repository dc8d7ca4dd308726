#!/bin/sh
# Shows the self-build program at work: builds it if needed, cuts a sample
# file into pieces with selfbuild-make and runs the self-build file. With a
# display it opens in a window; without one it runs on a private X server
# with an automatic build, checks the rebuilt file against the original and
# saves a screenshot.
#   scripts/demo.sh            (build folder: build, or $SELFBUILD_BUILD_DIR)
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=${SELFBUILD_BUILD_DIR:-$root/build}

say() { printf '%s\n' "$*"; }
have() { command -v "$1" >/dev/null 2>&1; }

# Whatever ends the demo early says so; the private X server and its
# programs end with the demo.
server=""
wm=""
app=""
finish() {
  status=$?
  for pid in $app $wm $server; do kill "$pid" 2>/dev/null || true; done
  [ "$status" -eq 0 ] || say "The demo failed (exit status $status)."
}
trap finish EXIT

# A display is usable when DISPLAY is set and, where xdotool can tell, it answers.
display_works() {
  [ -n "${DISPLAY:-}" ] || return 1
  if have xdotool; then xdotool getdisplaygeometry >/dev/null 2>&1; else return 0; fi
}

# --- The packages to build and run the stub (the build and display groups) ---
say "Checking the packages of the build and display groups (scripts/install-deps.sh)..."
bash "$root/scripts/install-deps.sh" build display

# --- Build; its output goes to a log, shown when something fails, and a
# line per step to the screen, so that a long build on a slow machine shows
# that it goes on ---
mkdir -p "$build"
log="$build/demo-build.log"
: >"$log"
failed() {
  say "$1 failed; the end of $log:"
  tail -n 40 "$log"
  exit 1
}
# Runs a command into the log and shows its numbered steps ("[12/79] ...").
# The shell has no pipefail: the command's status goes through a file.
stepwise() {
  { "$@" 2>&1; echo $? >"$build/demo-status"; } | tee -a "$log" | grep --line-buffered '^\[[0-9]*/[0-9]*\]' |
    while IFS= read -r line; do say "  $line"; done
  return "$(cat "$build/demo-status")"
}
if [ ! -f "$build/CMakeCache.txt" ]; then
  say "Configuring the build in $build (cmake)..."
  # The demo needs neither the tests nor their packages; scripts/test.sh
  # turns them on in the same build folder.
  cmake -S "$root" -B "$build" -G Ninja -DSELFBUILD_TESTS=OFF >>"$log" 2>&1 || failed "Configuring the build"
fi
say "Building the stub, selfbuild-make and selfbuild-join (a line per step; the whole log: $log)..."
stepwise cmake --build "$build" --target selfbuild-stub selfbuild-make selfbuild-join ||
  failed "Building the stub and the tools"
say "Built $build/bin/selfbuild-stub ($(wc -c < "$build/bin/selfbuild-stub") bytes), selfbuild-make and selfbuild-join"

# --- A sample self-build file, in a fresh folder ---
work=$(mktemp -d /tmp/korvane-demo-XXXXXX)
sample="$work/korvane-sources.tar"
tar -C "$root" -cf "$sample" src docs
mkdir "$work/pieces"
auto=""
display_works || auto=--auto-build
"$build/bin/selfbuild-make" "$sample" -o "$work/pieces/Korvane Sample.run" --pieces 4 \
  --title "Korvane Sample" \
  --info "The sources of the Korvane Self-Build program, cut into four pieces.
Press Build to put them back together in the folder below." \
  --target-dir "$work/rebuilt" $auto
mkdir "$work/rebuilt"

# Compares the rebuilt file with the original and says so.
verdict() {
  if cmp -s "$sample" "$work/rebuilt/korvane-sources.tar"; then
    say "The rebuilt file $work/rebuilt/korvane-sources.tar matches the original byte for byte."
  elif [ -e "$work/rebuilt/korvane-sources.tar" ]; then
    say "The rebuilt file $work/rebuilt/korvane-sources.tar DIFFERS from the original."
    return 1
  else
    say "No file was rebuilt."
    return 1
  fi
}

if display_works; then
  say "Opening the self-build file in a window: press Build, then Exit."
  "$work/pieces/Korvane Sample.run"
  verdict
  exit
fi

# --- No display: a private X server and an automatic build ---
say "No display: running on a private X server (Xvfb, openbox), with an automatic build."
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
server=$!
exec 3>&-
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
if [ ! -s "$work/display" ]; then
  say "The X server (Xvfb) did not start:"
  tail -n 20 "$work/xvfb.log"
  exit 1
fi
DISPLAY=:$(cat "$work/display")
export DISPLAY
openbox --sm-disable >/dev/null 2>&1 &
wm=$!
# openbox is up once it answers for the desktops it keeps.
for _ in $(seq 100); do xdotool get_desktop >/dev/null 2>&1 && break; sleep 0.1; done

"$work/pieces/Korvane Sample.run" &
app=$!
box=""
for _ in $(seq 300); do
  box=$(xdotool search --onlyvisible --classname '^korvane-message$' 2>/dev/null | head -n 1) && [ -n "$box" ] && break
  sleep 0.1
done
if [ -z "$box" ]; then
  say "The rebuild did not report back in 30 seconds."
  exit 1
fi
sleep 0.3
import -window root "$work/screenshot.png"
# Close the box, then end the program with Exit. On a loaded machine a
# window can come and go between xdotool's steps (BadWindow), so each step
# is tried again for a while instead of ending the demo.
# Where the window manager is gone, the keys go to the window directly.
press() {
  xdotool windowactivate --sync "$1" key "$2" >/dev/null 2>&1 || xdotool key --window "$1" "$2" >/dev/null 2>&1 || true
}
for _ in $(seq 50); do
  box=$(xdotool search --onlyvisible --classname '^korvane-message$' 2>/dev/null | head -n 1) || break
  [ -n "$box" ] || break
  press "$box" Return
  sleep 0.2
done
for _ in $(seq 50); do
  kill -0 "$app" 2>/dev/null || break
  main=$(xdotool search --onlyvisible --classname '^korvane-selfbuild$' 2>/dev/null | head -n 1) || true
  [ -n "$main" ] && press "$main" alt+e
  sleep 0.2
done
if kill -0 "$app" 2>/dev/null; then
  say "The self-build file did not end when asked to; ending it."
  kill "$app" 2>/dev/null || true
fi
stubStatus=0
wait "$app" || stubStatus=$?
app=""
[ "$stubStatus" -eq 0 ] || say "The self-build file ended with exit status $stubStatus."
verdict
say "Screenshot of the window and its message: $work/screenshot.png"
