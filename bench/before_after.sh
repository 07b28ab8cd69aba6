#!/usr/bin/env bash
# Two builds of brixel-cli side by side with the peers, in one run, printing one table: an older
# build ("before") and this one ("after"), enfuse and luminance-hdr-cli on the same photographs,
# each run under /usr/bin/time -v, the tools taking turns so that a change in the machine's load
# falls on all of them alike.
#
#   bench/before_after.sh BEFORE_BUILD [AFTER_BUILD]
#
# Sets: 3 exposures of the 12-megapixel night bracket, the same scaled up to 24 megapixels (made
# once in AFTER_BUILD/bench_scratch/24mp) and the six 36-megapixel hand-held frames. Per run:
# median wall time, the system share of the CPU time, minor page faults as bytes (4 KiB each)
# over the bytes of the inputs' float planes (width x height x 3 x 4 per picture), largest peak
# memory. Then the scaling efficiency at 8 threads (wall at 1 / (8 x wall at 8)) on the 12 MP
# set, a small memory budget on the 36 MP set, and the preview-stage benchmarks of both builds.
#
# REPS=n repetitions (default 3; 1 for the 36 MP set unless REPS36 says otherwise);
# SETS="12 24 36" to choose sets; PEERS=0 leaves out enfuse and luminance-hdr-cli;
# BUDGET_MB=300 the small budget; BUDGET36=1 the small-budget runs without the whole 36 MP set.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
before_build=$(cd "${1:?usage: bench/before_after.sh BEFORE_BUILD [AFTER_BUILD]}" && pwd)
bench_init "${2:-}"
before=$before_build/brixel-cli
after=$cli
[ -x "$before" ] || { echo "no $before" >&2; exit 1; }
reps=${REPS:-3}
reps36=${REPS36:-1}
sets=${SETS:-"12 24 36"}
peers=${PEERS:-1}
budget=${BUDGET_MB:-300}
if [ "$peers" = 1 ]; then
  bench_need enfuse enfuse
  bench_need luminance-hdr-cli luminance-hdr
fi
bench_need convert imagemagick

night=$testdata/night/mercuryyen_galaxy_a52s_streetlamp
hand=$testdata/handheld/rawio_d800_align
[ -d "$night" ] || { echo "before_after: no $night (set BRIXEL_TESTDATA)" >&2; exit 1; }
mkdir -p "$build/bench_scratch/24mp"
work=$(mktemp -d "$build/bench_scratch/before_after.XXXXXX")
# The raw figures are kept beside the build, so a table can be made again from them.
trap 'cp "$work/results" "$work/inputs" "$build/bench_scratch/" 2>/dev/null; rm -rf "$work"' EXIT
mkdir -p "$work/temp" "$work/home"

set_files() { bench_set_files "$1"; }
# Bytes of the inputs' float planes: width x height x 3 channels x 4 bytes, summed.
float_bytes() {
  local total=0 f wh
  for f in "$@"; do
    wh=$(identify -format '%w %h' "$f")
    total=$((total + ${wh% *} * ${wh#* } * 12))
  done
  echo "$total"
}

measure() { bench_measure "$work" "$@"; }

runs_of() {
  local r="sum_priorities sum_averaging hdr_mode1 hdr_mode2 hdr_mode3"
  echo "$r"
}
run_tool() { # SET NAME WHO FILES...
  local set=$1 name=$2 who=$3
  shift 3
  local bin=$after
  [ "$who" = before ] && bin=$before
  case $name in
  sum_*) measure "$set:$name:$who" "$bin" sum --mode "${name#sum_}" -o "$work/o.jpg" "$@" ;;
  hdr_mode*) measure "$set:$name:$who" "$bin" hdr --mode "${name#hdr_mode}" -o "$work/o.jpg" "$@" ;;
  enfuse) measure "$set:enfuse:peer" enfuse -o "$work/o.tif" "$@" ;;
  lhdr) measure "$set:lhdr:peer" luminance-hdr-cli --tmo durand -o "$work/o.jpg" "$@" ;;
  esac
}

echo "before: $before"
echo "after:  $after"
echo "cores: $(nproc); load average before: $(bench_load)"
for s in $sets; do
  # shellcheck disable=SC2046
  set -- $(set_files "$s")
  echo "$s MP set: $# x $(identify -format '%wx%h' "$1"); input float planes $(($(float_bytes "$@") >> 20)) MB"
  echo "$s $(float_bytes "$@")" >>"$work/inputs"
  n=$reps
  [ "$s" = 36 ] && n=$reps36
  for _ in $(seq "$n"); do
    if [ "$peers" = 1 ]; then
      run_tool "$s" enfuse peer "$@"
      run_tool "$s" lhdr peer "$@"
    fi
    for r in $(runs_of); do
      run_tool "$s" "$r" before "$@"
      run_tool "$s" "$r" after "$@"
    done
  done
done

# Scaling on the 12 MP set: 1 and 8 threads, both builds, taking turns.
# shellcheck disable=SC2046
set -- $(set_files 12)
for _ in $(seq "$reps"); do
  for r in sum_priorities sum_averaging hdr_mode2; do
    for who in before after; do
      bin=$after
      [ "$who" = before ] && bin=$before
      for t in 1 8; do
        case $r in
        sum_*) measure "scale:$r:$who:$t" "$bin" sum --threads "$t" --mode "${r#sum_}" -o "$work/o.jpg" "$@" ;;
        hdr_*) measure "scale:$r:$who:$t" "$bin" hdr --threads "$t" --mode "${r#hdr_mode}" -o "$work/o.jpg" "$@" ;;
        esac
      done
    done
  done
done

# The small budget on the 36 MP set, for each build that has the option (an older one without it
# has only its default run as the reference). BUDGET36=1 runs it also when the 36 MP set is not
# among SETS.
if [[ " $sets " == *" 36 "* ]] || [ "${BUDGET36:-0}" = 1 ]; then
  # shellcheck disable=SC2046
  set -- $(set_files 36)
  grep -q '^36 ' "$work/inputs" 2>/dev/null || echo "36 $(float_bytes "$@")" >>"$work/inputs"
  budgeted=after
  "$before" sum --help 2>&1 | grep -q -- --memory-budget && budgeted="before after"
  for _ in $(seq "$reps36"); do
    for m in priorities averaging; do
      for who in $budgeted; do
        bin=$after
        [ "$who" = before ] && bin=$before
        measure "budget:sum_$m:$who" "$bin" sum --memory-budget "$budget" --mode "$m" -o "$work/o.jpg" "$@"
      done
    done
  done
fi
echo "load average after: $(bench_load)"
echo

awk -v budget="$budget" '
  FILENAME ~ /inputs$/ {fb[$1] = $2; next}
  {
    k = $1; w[k] = w[k] " " $2; cpu[k] += $3 + $4; sys[k] += $4; cnt[k]++
    if ($5 > f[k]) f[k] = $5
    if ($6 > m[k]) m[k] = $6
    if (!(k in seen)) { seen[k] = 1; order[++n] = k }
  }
  function median(s,   a, c, i, j, t) {
    c = split(s, a, " ")
    for (i = 1; i <= c; i++) for (j = i + 1; j <= c; j++) if (a[j] + 0 < a[i] + 0) { t = a[i]; a[i] = a[j]; a[j] = t }
    return c % 2 ? a[(c + 1) / 2] : (a[c / 2] + a[c / 2 + 1]) / 2
  }
  END {
    printf "%-4s %-15s %-7s %8s %7s %7s %9s %8s %9s %9s\n", "set", "run", "build", "wall s", "sys %", "faults", "peak MB", "wall/peer", "mem/peer", "after/bef"
    for (i = 1; i <= n; i++) {
      split(order[i], p, ":")
      if (p[1] == "scale" || p[1] == "budget") continue
      k = order[i]; wall = median(w[k])
      peer = p[2] ~ /^sum/ ? p[1] ":enfuse:peer" : (p[2] ~ /^hdr/ ? p[1] ":lhdr:peer" : "")
      havePeer = (peer in seen)
      pw = havePeer ? median(w[peer]) : 0
      pm = havePeer ? m[peer] : 0
      other = p[1] ":" p[2] ":before"
      haveOther = (other in seen)
      ratio = (p[3] == "after" && haveOther) ? sprintf("%9.2f", wall / median(w[other])) : sprintf("%9s", "")
      share = (cpu[k] > 0) ? 100 * sys[k] / cpu[k] : 0
      vsPeerWall = (pw > 0) ? sprintf("%.2f", wall / pw) : ""
      vsPeerMem = (pm > 0) ? sprintf("%.2f", m[k] / pm) : ""
      printf "%-4s %-15s %-7s %8.2f %7.1f %7.2f %9.0f %9s %9s %s\n", p[1], p[2], p[3], wall,
        share, f[k] * 4096 / fb[p[1]], m[k] / 1024, vsPeerWall, vsPeerMem, ratio
    }
    print ""
    printf "%-15s %-7s %9s %9s %11s\n", "scaling, 12 MP", "build", "1 thread", "8 threads", "efficiency"
    for (i = 1; i <= n; i++) {
      split(order[i], p, ":")
      if (p[1] != "scale" || p[4] != 1) continue
      one = median(w[order[i]]); eight = median(w["scale:" p[2] ":" p[3] ":8"])
      eff = (eight > 0) ? one / (8 * eight) : 0
      printf "%-15s %-7s %9.2f %9.2f %11.2f\n", p[2], p[3], one, eight, eff
    }
    hasBudget = 0
    for (i = 1; i <= n; i++) if (order[i] ~ /^budget:/) hasBudget = 1
    if (hasBudget) {
      print ""
      printf "%-28s %8s %9s %9s\n", "budget " budget " MB, 36 MP set", "wall s", "peak MB", "faults"
      for (i = 1; i <= n; i++) {
        split(order[i], p, ":")
        if (p[1] != "budget") continue
        k = order[i]
        printf "%-28s %8.2f %9.0f %9.2f\n", p[2] " " p[3], median(w[k]), m[k] / 1024, f[k] * 4096 / fb["36"]
      }
    }
    print ""
    print "sys %: system time over user + system time; faults: minor page faults x 4 KiB over the bytes"
    print "of the inputs float planes; wall/peer and mem/peer: against enfuse (sum) or luminance-hdr-cli"
    print "durand (hdr) on the same set; after/bef: wall time of this build over the older one"
  }' "$work/inputs" "$work/results"

# The preview stages of the desktop program, both builds (Google Benchmark, real time).
echo
echo "preview stages (limit 500), before and after:"
for who in before after; do
  b=$build
  [ "$who" = before ] && b=$before_build
  read -r -a pf <<<"$(set_files 12)"
  files=$(IFS=:; echo "${pf[*]}")
  if [ -x "$b/bench/KernelsBench" ]; then
    BRIXEL_BENCH_FILES=$files "$b/bench/KernelsBench" --benchmark_filter='BM_SumPreviewStage' \
      --benchmark_min_time=0.5 2>/dev/null | awk -v who="$who" '/^BM_/ {printf "  %-7s %-40s %10s %s\n", who, $1, $2, $3}'
  fi
  if [ -x "$b/bench/HdrBench" ]; then
    BRIXEL_BENCH_FILES=$files "$b/bench/HdrBench" --benchmark_filter='Preview' \
      --benchmark_min_time=0.5 2>/dev/null | awk -v who="$who" '/^BM_/ {printf "  %-7s %-40s %10s %s\n", who, $1, $2, $3}'
  fi
done
