#!/usr/bin/env bash
# Timeline of one run at N threads on the 12-megapixel bracket of bench/scaling.sh: perf samples
# every CPU at HZ and the syscall landmarks (the inputs opened, the result written and synced,
# exit), and bench/timeline.py prints how many threads ran in each BIN ms and the stretches where
# fewer than two ran (the serial parts), with what ran in them.
#
# usage: bench/timeline.sh [BUILD_DIR]   (RUNS_ONLY="sum_averaging sum_priorities hdr_mode2";
#        THREADS=8; HZ=4999; BIN=5; REPS=1, each repetition printed)
set -euo pipefail
. "$(dirname "$0")/lib.sh"
bench_init "${1:-}"
perf=$(command -v perf || true)
[ -n "$perf" ] || { echo "timeline: perf is missing (apt-get install linux-perf)" >&2; exit 1; }
threads=${THREADS:-8}
hz=${HZ:-4999}
bin=${BIN:-5}
reps=${REPS:-1}
names=${RUNS_ONLY:-"sum_averaging sum_priorities hdr_mode2"}

bench_night_set timeline
mkdir -p "$work/home"
echo "cores: $(nproc); threads: $threads; load average before: $(bench_load)"
for name in $names; do
  bench_run_args timeline "$name"
  for r in $(seq "$reps"); do
    echo
    echo "== $name, $threads threads (repetition $r)"
    env TEMP="$work/temp" TMPDIR="$work/temp" HOME="$work/home" \
      "$perf" record -q -F "$hz" -e cpu-clock -e syscalls:sys_enter_openat -e syscalls:sys_enter_fsync \
      -e syscalls:sys_enter_rename -e syscalls:sys_enter_exit_group -e sched:sched_process_exit -o "$work/perf.data" -- \
      "$cli" "${args[@]}" --threads "$threads" -o "$work/out.jpg" "${files[@]}" >"$work/out.txt" 2>&1 ||
      { echo "$name failed:" >&2; tail -5 "$work/out.txt" >&2; exit 1; }
    "$perf" script -i "$work/perf.data" -F tid,time,event,ip,sym,dso,trace 2>/dev/null |
      python3 "$here/bench/timeline.py" "$hz" "$bin"
  done
done
echo
echo "load average after: $(bench_load)"
