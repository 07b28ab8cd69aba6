#!/usr/bin/env bash
# Peak memory and wall time of `brixel-cli align` on the six 36-megapixel hand-held frames of
# handheld/rawio_d800_align, for this build and for another brixel-cli given as the baseline,
# in turn in one run, under /usr/bin/time -v. The warped frames are written as BMP files into a
# scratch folder that is removed afterwards.
#
# usage: bench/align_memory.sh [BUILD_DIR] [BASELINE_CLI]   (RUNS=n: runs per program, default 1;
#        the largest peak and the median wall time count)
set -euo pipefail
. "$(dirname "$0")/lib.sh"
bench_init "${1:-}"
baseline=${2:-}
runs=${RUNS:-1}

src=$testdata/handheld/rawio_d800_align
[ -d "$src" ] || { echo "align_memory: no $src (set BRIXEL_TESTDATA)" >&2; exit 1; }
files=("$src"/{1,2,3,4,5,6}.jpg)

mkdir -p "$build/bench_scratch"
work=$(mktemp -d "$build/bench_scratch/align.XXXXXX")
trap 'rm -rf "$work"' EXIT

echo "set: ${#files[@]} frames of $src"
echo "cores: $(nproc); load average before: $(bench_load); runs per program: $runs"
printf '%-10s %10s %12s\n' program wall_s peak_MiB

measure() {
  local name=$1 program=$2 walls=() peak=0
  for ((r = 1; r <= runs; r++)); do
    rm -f "$work"/*.bmp
    read -r wall mem _ < <(bench_time "$work" "$name$r" "$program" align --format bmp -o "$work/al-" "${files[@]}")
    walls+=("$wall")
    ((mem > peak)) && peak=$mem
  done
  printf '%-10s %10s %12d\n' "$name" "$(printf '%s\n' "${walls[@]}" | bench_median)" $((peak / 1024))
}

[ -n "$baseline" ] && measure baseline "$baseline"
measure this "$cli"
