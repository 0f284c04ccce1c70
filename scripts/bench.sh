#!/bin/sh
# Builds the benchmarks in an optimised tree of their own and runs those of one library, or the
# central's load benchmark.
# Usage: scripts/bench.sh [core] [extra benchmark flags, e.g. --benchmark_repetitions=20]
#        scripts/bench.sh central [--seconds T | --soak SECONDS]
#        scripts/bench.sh relay [--seconds T] [--rate R] | relay --places [--one-byte]   (relayed round
#                                               trips under a flood of refusals; the central's
#                                               registrations while others hold the relay's places)
#        scripts/bench.sh audio [--seconds T] [--load]   (audio-latency and mouth-to-ear on the virtual
#                                               audio device, JACK period 128; --load keeps every core
#                                               busy for the whole run)
#        scripts/bench.sh configuration   (reading hostile configuration files up to the size cap)
#        scripts/bench.sh views [--only VIEW] [--skip VIEW@SIZE] [--limit SECONDS]   (how long each view
#                                               holds the window at 16x8, 64x32 and 256x128)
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
if [ "$library" = relay ]; then
  echo "== relay-flood on $(nproc) cores, $(date -u +%Y-%m-%dT%H:%MZ)"
  exec build-bench/bench/network/relay/relay-flood "$@"
fi
if [ "$library" = configuration ]; then
  echo "== configuration-load on $(nproc) cores, $(date -u +%Y-%m-%dT%H:%MZ)"
  exec build-bench/bench/network/protocol/configuration-load "$@"
fi
if [ "$library" = views ]; then
  echo "== view-holds on $(nproc) cores, $(date -u +%Y-%m-%dT%H:%MZ)"
  exec build-bench/bench/desktop/views/view-holds "$@"
fi
if [ "$library" = audio ]; then
  echo "== audio-latency on $(nproc) cores, $(date -u +%Y-%m-%dT%H:%MZ)"
  . scripts/services.sh
  VELTRANO_SERVICES_DIR=$(mktemp -d /tmp/veltrano-services.XXXXXX)
  export VELTRANO_SERVICES_DIR
  trap services_stop_audio EXIT INT TERM
  JACK_PERIOD=128 JACK_REALTIME=1 services_start_audio
  status=0
  build-bench/bench/desktop/audio/audio-latency "$@" || status=1
  echo "== mouth-to-ear on $(nproc) cores, $(date -u +%Y-%m-%dT%H:%MZ)"
  build-bench/bench/desktop/audio/mouth-to-ear "$@" || status=1
  exit $status
fi
for bench in build-bench/bench/"$library"/*Bench; do
  echo "== $(basename "$bench") on $(nproc) cores, $(date -u +%Y-%m-%dT%H:%MZ)"
  "$bench" "$@"
done
