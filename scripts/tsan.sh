#!/bin/sh
# Builds the protocol's and the central's tests with ThreadSanitizer in a tree of their own
# (build-tsan) and runs them. Kept out of scripts/test.sh, whose trees already take most of its
# 30 minutes on 2 cores; run it beside it when threads or locks change.
# Usage: scripts/tsan.sh [ctest arguments, e.g. -R Wire]   (TSAN_JOBS=N: build jobs, 3 by default)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
# The sample loops' load-time variants are chosen by resolvers that run before ThreadSanitizer is
# set up, and crash instrumented: the sanitizer tree builds the baseline variant alone.
if [ ! -f build-tsan/build.ninja ]; then
  cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" \
    -DCMAKE_CXX_FLAGS="-fsanitize=thread -fno-omit-frame-pointer -DVELTRANO_NO_SAMPLE_CLONES" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=thread"
fi
# Only the test programs of the two folders (and the central fixture they start).
cmake --build build-tsan -j "${TSAN_JOBS:-3}" --target central-fixture ProtocolTests CentralTests
# Tests start their helper programs with posix_spawn (tests/network/ChildProcess.h), never QProcess,
# whose vfork-style clone leaves the sanitizer's state of the starting thread broken. A fork from a
# threaded process elsewhere must not end the run: let such children run.
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:die_after_fork=0:suppressions=$root/scripts/tsan.supp"
cd build-tsan
ctest --output-on-failure -j "$(nproc)" -L 'network/(protocol|central)' "$@"
