# Shared pieces of the comparison benchmarks: where the build and the photographs are, tools that
# must be present, and one measured run under /usr/bin/time -v. Source it from a bench/ script:
#   . "$(dirname "$0")/lib.sh"; bench_init "${1:-}"
# which sets $here (project root), $build, $cli and $testdata.

bench_init() {
  here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  build=${1:-$here/build}
  cli=$build/brixel-cli
  testdata=${BRIXEL_TESTDATA:-$(sed -n 's/^BRIXEL_TESTDATA:PATH=//p' "$build/CMakeCache.txt" 2>/dev/null)}
  testdata=${testdata:-$here/../shared/testdata}
  [ -d "$testdata" ] || testdata=$here/../../shared/testdata
  [ -x "$cli" ] || { echo "build brixel-cli first ($cli)" >&2; exit 1; }
  [ -x /usr/bin/time ] || bench_need_package time
}

# bench_need COMMAND PACKAGE: installs PACKAGE when COMMAND is missing (as root), else stops.
bench_need() {
  command -v "$1" >/dev/null && return 0
  if [ "$(id -u)" = 0 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$2" >/dev/null
  else
    echo "$1 is missing: sudo apt-get install $2" >&2
    exit 1
  fi
}
bench_need_package() { bench_need "$1" "$1"; }

# bench_builds SCRIPT [MORE_BUILD_DIRS...]: $builds, this build's brixel-cli and then each further
# build's, for scripts that take turns between builds.
bench_builds() {
  local script=$1 b
  shift
  builds=("$cli")
  for b in "$@"; do
    [ -x "$b/brixel-cli" ] || { echo "$script: no $b/brixel-cli" >&2; exit 1; }
    builds+=("$(cd "$b" && pwd)/brixel-cli")
  done
}

# bench_run_args SCRIPT RUN: $args, the command and mode of a run named sum_MODE or hdr_modeN.
bench_run_args() {
  case $2 in
  sum_*) args=(sum --mode "${2#sum_}") ;;
  hdr_mode*) args=(hdr --mode "${2#hdr_mode}") ;;
  *) echo "$1: unknown run $2" >&2; exit 1 ;;
  esac
}

# bench_load: the 1, 5 and 15 minute load averages.
bench_load() { cut -d' ' -f1-3 /proc/loadavg; }

# bench_time LOGDIR NAME COMMAND...: runs COMMAND under /usr/bin/time -v and prints
# "seconds peak_kb". With $BENCH_WATCH set to a directory, the size of that directory is
# sampled every 50 ms meanwhile and the largest size in kB follows as a third field.
bench_time() {
  local dir=$1 name=$2
  shift 2
  local watcher=
  if [ -n "${BENCH_WATCH:-}" ]; then
    : >"$dir/$name.du"
    (
      while :; do
        du -sk "$BENCH_WATCH" 2>/dev/null | cut -f1 >>"$dir/$name.du"
        sleep 0.05
      done
    ) &
    watcher=$!
  fi
  local rc=0
  /usr/bin/time -v -o "$dir/$name.time" "$@" >"$dir/$name.out" 2>&1 || rc=$?
  if [ -n "$watcher" ]; then
    kill "$watcher" 2>/dev/null || true
    wait "$watcher" 2>/dev/null || true
  fi
  if [ $rc -ne 0 ]; then
    echo "$name failed ($rc):" >&2
    tail -5 "$dir/$name.out" >&2
    return 1
  fi
  local wall mem disk=
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {n = split($2, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i]; print s}' "$dir/$name.time")
  mem=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$dir/$name.time")
  [ -n "${BENCH_WATCH:-}" ] && disk=$(sort -n "$dir/$name.du" | tail -1)
  echo "$wall $mem ${disk:-0}"
}

# bench_measure WORK NAME COMMAND...: one measured run of COMMAND, with TEMP, TMPDIR and HOME
# in WORK's own folders, appending "name wall user sys minor_faults peak_kb" to WORK/results;
# WORK/temp and WORK's o.* outputs are emptied afterwards.
bench_measure() {
  local work=$1 name=$2
  shift 2
  local t=$work/time.txt
  if ! env TEMP="$work/temp" TMPDIR="$work/temp" HOME="$work/home" /usr/bin/time -v -o "$t" "$@" \
    >"$work/out.txt" 2>&1; then
    echo "$name failed:" >&2
    tail -5 "$work/out.txt" >&2
    return 1
  fi
  awk -F': ' -v n="$name" '
    /Elapsed \(wall clock\)/ {k = split($2, p, ":"); s = 0; for (i = 1; i <= k; i++) s = s * 60 + p[i]; w = s}
    /User time/ {u = $2} /System time/ {y = $2} /Minor \(reclaiming a frame\)/ {f = $2}
    /Maximum resident set size/ {m = $2}
    END {print n, w, u, y, f, m}' "$t" >>"$work/results"
  rm -rf "$work/temp"/* "$work"/o.*
}

# bench_night_set NAME: the three exposures of the 12-megapixel night bracket, in $src and
# $files (where they are absent, a message naming NAME and an exit), and a scratch folder for the
# run in $work, with temp/ for the stores, removed at exit.
bench_night_set() {
  src=$testdata/night/mercuryyen_galaxy_a52s_streetlamp
  [ -d "$src" ] || { echo "$1: no $src (set BRIXEL_TESTDATA)" >&2; exit 1; }
  files=("$src/7.jpg" "$src/11.jpg" "$src/15.jpg")
  mkdir -p "$build/bench_scratch"
  work=$(mktemp -d "$build/bench_scratch/$1.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  mkdir -p "$work/temp"
}

# bench_set_files SET: the pictures of a measured set, from $night and $hand. 12: three
# exposures of the 12-megapixel night bracket; 24: the same scaled to 24 megapixels (the square
# root of two on each side, the shot data travelling along), made once in
# $build/bench_scratch/24mp; 36: the six 36-megapixel hand-held frames.
bench_set_files() {
  case $1 in
  12) echo "$night/7.jpg $night/11.jpg $night/15.jpg" ;;
  24)
    local out= n f
    mkdir -p "$build/bench_scratch/24mp"
    for n in 7 11 15; do
      f=$build/bench_scratch/24mp/$n.jpg
      [ -s "$f" ] || convert "$night/$n.jpg" -resize 6540x3683! -quality 95 "$f"
      out="$out $f"
    done
    echo "$out"
    ;;
  36) echo "$hand/1.jpg $hand/2.jpg $hand/3.jpg $hand/4.jpg $hand/5.jpg $hand/6.jpg" ;;
  esac
}

# bench_median: median of the numbers on stdin, one a line.
bench_median() { sort -g | awk '{v[NR] = $1} END {if (NR) print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2)}'; }
