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
BUS_PID=""
BUS_DIR=""
KEYRING_PID=""

stop_display() {
  if [ -n "$XVFB_PID" ]; then kill "$XVFB_PID" 2>/dev/null || true; wait "$XVFB_PID" 2>/dev/null || true; XVFB_PID=""; fi
  if [ -n "$XVFB_DIR" ]; then rm -rf "$XVFB_DIR"; XVFB_DIR=""; fi
}

# The keyring first: it is a client of the bus.
stop_session_bus() {
  if [ -n "$KEYRING_PID" ]; then kill "$KEYRING_PID" 2>/dev/null || true; wait "$KEYRING_PID" 2>/dev/null || true; KEYRING_PID=""; fi
  if [ -n "$BUS_PID" ]; then kill "$BUS_PID" 2>/dev/null || true; wait "$BUS_PID" 2>/dev/null || true; BUS_PID=""; fi
  if [ -n "$BUS_DIR" ]; then rm -rf "$BUS_DIR"; BUS_DIR=""; fi
}

stop_started() {
  # The application first (SIGTERM: it ends as Ctrl+Q does, exit status 0), then the session bus
  # and keyring it used and the display it draws on; each by the PID we started it with.
  if [ -n "$APP_PID" ]; then kill "$APP_PID" 2>/dev/null || true; wait "$APP_PID" 2>/dev/null || true; APP_PID=""; fi
  stop_session_bus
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

# The keychain (the Secret Service) is reached over the session bus. Without one, D-Bus would
# autolaunch a bus for the display, and the keyring daemon on it, that outlive the run: where the
# session gives none, a bus of this run's own with the keyring daemon on it, both ended with the run.
start_session_bus() {
  command -v dbus-daemon >/dev/null 2>&1 || return 0
  BUS_DIR=$(mktemp -d /tmp/veltrano-bus.XXXXXX)
  mkfifo "$BUS_DIR/address"
  dbus-daemon --session --nofork --nopidfile --print-address=3 3>"$BUS_DIR/address" >"$BUS_DIR/bus.log" 2>&1 &
  BUS_PID=$!
  address=$(head -n 1 "$BUS_DIR/address" || true)
  [ -n "$address" ] || { echo "run: no session bus (see $BUS_DIR/bus.log)" >&2; return 1; }
  DBUS_SESSION_BUS_ADDRESS=$address
  export DBUS_SESSION_BUS_ADDRESS
  command -v gnome-keyring-daemon >/dev/null 2>&1 || return 0
  gnome-keyring-daemon --foreground --components=secrets >"$BUS_DIR/keyring.log" 2>&1 &
  KEYRING_PID=$!
  # Owned before the application asks, or the bus would start a keyring daemon of its own.
  for _ in $(seq 100); do
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q true && return 0
    sleep 0.1
  done
  echo "run: the keyring did not come up (see $BUS_DIR/keyring.log)" >&2
}
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  start_session_bus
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
