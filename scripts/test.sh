#!/bin/sh
# Installs what is missing, builds the normal and the sanitizer trees, runs the fuzz targets for a
# bounded time, starts the services the tests need, runs every test in both trees and stops the
# services again.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

scripts/setup.sh

jobs=$(nproc)
scripts/build.sh build -DCMAKE_BUILD_TYPE=Release
scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" -DVELTRANO_SANITIZE=ON

# Bounded fuzz runs first, so the output still ends with the two test summaries.
status=0
scripts/fuzz.sh || status=1

. scripts/services.sh
trap services_stop EXIT INT TERM
services_start

export ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0"
echo "== tests: normal build"
(cd build && ctest --output-on-failure -j "$jobs") || status=1
echo "== tests: address and undefined-behaviour sanitizer build"
(cd build-asan && ctest --output-on-failure -j "$jobs") || status=1
exit $status
