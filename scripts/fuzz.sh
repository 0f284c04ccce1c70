#!/bin/sh
# Builds the libFuzzer targets with clang and runs each for a bounded time, starting from its seed
# corpus. The seeds in the repository are only read; what the run learns stays in a temporary
# folder, and a crashing input is kept there and named in the output.
# Usage: scripts/fuzz.sh [seconds per target, default 30]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
seconds=${1:-${VELTRANO_FUZZ_SECONDS:-30}}

if [ ! -f build-fuzz/build.ninja ]; then
  cmake -S "$root" -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" \
    -DCMAKE_CXX_COMPILER=clang++ -DVELTRANO_FUZZ=ON
fi
# Only the fuzz targets and the libraries they use: the rest of the tree is built by the other trees.
targets=$(for source in tests/fuzz/*Fuzz.cpp; do basename "$source" .cpp; done)
cmake --build build-fuzz --target $targets

work=$(mktemp -d /tmp/veltrano-fuzz.XXXXXX)
status=0
for target in build-fuzz/tests/fuzz/*Fuzz; do
  name=$(basename "$target")
  mkdir -p "$work/$name"
  seeds="tests/fuzz/corpus/$name"
  echo "== fuzz: $name for ${seconds}s"
  if ! "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=0 \
      -artifact_prefix="$work/$name/" "$work/$name" "$seeds" >"$work/$name.log" 2>&1; then
    tail -n 40 "$work/$name.log"
    echo "fuzz: $name failed; the input is in $work/$name/" >&2
    status=1
  else
    tail -n 1 "$work/$name.log"
  fi
done
[ $status -eq 0 ] && rm -rf "$work"
exit $status
