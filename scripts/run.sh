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
sample="$PWD/$BUILD_DIR/sample"
if [ ! -f "$sample/sample.txt" ]; then
  "$BUILD_DIR/brixel-cli" sample "$sample" >/dev/null
fi
echo "sample set (five exposures, two stops apart): $sample"
if [ -f "$sample/sample.bxl" ]; then
  args=("$sample/sample.bxl")
fi
exec "$BUILD_DIR/brixel" "${args[@]}"
