# Sourced by scripts/test.sh: starts the services the tests rely on and stops them by PID.
# Each service writes its log under $VELTRANO_SERVICES_DIR so a failing run can be read afterwards.

services_start() {
  VELTRANO_SERVICES_DIR=$(mktemp -d /tmp/veltrano-services.XXXXXX)
  export VELTRANO_SERVICES_DIR
  SERVICE_PIDS=""
  services_start_keyring
}

# A session bus of our own with an unlocked Secret Service (gnome-keyring) on it, in a throw-away
# home so no real keyring is ever touched.
services_start_keyring() {
  export HOME="$VELTRANO_SERVICES_DIR/home" XDG_DATA_HOME="$VELTRANO_SERVICES_DIR/home/.local/share"
  export XDG_RUNTIME_DIR="$VELTRANO_SERVICES_DIR/run"
  mkdir -p "$HOME" && mkdir -p -m 700 "$XDG_RUNTIME_DIR"
  bus=$(dbus-daemon --session --fork --print-address=1 --print-pid=1 2>"$VELTRANO_SERVICES_DIR/session-bus.log")
  DBUS_SESSION_BUS_ADDRESS=$(echo "$bus" | sed -n 1p)
  export DBUS_SESSION_BUS_ADDRESS
  SERVICE_PIDS="$SERVICE_PIDS $(echo "$bus" | sed -n 2p)"
  (printf ci-pass | exec gnome-keyring-daemon --foreground --unlock --components=secrets) \
    >"$VELTRANO_SERVICES_DIR/keyring.log" 2>&1 &
  SERVICE_PIDS="$! $SERVICE_PIDS"
  for _ in $(seq 100); do
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q true && return 0
    sleep 0.1
  done
  echo "services: the Secret Service did not come up (see $VELTRANO_SERVICES_DIR/keyring.log)" >&2
  return 1
}

services_stop() {
  for pid in $SERVICE_PIDS; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  SERVICE_PIDS=""
}
