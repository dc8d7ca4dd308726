#!/bin/sh
# Takes the screenshots in docs/ on a private X server: the main window with
# a description, the question box of the folder check, and the Locate File
# dialog, at 96 dots per inch and again at 144 (150%, files ending -150).
# Needs xvfb, openbox, xdotool, imagemagick and xrdb (x11-xserver-utils).
#   docs/make-screenshots.sh [BUILD_DIR]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
work=/tmp/korvane-screens
rm -rf "$work"
mkdir -p "$work"

head -c 3000000 /dev/urandom > "$work/Holiday Photos.zip"
"$build/bin/selfbuild-make" "$work/Holiday Photos.zip" -o "$work/Holiday Photos.run" --pieces 4 \
  --title "Holiday Photos 2024" \
  --info "Photos from the summer trip to the coast: 212 pictures in full resolution, with the map of the route.
Choose a folder and press Build to put them together." \
  --target-dir "$work/Rebuilt"
rm "$work/Holiday Photos.002"   # so that the Locate File dialog comes up
app=""

exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
server=$!
exec 3>&-
trap 'kill $app $wm $server 2>/dev/null || true' EXIT
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
DISPLAY=:$(cat "$work/display")
export DISPLAY
openbox --sm-disable >/dev/null 2>&1 &
wm=$!
# openbox is up once it answers for the desktops it keeps.
for _ in $(seq 100); do xdotool get_desktop >/dev/null 2>&1 && break; sleep 0.1; done

# Waits for a visible window: by name, or by instance name with --classname.
wait_for() {
  for _ in $(seq 200); do
    id=$(xdotool search --onlyvisible "$@" 2>/dev/null | head -n 1) && [ -n "$id" ] && { echo "$id"; return; }
    sleep 0.1
  done
  echo "no window $*" >&2
  exit 1
}
# Saves the window with its frame.
shot() {
  sleep 0.3
  import -window "$1" -frame "$2"
  echo "wrote $2"
}

# One round at the density given as the desktop's text resolution; suffix
# ends the file names.
shoot_at() {
  echo "Xft.dpi: $1" | xrdb -nocpp -merge
  rm -rf "$work/Rebuilt"  # so that the folder question comes up
  "$work/Holiday Photos.run" &
  app=$!
  main=$(wait_for --name '^Holiday Photos 2024$')
  xdotool windowactivate --sync "$main"
  shot "$main" "$here/main-window$2.png"

  xdotool key Return
  box=$(wait_for --classname '^korvane-message$')
  shot "$box" "$here/message-box$2.png"

  xdotool key y
  dialog=$(wait_for --name '^Locate File$')
  shot "$dialog" "$here/locate-file$2.png"

  xdotool key Escape
  box=$(wait_for --classname '^korvane-message$')
  xdotool windowactivate --sync "$box" key Return
  wait $app || true  # ends with error 30, as the Locate File dialog was cancelled
  app=""
}
shoot_at 96 ""
shoot_at 144 -150
