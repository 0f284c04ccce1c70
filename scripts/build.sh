#!/bin/sh
# Configures and builds one tree. Usage: scripts/build.sh DIR [extra cmake arguments]
set -eu
dir=$1; shift
root=$(cd "$(dirname "$0")/.." && pwd)
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S "$root" -B "$dir" -G Ninja "$@"
fi
cmake --build "$dir"
