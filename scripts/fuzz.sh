#!/bin/sh
# Builds the libFuzzer targets with clang and runs each for a bounded time, starting from its seed
# corpus, as many at once as there are cores. The seeds in the repository are only read; what the
# run learns stays in a temporary folder, and a crashing input is kept there and named in the output.
# Usage: scripts/fuzz.sh [seconds per target, default 30]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
seconds=${1:-${VELTRANO_FUZZ_SECONDS:-30}}

if [ ! -f build-fuzz/build.ninja ]; then
  cmake -S "$root" -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" \
    -DCMAKE_CXX_COMPILER=clang++ -DVELTRANO_FUZZ=ON
fi
# Only the fuzz targets and the libraries they use: the rest of the tree is built by the test tree.
targets=$(for source in tests/fuzz/*Fuzz.cpp; do basename "$source" .cpp; done)
# shellcheck disable=SC2086  # one target a word
cmake --build build-fuzz --target $targets

work=$(mktemp -d /tmp/veltrano-fuzz.XXXXXX)
# One target: its run, then its last line, or its log's end and where the failing input is.
# shellcheck disable=SC2016  # expanded by the inner shell
run_one='
  target=$1; work=$2; seconds=$3; name=$(basename "$target")
  mkdir -p "$work/$name"
  if "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=0 \
      -artifact_prefix="$work/$name/" "$work/$name" "tests/fuzz/corpus/$name" >"$work/$name.log" 2>&1; then
    echo "== fuzz: $name for ${seconds}s: $(tail -n 1 "$work/$name.log")"
  else
    echo "== fuzz: $name for ${seconds}s failed"; tail -n 40 "$work/$name.log"
    echo "fuzz: $name failed; the input is in $work/$name/" >&2
    exit 1
  fi'
status=0
ls build-fuzz/tests/fuzz/*Fuzz | xargs -P "$(nproc)" -I{} sh -c "$run_one" sh {} "$work" "$seconds" || status=1
[ $status -eq 0 ] && rm -rf "$work"
exit $status
