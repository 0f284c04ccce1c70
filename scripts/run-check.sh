#!/bin/sh
# Checks that the README's first command leaves nothing behind. Runs scripts/run.sh twice, as a fresh
# machine meets it: on a display without a session bus (a bare X server; this check starts one of its
# own), and with no display at all. Each time it waits for the application's window (the image the
# application writes once it is up), quits the application as Ctrl+Q does (SIGTERM, which it handles
# the same way), and fails when a process the run started is still there after scripts/run.sh ended.
# Every process of a run carries a mark in its environment, inherited by whatever it starts (an
# autolaunched bus and what that bus activates), so processes of other runs never count.
# Usage: scripts/run-check.sh   (builds `build` first, as scripts/run.sh does)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
shot="$root/build/veltrano-janela.png"
XVFB_PID=""
XVFB_DIR=""
trap '[ -z "$XVFB_PID" ] || kill "$XVFB_PID" 2>/dev/null; [ -z "$XVFB_DIR" ] || rm -rf "$XVFB_DIR"' EXIT

marked() {
  for environ in /proc/[0-9]*/environ; do
    pid=${environ#/proc/}; pid=${pid%/environ}
    { tr '\0' '\n' <"$environ" | grep -qx "$1"; } 2>/dev/null && echo "$pid"
  done
  return 0
}

# One run of scripts/run.sh with the given environment (DISPLAY=... or nothing); 0 when it left nothing.
check_run() {
  what=$1; shift
  mark="VELTRANO_RUN_CHECK=$$-$(date +%s%N)"
  log=$(mktemp /tmp/veltrano-run-check.XXXXXX)
  rm -f "$shot"
  env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS -u XDG_RUNTIME_DIR "$mark" \
    VELTRANO_SCREENSHOT="$shot" "$@" scripts/run.sh >"$log" 2>&1 &
  run=$!
  # The first build may take a while; the window comes seconds after it.
  for _ in $(seq 18000); do
    [ -s "$shot" ] && break
    kill -0 "$run" 2>/dev/null || break
    sleep 0.1
  done
  if [ ! -s "$shot" ]; then
    echo "run-check: FAIL ($what): the window never came up (see $log)" >&2
    kill "$run" 2>/dev/null || true
    return 1
  fi
  app=""
  for pid in $(marked "$mark"); do
    [ "$(cat /proc/"$pid"/comm 2>/dev/null)" = veltrano ] && app=$pid
  done
  [ -n "$app" ] || { echo "run-check: FAIL ($what): no application process found" >&2; return 1; }
  echo "run-check ($what): running: $(for pid in $(marked "$mark"); do printf '%s ' "$(cat /proc/"$pid"/comm 2>/dev/null)"; done)"
  kill -TERM "$app"
  status=0
  wait "$run" || status=$?
  left=$(marked "$mark")
  if [ -n "$left" ]; then
    echo "run-check: FAIL ($what): still running after scripts/run.sh ended (status $status):" >&2
    for pid in $left; do echo "  $pid $(tr '\0' ' ' </proc/"$pid"/cmdline 2>/dev/null)" >&2; done
    for pid in $left; do kill "$pid" 2>/dev/null || true; done
    return 1
  fi
  echo "run-check ($what): PASS: ended with status $status, nothing left behind."
  rm -f "$log"
}

XVFB_DIR=$(mktemp -d /tmp/veltrano-run-check-xvfb.XXXXXX)
mkfifo "$XVFB_DIR/display"
Xvfb -displayfd 3 -screen 0 1280x960x24 -nolisten tcp 3>"$XVFB_DIR/display" >"$XVFB_DIR/xvfb.log" 2>&1 &
XVFB_PID=$!
number=$(head -n 1 "$XVFB_DIR/display")
failed=0
check_run "a display without a session bus" DISPLAY=":$number" || failed=1
check_run "no display" || failed=1
exit $failed
