#!/usr/bin/env bash
# Side-by-side run of brixel-cli sum (Priorities and Averaging, full size) and enfuse (its
# defaults) on the same 3-exposure set of at least 12 megapixels, under /usr/bin/time -v.
# Prints wall time and peak memory of each and brixel-cli's ratios to enfuse, then the
# preview-stage timings of the summation run on the same photographs.
#
#   bench/compare.sh [BUILD_DIR] [FILE FILE FILE]
#
# Without files it takes three exposures of the 12-megapixel night set from the shared test
# photographs (or, if that is absent, a fusion set scaled up to 12 megapixels).
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
shift || true
cli=$build/brixel-cli
bench=$build/bench/KernelsBench
# The photographs: $BRIXEL_TESTDATA, else the folder the build was configured with.
testdata=${BRIXEL_TESTDATA:-$(sed -n 's/^BRIXEL_TESTDATA:PATH=//p' "$build/CMakeCache.txt" 2> /dev/null)}
testdata=${testdata:-$here/../shared/testdata}
runs=${RUNS:-3}

[ -x "$cli" ] || { echo "no $cli: build first" >&2; exit 1; }
if ! command -v enfuse > /dev/null; then
    if [ "$(id -u)" = 0 ]; then apt-get install -y enfuse > /dev/null; else
        echo "enfuse is missing: sudo apt-get install enfuse" >&2; exit 1; fi
fi
[ -x /usr/bin/time ] || { echo "/usr/bin/time is missing: apt-get install time" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

files=("$@")
if [ ${#files[@]} -eq 0 ]; then
    night=$testdata/night/mercuryyen_galaxy_a52s_streetlamp
    if [ -d "$night" ]; then
        files=("$night/7.jpg" "$night/11.jpg" "$night/15.jpg")
    else
        src=$testdata/fusion/Flowers
        [ -d "$src" ] || { echo "no test photographs under $testdata" >&2; exit 1; }
        for f in "$src"/*.jpg; do
            convert "$f" -resize 400% -quality 95 "$work/$(basename "$f")"
            files+=("$work/$(basename "$f")")
        done
    fi
fi

# One timed run: appends "wall_seconds peak_kb" to the file $1, then runs the rest.
timed() {
    local log=$1
    shift
    /usr/bin/time -v -o "$work/time.txt" "$@" > /dev/null 2> "$work/err.txt" ||
        { cat "$work/err.txt" >&2; echo "failed: $*" >&2; exit 1; }
    awk -F': ' '/Elapsed \(wall clock\)/ {n = split($2, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i]; w = s}
                /Maximum resident set size/ {kb = $2} END {print w, kb}' "$work/time.txt" >> "$log"
}
# Median wall seconds and largest peak MB of a log.
summary() {
    sort -g "$1" | awk '{w[NR] = $1; if ($2 > m) m = $2} END {print w[int((NR + 1) / 2)], int(m / 1024)}'
}

size=$(identify -format '%w x %h' "${files[0]}" 2> /dev/null || echo "?")
echo "photographs: ${files[*]}"
echo "size: $size; cores: $(nproc); load average: $(cut -d" " -f1-3 /proc/loadavg)"
echo "runs per tool: $runs, taking turns (median wall time, largest peak memory)"
echo

# The tools take turns, so that a change in the machine's load falls on all of them alike.
for _ in $(seq "$runs"); do
    timed "$work/enfuse.log" enfuse -o "$work/enfuse.tif" "${files[@]}"
    timed "$work/priorities.log" "$cli" sum --mode priorities -o "$work/priorities.jpg" "${files[@]}"
    timed "$work/averaging.log" "$cli" sum --mode averaging -o "$work/averaging.jpg" "${files[@]}"
done
read -r e_wall e_mem < <(summary "$work/enfuse.log")
read -r p_wall p_mem < <(summary "$work/priorities.log")
read -r a_wall a_mem < <(summary "$work/averaging.log")

printf '%-28s %8s %10s %12s %12s\n' tool "wall s" "peak MB" "wall ratio" "memory ratio"
row() { awk -v n="$1" -v w="$2" -v m="$3" -v ew="$e_wall" -v em="$e_mem" \
    'BEGIN {printf "%-28s %8.2f %10d %12.2f %12.2f\n", n, w, m, w / ew, m / em}'; }
row "enfuse (defaults)" "$e_wall" "$e_mem"
row "brixel-cli sum priorities" "$p_wall" "$p_mem"
row "brixel-cli sum averaging" "$a_wall" "$a_mem"

if [ -x "$bench" ]; then
    echo
    echo "preview runs (limit 500) from each start stage, same photographs:"
    BRIXEL_BENCH_FILES=$(IFS=:; echo "${files[*]}") "$bench" --benchmark_filter='BM_SumPreviewStage' \
        --benchmark_min_time=0.5 2> /dev/null | awk '/BM_SumPreviewStage/ {printf "  %-32s %8s %s\n", $(NF-3)" "$(NF-2)" "$(NF-1)" "$NF, $2, $3}'
fi
