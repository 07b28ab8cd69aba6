#!/usr/bin/env bash
# `brixel-cli hdr` (each mode, full size) beside luminance-hdr-cli (durand) and OpenCV (Debevec
# response and merge, Reinhard tone mapping, through bench/opencv_hdr.py) on the same sets, in
# one run, the tools taking turns so that a change in the machine's load falls on all alike.
# Each run under /usr/bin/time -v: wall time, CPU time (user + system), the system share of it
# and peak memory; then each brixel-cli run's ratios to the two peers.
#
#   bench/compare_hdr.sh [BUILD_DIR [MORE_BUILD_DIRS...]]
#
# With several builds (the scratch folder is in the first one), each build's runs take their
# turn beside the same peers' runs, and the runs of build n (from 2) are named modeM.n.
#
# Sets: 3 exposures of the 12-megapixel night bracket, the same scaled to 24 megapixels (made
# once in BUILD_DIR/bench_scratch/24mp, shared with bench/before_after.sh) and the six
# 36-megapixel hand-held frames. SETS="12 24 36" chooses; REPS=n repetitions (default 3; the
# median wall and CPU time count, the largest peak); REPS36 for the 36 MP set (default 1);
# TONEMAP=drago for OpenCV's other tone mapper; FILES="a.jpg b.jpg ..." measures those instead;
# BEFORE=OLDER_BUILD_DIR adds the preview-stage benchmarks (bench/HdrBench) of that build and
# this one, taking turns, median of REPS rounds.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
bench_init "${1:-}"
bench_builds compare_hdr "${@:2}"
bench_need luminance-hdr-cli luminance-hdr
bench_need convert imagemagick
# OpenCV's Python bindings live in Debian's own interpreter, not in a virtualenv's.
py=/usr/bin/python3
if ! "$py" -c 'import cv2' 2>/dev/null; then
  if [ "$(id -u)" = 0 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends python3-opencv >/dev/null
  else
    echo "OpenCV for Python is missing: sudo apt-get install python3-opencv" >&2
    exit 1
  fi
fi
reps=${REPS:-3}
reps36=${REPS36:-1}
sets=${SETS:-"12 24 36"}
tonemap=${TONEMAP:-reinhard}
helper=$here/bench/opencv_hdr.py

night=$testdata/night/mercuryyen_galaxy_a52s_streetlamp
hand=$testdata/handheld/rawio_d800_align
mkdir -p "$build/bench_scratch/24mp"
work=$(mktemp -d "$build/bench_scratch/compare_hdr.XXXXXX")
trap 'cp "$work/results" "$build/bench_scratch/compare_hdr.results" 2>/dev/null; rm -rf "$work"' EXIT
mkdir -p "$work/temp" "$work/home"

set_files() {
  case $1 in
  given) echo "$FILES" ;;
  *) bench_set_files "$1" ;;
  esac
}

# OpenCV needs the exposure times spelled out: "TIME FILE" pairs from the shot data, read
# before its runs so that they measure OpenCV's work alone.
time_pairs() {
  local f t
  for f in "$@"; do
    t=$(identify -format '%[EXIF:ExposureTime]' "$f" 2>/dev/null)
    [ -n "$t" ] || { echo "compare_hdr: no exposure time in $f" >&2; return 1; }
    printf '%s %s ' "$t" "$f"
  done
}

measure() { bench_measure "$work" "$@"; }

[ -n "${FILES:-}" ] && sets=given
for i in "${!builds[@]}"; do echo "build $((i + 1)): ${builds[$i]}"; done
echo "cores: $(nproc); load average before: $(bench_load); OpenCV $("$py" -c 'import cv2; print(cv2.__version__)') ($tonemap)"
for s in $sets; do
  # shellcheck disable=SC2046
  set -- $(set_files "$s")
  for f in "$@"; do
    [ -r "$f" ] || { echo "compare_hdr: cannot read $f (set BRIXEL_TESTDATA)" >&2; exit 1; }
  done
  read -r -a pairs <<<"$(time_pairs "$@")"
  echo "$s: $# x $(identify -format '%wx%h' "$1"), exposure times: $(printf '%s ' "${pairs[@]}" | awk '{for (i = 1; i <= NF; i += 2) printf "%s ", $i}')"
  n=$reps
  [ "$s" = 36 ] && n=$reps36
  for _ in $(seq "$n"); do
    measure "$s:lhdr" luminance-hdr-cli --tmo durand -o "$work/o.jpg" "$@"
    measure "$s:opencv" "$py" "$helper" --tonemap "$tonemap" -o "$work/o.jpg" "${pairs[@]}"
    for i in "${!builds[@]}"; do
      suffix=
      [ "$i" -gt 0 ] && suffix=".$((i + 1))"
      for m in 1 2 3; do
        measure "$s:mode$m$suffix" "${builds[$i]}" hdr --mode "$m" -o "$work/o.jpg" "$@"
      done
    done
  done
done
echo "load average after: $(bench_load)"
echo

awk '
  {
    k = $1; w[k] = w[k] " " $2; c[k] = c[k] " " ($3 + $4); cpu[k] += $3 + $4; sys[k] += $4
    if ($6 > m[k]) m[k] = $6
    if (!(k in seen)) { seen[k] = 1; order[++n] = k }
  }
  function median(s,   a, cnt, i, j, t) {
    cnt = split(s, a, " ")
    for (i = 1; i <= cnt; i++) for (j = i + 1; j <= cnt; j++) if (a[j] + 0 < a[i] + 0) { t = a[i]; a[i] = a[j]; a[j] = t }
    return cnt % 2 ? a[(cnt + 1) / 2] : (a[cnt / 2] + a[cnt / 2 + 1]) / 2
  }
  function ratio(a, b) { return b > 0 ? sprintf("%.2f", a / b) : "-" }
  END {
    printf "%-5s %-7s %8s %8s %6s %8s | %8s %8s %8s | %8s %8s\n", "set", "run", "wall s", "CPU s", "sys %",
      "peak MB", "wall/lh", "CPU/lh", "mem/lh", "wall/cv", "CPU/cv"
    for (i = 1; i <= n; i++) {
      k = order[i]; split(k, p, ":")
      lh = p[1] ":lhdr"; cv = p[1] ":opencv"
      wall = median(w[k]); cp = median(c[k])
      share = cpu[k] > 0 ? 100 * sys[k] / cpu[k] : 0
      printf "%-5s %-7s %8.2f %8.2f %6.1f %8.0f", p[1], p[2], wall, cp, share, m[k] / 1024
      if (p[2] ~ /^mode/)
        printf " | %8s %8s %8s | %8s %8s", ratio(wall, median(w[lh])), ratio(cp, median(c[lh])),
          ratio(m[k], m[lh]), ratio(wall, median(w[cv])), ratio(cp, median(c[cv]))
      printf "\n"
    }
    print ""
    print "CPU: user + system time; sys %: system over CPU time; lh: luminance-hdr-cli --tmo durand;"
    print "cv: OpenCV (CalibrateDebevec + MergeDebevec + tone mapping) on the same set"
  }' "$work/results"

# The panel's preview stages, an older build beside this one.
if [ -n "${BEFORE:-}" ]; then
  echo
  echo "preview stages (HdrBench, ms of real time, median of $reps rounds taking turns):"
  for r in $(seq "$reps"); do
    for who in before after; do
      b=$build
      [ "$who" = before ] && b=$BEFORE
      [ -x "$b/bench/HdrBench" ] || { echo "no $b/bench/HdrBench" >&2; break 2; }
      "$b/bench/HdrBench" --benchmark_filter='BM_ToneMapPreview' --benchmark_min_time=0.3 2>/dev/null |
        awk -v who="$who" '/^BM_/ {print who, $1, $2}' >>"$work/preview"
    done
  done
  awk '
    { k = $2; v[k, $1] = v[k, $1] " " $3; if (!(k in seen)) { seen[k] = 1; order[++n] = k } }
    function median(s,   a, c, i, j, t) {
      c = split(s, a, " ")
      for (i = 1; i <= c; i++) for (j = i + 1; j <= c; j++) if (a[j] + 0 < a[i] + 0) { t = a[i]; a[i] = a[j]; a[j] = t }
      return c % 2 ? a[(c + 1) / 2] : (a[c / 2] + a[c / 2 + 1]) / 2
    }
    END {
      printf "  %-26s %9s %9s %9s\n", "benchmark (mode/stage)", "before", "after", "after/bef"
      for (i = 1; i <= n; i++) {
        k = order[i]; b = median(v[k, "before"]); a = median(v[k, "after"])
        printf "  %-26s %9.2f %9.2f %9.2f\n", k, b, a, (b > 0 ? a / b : 0)
      }
    }' "$work/preview"
fi
