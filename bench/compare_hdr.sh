#!/usr/bin/env bash
# Side-by-side run of `brixel-cli hdr` (each mode, full size) and luminance-hdr-cli (durand and
# mantiuk06 operators) on the same three-exposure set, in one run: wall time and peak memory
# from /usr/bin/time -v, and the ratios against the faster luminance-hdr-cli run.
#
# usage: bench/compare_hdr.sh [BUILD_DIR] [FILE FILE FILE]
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
shift || true
testdata=${BRIXEL_TESTDATA:-$here/../shared/testdata}
if [ $# -ge 2 ]; then
  files=("$@")
else
  set_dir=$testdata/night/mercuryyen_galaxy_a52s_streetlamp
  files=("$set_dir/7.jpg" "$set_dir/11.jpg" "$set_dir/15.jpg")
fi
for f in "${files[@]}"; do
  [ -r "$f" ] || { echo "compare_hdr: cannot read $f (set BRIXEL_TESTDATA)"; exit 0; }
done
cli=$build/brixel-cli
[ -x "$cli" ] || { echo "compare_hdr: build brixel-cli first ($cli)"; exit 0; }
if ! command -v luminance-hdr-cli >/dev/null; then
  if [ "$(id -u)" = 0 ]; then
    apt-get install -y luminance-hdr >/dev/null
  else
    echo "compare_hdr: luminance-hdr-cli missing; run: sudo apt-get install luminance-hdr"
    exit 0
  fi
fi
[ -x /usr/bin/time ] || { echo "compare_hdr: /usr/bin/time missing (apt-get install time)"; exit 0; }

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# measure NAME COMMAND...: prints "NAME seconds kilobytes"
measure() {
  local name=$1
  shift
  /usr/bin/time -v "$@" >"$out/$name.log" 2>&1 || { echo "$name failed:"; tail -5 "$out/$name.log"; return 1; }
  local wall mem
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$out/$name.log" |
    awk -F: '{ if (NF == 3) print $1 * 3600 + $2 * 60 + $3; else print $1 * 60 + $2 }')
  mem=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$out/$name.log")
  echo "$name $wall $mem"
}

size=$("$cli" info "${files[0]}" | awk '/size:/ {gsub(",", ""); print $2 "x" $4}')
echo "set: ${#files[@]} exposures of $size; $(nproc) cores"
results=()
results+=("$(measure lhdr_durand luminance-hdr-cli --tmo durand -o "$out/lhdr_durand.jpg" "${files[@]}")")
results+=("$(measure lhdr_mantiuk06 luminance-hdr-cli --tmo mantiuk06 -o "$out/lhdr_mantiuk06.jpg" "${files[@]}")")
for m in 1 2 3; do
  results+=("$(measure brixel_mode$m "$cli" hdr --mode $m -o "$out/brixel_mode$m.jpg" "${files[@]}")")
done

printf '%s\n' "${results[@]}" | awk '
  { name[NR] = $1; wall[NR] = $2; mem[NR] = $3 }
  END {
    best = 0
    for (i = 1; i <= NR; i++)
      if (name[i] ~ /^lhdr/ && (best == 0 || wall[i] < wall[best])) best = i
    printf "%-16s %10s %12s %12s %12s\n", "run", "wall [s]", "peak [MB]", "wall ratio", "mem ratio"
    for (i = 1; i <= NR; i++)
      printf "%-16s %10.2f %12.1f %12.3f %12.3f\n", name[i], wall[i], mem[i] / 1024, wall[i] / wall[best], mem[i] / mem[best]
    printf "ratios against %s (the faster luminance-hdr-cli run)\n", name[best]
  }'
