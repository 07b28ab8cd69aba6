#!/usr/bin/env bash
# A card of 20 brackets of 3 x 12 MP through `brixel-cli batch --operator sum` and through a
# GNU parallel loop of enfuse over the same grouping, each with every core, in one run:
# brackets per minute and the peak memory of the whole run (all processes side by side).
# The card is made once into build/bench_scratch/card20/ from the shared 12 MP bracket: five
# different triples of its frames, each copied four times with its capture times shifted a
# minute further (so the grouping finds 20 brackets, 2 s between frames).
#
# usage: bench/batch_compare.sh [BUILD_DIR]     (RUNS=n: runs per tool, default 1; medians)
set -euo pipefail
. "$(dirname "$0")/lib.sh"
bench_init "${1:-}"
bench_need enfuse enfuse
bench_need parallel parallel
bench_need exiftool libimage-exiftool-perl
runs=${RUNS:-1}
cores=$(nproc)

src=$testdata/night/mercuryyen_galaxy_a52s_streetlamp
[ -d "$src" ] || { echo "batch_compare: no $src (set BRIXEL_TESTDATA)" >&2; exit 1; }
scratch=$build/bench_scratch
card=$scratch/card20
if [ "$(ls "$card" 2>/dev/null | wc -l)" != 60 ]; then
  rm -rf "$card"
  mkdir -p "$card"
  triples=("3 5 7" "5 7 9" "7 9 11" "9 11 13" "11 13 15")
  n=0
  for copy in 0 1 2 3; do
    for t in "${triples[@]}"; do
      n=$((n + 1))
      k=0
      for f in $t; do
        out=$(printf '%s/b%02d_%d.jpg' "$card" "$n" "$k")
        cp "$src/$f.jpg" "$out"
        stamp=$(date -u -d "@$((1700000000 + n * 60 + k * 2))" '+%Y:%m:%d %H:%M:%S')
        exiftool -q -q -m -overwrite_original "-DateTimeOriginal=$stamp" "-CreateDate=$stamp" "-ModifyDate=$stamp" \
          -SubSecTimeOriginal= -SubSecTimeDigitized= -SubSecTime= "$out"
        k=$((k + 1))
      done
    done
  done
fi

log=$scratch/batch_compare
rm -rf "$log"
mkdir -p "$log"
# The grouping both tools get: brixel-cli finds it, enfuse gets it as one command per bracket.
"$cli" batch --plan "$log/plan.json" -o "$log/enfuse" "$card" >/dev/null
brackets=$(python3 -c 'import json,sys; print(len(json.load(open(sys.argv[1]))["brackets"]))' "$log/plan.json")
[ "$brackets" = 20 ] || { echo "batch_compare: the card gave $brackets brackets, not 20" >&2; exit 1; }
mkdir -p "$log/enfuse"
python3 - "$log/plan.json" "$log/enfuse" >"$log/enfuse.cmds" <<'PY'
import json, shlex, sys
plan = json.load(open(sys.argv[1]))
for b in plan["brackets"]:
    out = "%s/%d.jpg" % (sys.argv[2], b["number"])
    print("enfuse -o %s %s" % (shlex.quote(out), " ".join(shlex.quote(f) for f in b["frames"])))
PY

tree=$here/bench/tree_peak.py
ours=() theirs=()
for ((r = 0; r < runs; r++)); do
  rm -rf "$log/brixel" "$log/enfuse"/*.jpg
  ours+=("$(python3 "$tree" "$cli" batch --operator sum --force -o "$log/brixel" "$card")")
  theirs+=("$(python3 "$tree" parallel --will-cite -j "$cores" -a "$log/enfuse.cmds")")
done
pick() { # pick FIELD VALUES...: median of that field, or the largest for memory
  local field=$1
  shift
  if [ "$field" = 2 ]; then printf '%s\n' "$@" | awk '{print $2}' | sort -n | tail -1
  else printf '%s\n' "$@" | awk '{print $1}' | bench_median; fi
}
bs=$(pick 1 "${ours[@]}") bm=$(pick 2 "${ours[@]}")
es=$(pick 1 "${theirs[@]}") em=$(pick 2 "${theirs[@]}")
budget=$(awk '/MemTotal/ {print int($2 / 2)}' /proc/meminfo)
echo "batch of 20 brackets of 3 x 12 MP, $cores cores, load $(bench_load), runs $runs"
awk -v bs="$bs" -v bm="$bm" -v es="$es" -v em="$em" -v budget="$budget" 'BEGIN {
  printf "%-32s %10s %14s %10s\n", "tool", "seconds", "brackets/min", "peak_MB"
  printf "%-32s %10.2f %14.1f %10.0f\n", "brixel-cli batch --operator sum", bs, 20 * 60 / bs, bm / 1024
  printf "%-32s %10.2f %14.1f %10.0f\n", "parallel + enfuse", es, 20 * 60 / es, em / 1024
  printf "throughput ratio (brixel / enfuse): %.2f; memory budget (half the memory): %d MB\n", es / bs, budget / 1024
}'
