#!/usr/bin/env bash
# Where the wall time of `brixel-cli sum --mode priorities` on the 3 x 12 MP night bracket goes,
# at 1 and at 8 threads: the whole process (median of REPS runs), the run alone in-process on a
# synthetic 12 MP bracket of three (KernelsBench BM_SumRunThreads: bands, weights, pyramid,
# tone and composition), and the rest (start-up, decoding, encoding and writing, exit), with
# `--help` for start-up and exit alone. The efficiency at 8 of each part is t1 / (8 x t8).
#
# usage: bench/priorities_split.sh [BUILD_DIR]   (REPS=n, default 5)
set -euo pipefail
. "$(dirname "$0")/lib.sh"
bench_init "${1:-}"
reps=${REPS:-5}
bench_night_set priorities_split
[ -x "$build/bench/KernelsBench" ] || { echo "build bench/KernelsBench first" >&2; exit 1; }
echo "load average before: $(bench_load)"
for r in $(seq "$reps"); do
  for n in 1 8; do
    read -r wall _ < <(TEMP=$work/temp bench_time "$work" "p$n" "$cli" sum --mode priorities --threads "$n" \
      -o "$work/out.jpg" "${files[@]}")
    echo "process $n $wall" >>"$work/results"
    read -r wall _ < <(bench_time "$work" "h$n" "$cli" --help)
    echo "help $n $wall" >>"$work/results"
  done
done
"$build/bench/KernelsBench" --benchmark_filter='BM_SumRunThreads/1/' --benchmark_repetitions="$reps" \
  --benchmark_report_aggregates_only=true --benchmark_format=csv 2>/dev/null |
  awk -F, '/_median/ {split($1, a, "/"); printf "run %s %.3f\n", a[3], $3 / 1000}' >>"$work/results"
echo "load average after: $(bench_load)"
echo
med() { awk -v k="$1" -v t="$2" '$1 == k && $2 == t {print $3}' "$work/results" | bench_median; }
printf '%-34s %8s %8s %11s\n' part "1 s" "8 s" efficiency
for part in process run help; do
  a=$(med $part 1) b=$(med $part 8)
  label=$part
  [ $part = process ] && label="whole process"
  [ $part = run ] && label="the run (in-process, synthetic)"
  [ $part = help ] && label="start-up and exit (--help)"
  awk -v l="$label" -v a="$a" -v b="$b" 'BEGIN { printf "%-34s %8.3f %8.3f %11.2f\n", l, a, b, (b > 0 ? a / (8 * b) : 0) }'
done
awk -v a1="$(med process 1)" -v a8="$(med process 8)" -v r1="$(med run 1)" -v r8="$(med run 8)" 'BEGIN {
  printf "%-34s %8.3f %8.3f %11.2f\n", "rest: start, decode, encode, exit", a1 - r1, a8 - r8, ((a8 - r8) > 0 ? (a1 - r1) / (8 * (a8 - r8)) : 0)
  printf "share of the 8-thread wall outside the run: %.0f %%\n", (a8 > 0 ? 100 * (a8 - r8) / a8 : 0) }'
