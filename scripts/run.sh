#!/bin/sh
# Installs what is missing, builds and starts the application in the combined role (central and
# client in one process). On a machine without a display it runs on a virtual one (Xvfb) and writes
# an image of the main window to a file, whose name it prints. Ends with the application (Ctrl+Q in
# its window, or Ctrl+C here).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
scripts/setup.sh
# Only the application and its role copies: the tests have a tree of their own (scripts/test.sh).
scripts/build-app.sh

app="$root/build/roles/combined/veltrano"
APP_PID=""
XVFB_PID=""
XVFB_DIR=""
RUNTIME_DIR=""

stop_display() {
  if [ -n "$XVFB_PID" ]; then kill "$XVFB_PID" 2>/dev/null || true; wait "$XVFB_PID" 2>/dev/null || true; XVFB_PID=""; fi
  if [ -n "$XVFB_DIR" ]; then rm -rf "$XVFB_DIR"; XVFB_DIR=""; fi
}

stop_started() {
  # The application first (SIGTERM: it ends as Ctrl+Q does, exit status 0), then the display it
  # draws on; each by the PID we started it with.
  if [ -n "$APP_PID" ]; then kill "$APP_PID" 2>/dev/null || true; wait "$APP_PID" 2>/dev/null || true; APP_PID=""; fi
  stop_display
  if [ -n "$RUNTIME_DIR" ]; then rm -rf "$RUNTIME_DIR"; RUNTIME_DIR=""; fi
}
trap 'stop_started; exit 130' INT TERM
trap stop_started EXIT

# A virtual display on a number that is free: Xvfb picks it itself and reports it (-displayfd), so
# two runs, or a run beside the tests, never take each other's display.
start_virtual_display() {
  command -v Xvfb >/dev/null 2>&1 || return 1
  XVFB_DIR=$(mktemp -d /tmp/veltrano-xvfb.XXXXXX)
  mkfifo "$XVFB_DIR/display"
  Xvfb -displayfd 3 -screen 0 1280x960x24 -nolisten tcp 3>"$XVFB_DIR/display" >"$XVFB_DIR/xvfb.log" 2>&1 &
  XVFB_PID=$!
  number=$(head -n 1 "$XVFB_DIR/display" || true)
  [ -n "$number" ] || { echo "run: Xvfb did not start (see $XVFB_DIR/xvfb.log)" >&2; return 1; }
  DISPLAY=":$number"
  export DISPLAY
}

# Qt wants a private runtime folder; where the session gives none (a console, a container), one of
# this run's own, gone with the run.
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  RUNTIME_DIR=$(mktemp -d /tmp/veltrano-runtime.XXXXXX)
  XDG_RUNTIME_DIR=$RUNTIME_DIR
  export XDG_RUNTIME_DIR
fi

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  echo "run: TOLV VELTRANO (combined) starts on your display."
  "$app" &
  APP_PID=$!
else
  shot="$root/build/veltrano-janela.png"
  rm -f "$shot"
  if start_virtual_display; then
    echo "run: no display here; TOLV VELTRANO (combined) runs on the virtual display $DISPLAY."
  else
    stop_display
    QT_QPA_PLATFORM=offscreen
    export QT_QPA_PLATFORM
    echo "run: no display and no Xvfb; TOLV VELTRANO (combined) runs without one (offscreen)."
  fi
  VELTRANO_SCREENSHOT="$shot" "$app" &
  APP_PID=$!
  echo "run: an image of the main window will be written to $shot once it is up."
  echo "run: Ctrl+C ends the application."
fi
status=0
wait "$APP_PID" || status=$?
APP_PID=""
exit $status
