#!/usr/bin/env bash
# Load time and peak memory of a 3 x 24-megapixel bracket as 16-bit TIFF files (read at 16 bits
# into the store, as RAW files are) against the same bracket as 8-bit JPEG files (the toolkit,
# several at once), through `brixel-cli project`, which loads the whole bracket into a set the way
# the operators' commands do (shot data, histograms, the 16-bit planes into the store) and writes
# a project of it. The bracket is our own sample set at 6000 x 4000, written
# once by `brixel-cli sample --depth 16` into build/bench_scratch/deep24 (kept for the next run);
# the JPEG files are those TIFF files converted by ImageMagick at quality 92.
#
# usage: bench/deep_load.sh [BUILD_DIR]     (RUNS=n: runs of each, default 3; the median wall
#        time and the largest peak count)
set -euo pipefail
. "$(dirname "$0")/lib.sh"
bench_init "${1:-}"
bench_need convert imagemagick
runs=${RUNS:-3}

scratch=$build/bench_scratch/deep24
if [ ! -s "$scratch/tif/sample4.tif" ]; then
  mkdir -p "$scratch"
  "$cli" sample --depth 16 --width 6000 "$scratch/tif" >/dev/null
fi
mkdir -p "$scratch/jpg"
tifs=() jpgs=()
for n in 2 3 4; do
  [ -s "$scratch/jpg/sample$n.jpg" ] || convert "$scratch/tif/sample$n.tif" -depth 8 -quality 92 "$scratch/jpg/sample$n.jpg"
  tifs+=("$scratch/tif/sample$n.tif")
  jpgs+=("$scratch/jpg/sample$n.jpg")
done

work=$(mktemp -d "$build/bench_scratch/run.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/temp"
echo "set: 3 exposures of 6000x4000; 16-bit TIFF $(du -ch "${tifs[@]}" | tail -1 | cut -f1), JPEG $(du -ch "${jpgs[@]}" | tail -1 | cut -f1)"
echo "cores: $(nproc); load average before: $(bench_load); runs: $runs"
for r in $(seq "$runs"); do
  for kind in tiff16 jpeg8; do
    if [ $kind = tiff16 ]; then files=("${tifs[@]}"); else files=("${jpgs[@]}"); fi
    read -r wall mem _ < <(bench_time "$work" "$kind.$r" env TEMP="$work/temp" TMPDIR="$work/temp" "$cli" project "$work/$kind.bxl" "${files[@]}")
    echo "$kind $wall $mem" >>"$work/results"
    rm -rf "$work/temp"/*
  done
done
echo "load average after: $(bench_load)"
echo
awk '
  { w[$1] = w[$1] " " $2; if ($3 > m[$1]) m[$1] = $3 }
  function median(s,   a, k, i, j, t) {
    k = split(s, a, " ")
    for (i = 1; i <= k; i++) for (j = i + 1; j <= k; j++) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
    return k % 2 ? a[(k + 1) / 2] : (a[k / 2] + a[k / 2 + 1]) / 2
  }
  END {
    t = median(w["tiff16"]); j = median(w["jpeg8"])
    printf "%-8s %8s %9s\n", "load", "wall s", "peak MB"
    printf "%-8s %8.2f %9.0f\n", "tiff16", t, m["tiff16"] / 1024
    printf "%-8s %8.2f %9.0f\n", "jpeg8", j, m["jpeg8"] / 1024
    printf "tiff16/jpeg8: wall %.2f, peak memory %.2f\n", t / j, m["tiff16"] / m["jpeg8"]
  }' "$work/results"
