#!/usr/bin/env bash
# Thread scaling of `brixel-cli sum` (both modes) and `brixel-cli hdr` (each mode) on a
# 12-megapixel real bracket: median wall time at 1, 2, 4, 8 and all cores (--threads N), the
# speed-up against one thread and the efficiency (speed-up / threads). The load average is
# printed before and after: other work on the machine lowers the figures at high counts.
#
# usage: bench/scaling.sh [BUILD_DIR [MORE_BUILD_DIRS...]]   (REPS=n repetitions, default 5;
#        THREADS="1 2 4 8 15"; RUNS_ONLY="sum_priorities hdr_mode1 ...")
# With several builds (the scratch folder is in the first one; the others are only run), they
# take turns run by run and each gets its table, so that a change in the machine's load falls
# on all of them alike.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
bench_init "${1:-}"
bench_builds scaling "${@:2}"
reps=${REPS:-5}
all=$(nproc)
counts=${THREADS:-"1 2 4 8 $all"}
names=${RUNS_ONLY:-"sum_priorities sum_averaging hdr_mode1 hdr_mode2 hdr_mode3"}

bench_night_set scaling

echo "set: ${#files[@]} exposures of $("$cli" info "${files[0]}" | awk '/size:/ {gsub(",", ""); print $2 "x" $4}') from $src"
echo "cores: $all; repetitions: $reps (median); load average before: $(bench_load)"

run() {
  local name=$1 n=$2 bin=$3
  bench_run_args scaling "$name"
  TEMP=$work/temp bench_time "$work" "$name.$n" "$bin" "${args[@]}" --threads "$n" -o "$work/out.jpg" "${files[@]}"
}
# Repetitions on the outside and thread counts taking turns inside, so that a change in the
# machine's load falls on every count alike.
for r in $(seq "$reps"); do
  for name in $names; do
    for n in $counts; do
      for b in "${!builds[@]}"; do
        read -r wall _ _ < <(run "$name" "$n" "${builds[$b]}")
        echo "$name $n $wall" >>"$work/results.$b"
      done
    done
  done
done
echo "load average after: $(bench_load)"
echo

for b in "${!builds[@]}"; do
  [ "${#builds[@]}" -gt 1 ] && echo "${builds[$b]}"
  printf '%-16s %8s %9s %9s %11s\n' run threads "wall s" speed-up efficiency
  for name in $names; do
    base=$(awk -v k="$name" '$1 == k && $2 == 1 {print $3}' "$work/results.$b" | bench_median)
    for n in $counts; do
      med=$(awk -v k="$name" -v t="$n" '$1 == k && $2 == t {print $3}' "$work/results.$b" | bench_median)
      awk -v k="$name" -v n="$n" -v m="$med" -v b="$base" 'BEGIN {
        s = m > 0 ? b / m : 0
        printf "%-16s %8d %9.2f %9.2f %11.2f\n", k, n, m, s, s / n }'
    done
  done
  echo
done
