#!/usr/bin/env bash
# The camera responses side by side, in one run: radiance accuracy of the fitted and the
# calibrated response and of OpenCV's Debevec on synthetic brackets of a known scene; ghost
# reduction on the shared static brackets (pixels changed by it) and crops of the moving-cars
# set; the time the calibrated response adds to HDR creation on 3 x 12 MP.
#
# usage: bench/response.sh [BUILD_DIR] [OUTDIR]
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
out=${2:-$(mktemp -d)}
testdata=${BRIXEL_TESTDATA:-$here/../shared/testdata}
cli=$build/brixel-cli
[ -x "$cli" ] || { echo "response: build brixel-cli first ($cli)"; exit 0; }
[ -x "$build/bench/ResponseBrackets" ] || { echo "response: build the benchmarks first"; exit 0; }
py=/usr/bin/python3
if ! "$py" -c 'import cv2, numpy' 2>/dev/null; then
  if [ "$(id -u)" = 0 ]; then
    apt-get install -y python3-opencv python3-numpy >/dev/null
  else
    echo "response: OpenCV for Python missing; run: sudo apt-get install python3-opencv"
    exit 0
  fi
fi
mkdir -p "$out"
echo "== synthetic brackets (JPEG and 16-bit TIFF sources)"
read -r w h < <("$build/bench/ResponseBrackets" "$out/brackets")
"$py" "$here/bench/response_accuracy.py" "$out/brackets" "$w" "$h" "$cli"
echo
echo "== ghost reduction on static brackets"
if [ -d "$testdata" ]; then
  "$py" "$here/bench/response_ghosts.py" "$cli" "$testdata" "$out/ghosts"
else
  echo "no test photographs at $testdata (set BRIXEL_TESTDATA)"
fi
echo
echo "== the response step on 3 x 12 MP (the calibrated one adds the difference)"
"$build/bench/HdrBench" --benchmark_filter='BM_ResponseInUse' 2>/dev/null | grep -E 'mean|median'
echo "outputs in $out"
