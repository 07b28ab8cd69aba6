#!/usr/bin/env bash
# Builds and starts brixel on the bundled synthetic sample set.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
BUILD_DIR=${BUILD_DIR:-build}
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "brixel needs a display (no DISPLAY or WAYLAND_DISPLAY is set); try: xvfb-run -a $0"
  exit 1
fi
args=()
if [ -x "$BUILD_DIR/brixel-cli" ] && "$BUILD_DIR/brixel-cli" sample "$BUILD_DIR/sample" >/dev/null 2>&1 \
   && [ -f "$BUILD_DIR/sample/sample.bxl" ]; then
  args=("$PWD/$BUILD_DIR/sample/sample.bxl")
fi
exec "$BUILD_DIR/brixel" "${args[@]}"
