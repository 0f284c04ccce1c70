#!/bin/sh
# Configures and builds one tree: all of it, or only the targets named in BUILD_TARGETS.
# Usage: [BUILD_TARGETS="target..."] scripts/build.sh DIR [extra cmake arguments]
set -eu
dir=$1; shift
root=$(cd "$(dirname "$0")/.." && pwd)
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S "$root" -B "$dir" -G Ninja "$@"
fi
if [ -n "${BUILD_TARGETS:-}" ]; then
  # shellcheck disable=SC2086  # one target a word
  cmake --build "$dir" --target $BUILD_TARGETS
else
  cmake --build "$dir"
fi
