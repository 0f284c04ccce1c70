#!/bin/sh
# Installs what is missing, builds the test tree under AddressSanitizer and UndefinedBehaviorSanitizer,
# starts the services the tests need, runs every test while the fuzz targets are built and run for a
# bounded time, builds the application's own optimised tree as scripts/run.sh builds it, and stops
# the services again. Every test runs once, under the sanitizers; the optimised build is
# checked only for building, since the compiler warns of some things (and fails) only when optimising.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

scripts/setup.sh

jobs=$(nproc)
# Line tables only (-g1): the sanitizers' reports keep their files and lines, and the tree builds in
# about two-thirds of the time full debug information takes.
scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DVELTRANO_SANITIZE=ON

. scripts/services.sh
trap services_stop EXIT INT TERM
services_start

# The fuzz tree builds and its targets run beside the tests, at the lowest priority: the tests spend
# most of their time waiting on sockets and timers, and the fuzzing takes the processor time they
# leave. Its output follows the test summary.
fuzz_log=$(mktemp /tmp/veltrano-fuzz-log.XXXXXX)
nice -n 19 scripts/fuzz.sh >"$fuzz_log" 2>&1 &
fuzz_pid=$!

export ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0"
echo "== tests: address and undefined-behaviour sanitizer build"
# A test that hangs fails after five minutes (the slowest takes about half a minute on a busy machine).
tests=passed
(cd build-asan && ctest --output-on-failure --timeout 300 -j "$jobs") || tests=failed

# On a machine that other work keeps busy, the lowest priority never gets a turn: once the tests
# are done, the fuzzing (its build included) takes an ordinary share. Lowering a niceness needs
# root; without it the fuzzing keeps waiting for idle time.
descendants() { for child in $(ps -o pid= --ppid "$1"); do echo "$child"; descendants "$child"; done; }
# shellcheck disable=SC2046  # one process a word
renice -n 0 -p "$fuzz_pid" $(descendants "$fuzz_pid") >/dev/null 2>&1 || true

fuzz=passed
wait "$fuzz_pid" || fuzz=failed
cat "$fuzz_log"
rm -f "$fuzz_log"
# The application's own tree, built as scripts/run.sh builds it: the compiler warns of some things
# (and so fails) only when optimising. After the tests, not beside them: on two cores, runs with it
# beside the tests failed tests that wait on the clock.
app_log=$(mktemp /tmp/veltrano-app-log.XXXXXX)
app=passed
scripts/build-app.sh >"$app_log" 2>&1 || app=failed
if [ "$app" = passed ]; then
  echo "== application build (scripts/run.sh's, optimised): $(tail -n 1 "$app_log")"
else
  echo "== application build (scripts/run.sh's, optimised) failed:"; tail -n 60 "$app_log"
fi
rm -f "$app_log"
# The README's first command, run as a newcomer runs it, must end everything it started.
run=skipped
if [ "$app" = passed ]; then
  echo "== the README's first command leaves nothing behind"
  run=passed
  scripts/run-check.sh || run=failed
fi
echo "== tests $tests, fuzz targets $fuzz, application build $app, first command $run"
[ "$tests" = passed ] && [ "$fuzz" = passed ] && [ "$app" = passed ] && [ "$run" = passed ]
