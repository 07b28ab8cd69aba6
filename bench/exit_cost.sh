#!/usr/bin/env bash
# What the end of a run costs after the program has finished: the time from its exit_group to
# the moment its last thread is gone (the kernel unmapping what the process still holds, on one
# thread), for `sum` both modes and `hdr` mode 2 on the 12-megapixel bracket of bench/scaling.sh,
# at THREADS threads. strace only marks the two moments; the median of REPS runs is printed.
#
# usage: bench/exit_cost.sh [BUILD_DIR [MORE_BUILD_DIRS...]]   (REPS=5, THREADS=8,
#        RUNS_ONLY="sum_averaging sum_priorities hdr_mode2")
set -euo pipefail
. "$(dirname "$0")/lib.sh"
bench_init "${1:-}"
bench_need strace strace
bench_builds exit_cost "${@:2}"
reps=${REPS:-5}
threads=${THREADS:-8}
names=${RUNS_ONLY:-"sum_averaging sum_priorities hdr_mode2"}
bench_night_set exit_cost
mkdir -p "$work/home"
echo "threads: $threads; repetitions: $reps (median); load average before: $(bench_load)"
for r in $(seq "$reps"); do
  for name in $names; do
    bench_run_args exit_cost "$name"
    for b in "${!builds[@]}"; do
      env TEMP="$work/temp" HOME="$work/home" strace -f -q -ttt -e trace=exit_group -e signal=none -o "$work/trace" \
        "${builds[$b]}" "${args[@]}" --threads "$threads" -o "$work/out.jpg" "${files[@]}" >"$work/out.txt" 2>&1 ||
        { echo "$name failed:" >&2; tail -5 "$work/out.txt" >&2; exit 1; }
      awk -v n="$name" '/exit_group\(/ && !e {e = $2} /\+\+\+ exited/ {x = $2} END {printf "%s %.1f\n", n, (x - e) * 1000}' \
        "$work/trace" >>"$work/results.$b"
    done
  done
done
echo "load average after: $(bench_load)"
for b in "${!builds[@]}"; do
  echo
  echo "${builds[$b]}"
  printf '%-16s %22s\n' run "exit to gone, ms"
  for name in $names; do
    printf '%-16s %22s\n' "$name" "$(awk -v k="$name" '$1 == k {print $2}' "$work/results.$b" | bench_median)"
  done
done
