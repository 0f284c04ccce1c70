#!/bin/sh
# Installs what is missing, builds the test tree under AddressSanitizer and UndefinedBehaviorSanitizer,
# builds and runs the fuzz targets for a bounded time, starts the services the tests need, runs
# every test and stops the services again. The application's own optimised tree (scripts/run.sh)
# is not built here: every test runs once, under the sanitizers.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

scripts/setup.sh

jobs=$(nproc)
# Line tables only (-g1): the sanitizers' reports keep their files and lines, and the tree builds in
# about two-thirds of the time full debug information takes.
scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DVELTRANO_SANITIZE=ON

# Bounded fuzz runs first, so the output still ends with the test summary.
status=0
scripts/fuzz.sh || status=1

. scripts/services.sh
trap services_stop EXIT INT TERM
services_start

export ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0"
echo "== tests: address and undefined-behaviour sanitizer build"
(cd build-asan && ctest --output-on-failure -j "$jobs") || status=1
exit $status
