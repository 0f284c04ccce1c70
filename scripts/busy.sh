#!/bin/sh
# Runs tests of the sanitizer tree on two cores that a CPU load keeps busy beside them, as on a
# loaded machine: a test that waits for a fixed window instead of for its event fails here first.
# The tests must be built (scripts/test.sh, or cmake --build build-asan --target <program>). The
# keyring and the virtual audio device are started for the run; the discovery tests' mDNS daemon
# is not. The rest of the machine is left alone.
# Usage: scripts/busy.sh [ctest arguments...]
#   e.g. scripts/busy.sh -R 'ModelJoinTest|ModelTwoOperatorsTest' --repeat until-fail:20
# BUSY_CORES (default: the last two) and BUSY_LOAD (default: 4 processes that only compute).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

scripts/setup.sh

last=$(($(nproc) - 1))
if [ "$last" -gt 0 ]; then default_cores="$((last - 1)),$last"; else default_cores=0; fi
cores=${BUSY_CORES:-$default_cores}
load=${BUSY_LOAD:-4}

. scripts/services.sh
taskset -c "$cores" stress-ng --cpu "$load" --quiet &
stress=$!
trap 'kill "$stress" 2>/dev/null || true; services_stop' EXIT INT TERM
VELTRANO_SERVICES_DIR=$(mktemp -d /tmp/veltrano-services.XXXXXX)
export VELTRANO_SERVICES_DIR
services_start_keyring
services_start_audio

export ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0"
echo "== tests on cores $cores beside $load processes of load"
cd build-asan
taskset -c "$cores" ctest --output-on-failure --timeout 300 "$@"
