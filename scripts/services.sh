# Sourced by scripts/test.sh: starts the services the tests rely on and stops them by PID.
# Each service writes its log under $VELTRANO_SERVICES_DIR so a failing run can be read afterwards.

SERVICE_PIDS=""
SERVICE_CLEANUP=""

services_start() {
  VELTRANO_SERVICES_DIR=$(mktemp -d /tmp/veltrano-services.XXXXXX)
  export VELTRANO_SERVICES_DIR
  services_start_keyring
  services_start_avahi
  services_start_audio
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
  services_wait_for secrets_on_bus && return 0
  echo "services: the Secret Service did not come up (see $VELTRANO_SERVICES_DIR/keyring.log)" >&2
  return 1
}

# mDNS for the discovery tests: a system bus (reused when one already answers, since its socket path
# is global) and an avahi-daemon of our own in a network namespace that holds only the loopback
# interface, so nothing the tests publish or ask for ever leaves as multicast on a real interface.
# Clients reach the daemon over the system bus socket, a file, which crosses namespaces.
services_start_avahi() {
  if ! system_bus_answers; then
    mkdir -p /run/dbus
    rm -f /run/dbus/pid  # stale: nothing answers on the socket
    dbus-daemon --system --fork --print-pid >"$VELTRANO_SERVICES_DIR/system-bus.pid" \
      2>"$VELTRANO_SERVICES_DIR/system-bus.log"
    SERVICE_PIDS="$(cat "$VELTRANO_SERVICES_DIR/system-bus.pid") $SERVICE_PIDS"
    SERVICE_CLEANUP="rm -f /run/dbus/pid /run/dbus/system_bus_socket"
    services_wait_for system_bus_answers || { echo "services: the system bus did not come up" >&2; return 1; }
  fi
  # A daemon we did not start may publish on real interfaces: never hand test services to it.
  if avahi_on_bus; then
    echo "services: an avahi-daemon already runs on the system bus; stop it first" \
      "(the tests use only a loopback-only daemon of their own)" >&2
    return 1
  fi
  printf '%s\n' '[server]' 'use-ipv4=yes' 'use-ipv6=no' 'allow-interfaces=lo' \
    '[wide-area]' 'enable-wide-area=no' \
    '[publish]' 'publish-hinfo=no' 'publish-workstation=no' >"$VELTRANO_SERVICES_DIR/avahi-lo.conf"
  unshare --net -- sh -c 'ip link set lo up && exec avahi-daemon --no-chroot --no-drop-root --no-rlimits -f "$0"' \
    "$VELTRANO_SERVICES_DIR/avahi-lo.conf" >"$VELTRANO_SERVICES_DIR/avahi.log" 2>&1 &
  SERVICE_PIDS="$! $SERVICE_PIDS"
  services_wait_for avahi_answers && return 0
  echo "services: avahi-daemon did not come up (see $VELTRANO_SERVICES_DIR/avahi.log)" >&2
  return 1
}

# The virtual audio device: jackd's dummy driver (clocked like a sound card) under a PulseAudio of
# our own with a speaker, a microphone, the speaker -> microphone loopback and the 16-channel sink
# of the output self-test. Server names and sockets are private to this run, so several runs on one
# machine never meet. JACK_PERIOD overrides the period (128 for latency benchmarks; 960 keeps CI
# cheap). Clients find the server through PULSE_SERVER.
services_start_audio() {
  audio_dir="$VELTRANO_SERVICES_DIR/audio"
  mkdir -p "$audio_dir/home" && mkdir -p -m 700 "$audio_dir/run"
  period=${JACK_PERIOD:-960}
  wait_us=$((period * 1000000 / 48000))
  # The tests run the device at ordinary priority; the audio benchmark gives it the real time a
  # desktop's audio server has (JACK_REALTIME=1), so that a busy machine stalls the device no more
  # than it would in use.
  realtime=--no-realtime
  [ "${JACK_REALTIME:-0}" = 1 ] && realtime=--realtime
  # JACK keeps a machine-wide table of eight servers, and a server killed outright keeps its place
  # until one of the same name starts. Names come from a pool of eight, so such places are taken
  # back instead of filling the table for good; a name another run holds is skipped, or refused by
  # JACK itself when two runs pick it at once.
  AUDIO_JACKD_PID=""
  for slot in 0 1 2 3 4 5 6 7; do
    name="veltrano-audio-$slot"
    pgrep -f -- "jackd .*-n $name " >/dev/null && continue
    jackd "$realtime" -n "$name" -d dummy -r 48000 -p "$period" -w "$wait_us" -C 2 -P 16 \
      >"$audio_dir/jackd.log" 2>&1 &
    pid=$!
    if services_wait_for jackd_up "$name" "$pid" && kill -0 "$pid" 2>/dev/null; then
      AUDIO_JACKD_PID=$pid
      break
    fi
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  if [ -z "$AUDIO_JACKD_PID" ]; then
    echo "services: jackd did not come up (see $audio_dir/jackd.log)" >&2
    return 1
  fi
  export JACK_DEFAULT_SERVER="$name"
  SERVICE_PIDS="$AUDIO_JACKD_PID $SERVICE_PIDS"
  printf '%s\n' \
    "load-module module-native-protocol-unix auth-anonymous=1 socket=$audio_dir/native" \
    'load-module module-jack-sink sink_name=ci_speaker client_name=ci_speaker channels=2 connect=yes sink_properties=device.description=CI-Speaker' \
    'load-module module-jack-source source_name=ci_mic client_name=ci_mic channels=1 connect=no source_properties=device.description=CI-Mic' \
    'load-module module-jack-sink sink_name=Pro_Tools_Audio_Bridge_16_UID client_name=bridge16 channels=16 connect=yes sink_properties='"'"'device.description="Pro Tools Audio Bridge 16"'"'"'' \
    'set-default-sink ci_speaker' 'set-default-source ci_mic' >"$audio_dir/ci.pa"
  HOME="$audio_dir/home" XDG_RUNTIME_DIR="$audio_dir/run" \
    pulseaudio -n -F "$audio_dir/ci.pa" --daemonize=no --exit-idle-time=-1 --system=false --disallow-exit \
    --disallow-module-loading=no --log-target=file:"$audio_dir/pulse.log" >/dev/null 2>&1 &
  AUDIO_PULSE_PID=$!
  SERVICE_PIDS="$AUDIO_PULSE_PID $SERVICE_PIDS"
  export PULSE_SERVER="unix:$audio_dir/native"
  if ! services_wait_for pulse_answers; then
    echo "services: PulseAudio did not come up (see $audio_dir/pulse.log)" >&2
    return 1
  fi
  if ! pactl list short sinks | grep -q Pro_Tools_Audio_Bridge_16_UID; then
    echo "services: the 16-channel sink did not load (see $audio_dir/pulse.log)" >&2
    return 1
  fi
  if ! jack_connect ci_speaker:front-left ci_mic:mono; then
    echo "services: the speaker -> microphone loopback could not be connected" >&2
    return 1
  fi
}

# Pulse first: it is a client of jackd and would otherwise see its server vanish under it.
services_stop_audio() {
  for pid in ${AUDIO_PULSE_PID:-} ${AUDIO_JACKD_PID:-}; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    SERVICE_PIDS=$(echo "$SERVICE_PIDS" | sed "s/\b$pid\b//")
  done
  AUDIO_PULSE_PID="" AUDIO_JACKD_PID=""
}

# A daemon on a busy machine can take many seconds to come up: each is given a minute, which only a
# start that has failed waits out.
SERVICES_PATIENCE=60
services_wait_for() {
  deadline=$(($(date +%s) + SERVICES_PATIENCE))
  until "$@"; do
    [ "$(date +%s)" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}

secrets_on_bus() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q true
}

# Ours answers, or ours has ended (its name was taken): polled until one of the two.
jackd_up() {
  kill -0 "$2" 2>/dev/null || return 0
  [ "$(jack_wait -c -s "$1" 2>/dev/null)" = running ] && kill -0 "$2" 2>/dev/null
}

avahi_answers() { avahi-browse -at >/dev/null 2>&1; }

pulse_answers() { pactl info >/dev/null 2>&1; }

system_bus_answers() {
  dbus-send --system --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.GetId >/dev/null 2>&1
}

avahi_on_bus() {
  dbus-send --system --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.Avahi 2>/dev/null | grep -q true
}

# Newest first (each start puts its PID in front). Daemons that forked are not our children: poll
# until they are gone, so their sockets are closed before the files are removed.
services_stop() {
  for pid in $SERVICE_PIDS; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  done
  SERVICE_PIDS=""
  if [ -n "${SERVICE_CLEANUP:-}" ]; then
    $SERVICE_CLEANUP
    SERVICE_CLEANUP=""
  fi
}
