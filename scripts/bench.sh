#!/bin/sh
# Builds the benchmarks in an optimised tree of their own and runs those of one library, or the
# central's load benchmark.
# Usage: scripts/bench.sh [core] [extra benchmark flags, e.g. --benchmark_repetitions=20]
#        scripts/bench.sh central [--seconds T | --soak SECONDS]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
library=${1:-core}
[ $# -gt 0 ] && shift
scripts/build.sh build-bench -DCMAKE_BUILD_TYPE=Release -DVELTRANO_BENCH=ON
if [ "$library" = central ]; then
  echo "== central-load on $(nproc) cores, $(date -u +%Y-%m-%dT%H:%MZ)"
  exec build-bench/bench/network/central/central-load "$@"
fi
for bench in build-bench/bench/"$library"/*Bench; do
  echo "== $(basename "$bench") on $(nproc) cores, $(date -u +%Y-%m-%dT%H:%MZ)"
  "$bench" "$@"
done
