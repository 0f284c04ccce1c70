#!/bin/sh
# Installs what is missing, builds and runs the application.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
scripts/setup.sh
scripts/build.sh build -DCMAKE_BUILD_TYPE=Release
echo "run: the veltrano application (central, client and combined roles) arrives with the desktop part; nothing to start yet."
