#!/bin/sh
# Renders every screen of every role to PNG files in OUTDIR and prints the list, one file a line.
# Usage: scripts/render-all.sh OUTDIR [BUILD_DIR]   (BUILD_DIR defaults to build; it must hold
# roles/{server,client,combined}/veltrano). Needs no display. Ends with status 1 when a render
# fails or the route deletion check does not pass, after trying every screen.
set -eu
if [ $# -lt 1 ]; then
  echo "Usage: $0 OUTDIR [BUILD_DIR]" >&2
  exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)
out=$1
build=${2:-"$root/build"}
mkdir -p "$out"
# The renders keep nothing of the user's; a home of their own makes sure of it.
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
failed=0

# role name switches...: the screen as the window of that role shows it.
render() {
  role=$1; name=$2; shift 2
  file="$out/$role-$name.png"
  if HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$home" \
     "$build/roles/$role/veltrano" --render-preview "$file" "$@" >/dev/null 2>"$home/err"; then
    echo "$file"
  else
    echo "FAILED: $role $name: $(cat "$home/err")" >&2
    failed=1
  fi
}

# A participant's screens: the console, signed out, with a priority call, and its settings tabs.
for role in client combined; do
  render "$role" console
  render "$role" login --login
  render "$role" priority --priority
  render "$role" controls --controls
  render "$role" levels --levels
  render "$role" client-audio --client-audio
done
# Every role has the network page; its sections follow the role.
for role in client server combined; do
  render "$role" network --network
done
# A central's screens: the central panel (the server's first tab), its users, bridge routes and
# tally, the configuration editor and the QR code sheet.
render server central
for role in server combined; do
  render "$role" users --users
  render "$role" hardware --hardware
  render "$role" tally --tally
  render "$role" editor --editor
  render "$role" qr --qr
done

# The route deletion self-check of the bridge page.
for role in server combined; do
  if line=$(HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$home" \
            "$build/roles/$role/veltrano" --render-preview "$home/unused.png" --check-route-delete 2>"$home/err"); then
    echo "$role: $line"
  else
    echo "$role: ${line:-} $(cat "$home/err")" >&2
    failed=1
  fi
done
exit $failed
