#!/bin/sh
# Builds the application as scripts/run.sh runs it: its own optimised tree `build`, only the
# application and its role copies, warnings as errors. The test command builds it too, so that what
# breaks this build (some warnings come only when optimising) fails the tests as well.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
BUILD_TARGETS=veltrano scripts/build.sh build -DCMAKE_BUILD_TYPE=Release
