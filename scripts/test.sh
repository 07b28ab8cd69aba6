#!/usr/bin/env bash
# Builds and runs every test: unit and realdata directly, gui under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh "$@"
BUILD_DIR=${BUILD_DIR:-build}
cd "$BUILD_DIR"
export BRIXEL_TEST=1
ctest --output-on-failure -j"$(nproc)" -L 'unit|realdata' --timeout 600
xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure -L gui --timeout 600
