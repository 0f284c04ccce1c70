#!/bin/sh
# Builds the tests of every threaded library with ThreadSanitizer in a tree of their own (build-tsan)
# and runs them: the protocol, the central, the relay (with the relay service end to end through the
# network tests), the audio engine and the application model with its sessions and its end, and a
# probe that the checker still reports a race through the main thread's event loop. Kept
# out of scripts/test.sh, whose trees already take most of its 30 minutes on 2 cores; run it beside
# it when threads or locks change. It starts the keyring and the virtual audio device the tests need
# (as the test command does) and stops them again, also when it fails. Not Avahi, which is
# machine-wide: none of these programs needs it (the discovery tests are the client's and the
# views').
# Usage: scripts/tsan.sh [ctest arguments, e.g. -R Wire]   (TSAN_JOBS=N: build jobs, 3 by default;
# TSAN_TESTS=N: tests at a time, 4 by default)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

scripts/setup.sh

# The sample loops' load-time variants are chosen by resolvers that run before ThreadSanitizer is
# set up, and crash instrumented: the sanitizer tree builds the baseline variant alone.
if [ ! -f build-tsan/build.ninja ]; then
  cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" \
    -DCMAKE_CXX_FLAGS="-fsanitize=thread -fno-omit-frame-pointer -DVELTRANO_NO_SAMPLE_CLONES" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=thread"
fi
# Only these test programs and the programs they start (the central fixture, the relay service, the
# application and its fixtures), all instrumented too.
cmake --build build-tsan -j "${TSAN_JOBS:-3}" --target central-fixture ProtocolTests CentralTests \
  RelayTests NetworkTests veltrano-relay AudioTests AppTests AppSessionTests AppEndTests thread-check-probe

. scripts/services.sh
VELTRANO_SERVICES_DIR=$(mktemp -d /tmp/veltrano-services.XXXXXX)
export VELTRANO_SERVICES_DIR
trap services_stop EXIT
trap 'exit 1' INT TERM
services_start_keyring
services_start_audio

# Tests start their helper programs with posix_spawn (tests/network/ChildProcess.h), never QProcess,
# whose vfork-style clone leaves the sanitizer's state of the starting thread broken (a test that
# only waits for its child may still use it). A fork from a threaded process elsewhere must not end
# the run: let such children run. A longer history than the default keeps the earlier access of a
# report from being lost: without its stack, no suppression can match it. The libraries that are not
# built for the checker (Qt, glib, OpenSSL, libpulse) are left out of its reports where they call the
# C library themselves: their own locks are invisible to it, so their frees and copies would look
# unordered with one another.
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:history_size=4:die_after_fork=0:ignore_noninstrumented_modules=1:suppressions=$root/scripts/tsan.supp"
cd build-tsan
# Each program's folder label, exactly: the window's programs (desktop/app's widget tests among
# them) are not built here.
labels='^(network|network/(protocol|central|relay)|desktop/(audio|app|app/session|app/end))$'
# Tests whose own bounds leave little room run alone after the rest: an engine's start gives up
# after 5 s, 1 s after the audio server's 4 s answer limit; a 400 ms login watchdog covers the
# handshake. Instrumented, with other tests beside them, the processor time they need may not come
# within the bound. Given ctest arguments, the script runs what they choose in one pass.
alone='^(AudioServerSilenceTest\.AnEngineStartOnASilentServerFailsCleanlyWithoutHanging|ModelJoinTest\.ALoginWithoutAnswerIsAbandonedByTheWatchdog)$'
if [ $# -gt 0 ]; then
  ctest --output-on-failure --timeout 600 -j "${TSAN_TESTS:-4}" -L "$labels" "$@"
  exit
fi
status=0
ctest --output-on-failure --timeout 600 -j "${TSAN_TESTS:-4}" -L "$labels" -E "$alone" || status=1
ctest --output-on-failure --timeout 600 -L "$labels" -R "$alone" || status=1
exit $status
