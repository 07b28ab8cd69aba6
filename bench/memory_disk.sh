#!/usr/bin/env bash
# Peak memory, wall time and the temporary store's largest size of `brixel-cli sum` (both
# modes) and `brixel-cli hdr` (each mode) on three 24-megapixel pictures, beside enfuse and
# luminance-hdr-cli (durand and mantiuk06) on the same pictures, under /usr/bin/time -v.
# The pictures are a real bracket scaled up once into build/bench_scratch/ (kept for the next
# run). TEMP points at a scratch folder whose size is sampled every 50 ms during each run.
#
# usage: bench/memory_disk.sh [BUILD_DIR]     (RUNS=n: runs per tool, default 1; the largest
#        peak and the median wall time count)
set -euo pipefail
. "$(dirname "$0")/lib.sh"
bench_init "${1:-}"
bench_need enfuse enfuse
bench_need luminance-hdr-cli luminance-hdr
bench_need convert imagemagick
runs=${RUNS:-1}

src=$testdata/night/mercuryyen_galaxy_a52s_streetlamp
[ -d "$src" ] || { echo "memory_disk: no $src (set BRIXEL_TESTDATA)" >&2; exit 1; }
scratch=$build/bench_scratch/24mp
mkdir -p "$scratch"
files=()
for n in 7 11 15; do
  f=$scratch/$n.jpg
  # 4624x2604 times the square root of two on each side: 6540x3683, 24.1 megapixels; the
  # shot data (EXIF) travels along.
  [ -s "$f" ] || convert "$src/$n.jpg" -resize 6540x3683! -quality 95 "$f"
  files+=("$f")
done

work=$(mktemp -d "$build/bench_scratch/run.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/temp" "$work/home"

echo "set: ${#files[@]} exposures of $(identify -format '%wx%h' "${files[0]}") ($src scaled up)"
echo "cores: $(nproc); load average before: $(bench_load); runs per tool: $runs"

names=(enfuse lhdr_durand lhdr_mantiuk06 sum_priorities sum_averaging hdr_mode1 hdr_mode2 hdr_mode3)
run_one() {
  case $1 in
  enfuse) enfuse -o "$work/enfuse.tif" "${files[@]}" ;;
  lhdr_durand) luminance-hdr-cli --tmo durand -o "$work/lhdr_d.jpg" "${files[@]}" ;;
  lhdr_mantiuk06) luminance-hdr-cli --tmo mantiuk06 -o "$work/lhdr_m.jpg" "${files[@]}" ;;
  sum_priorities) "$cli" sum --mode priorities -o "$work/sp.jpg" "${files[@]}" ;;
  sum_averaging) "$cli" sum --mode averaging -o "$work/sa.jpg" "${files[@]}" ;;
  hdr_mode*) "$cli" hdr --mode "${1#hdr_mode}" -o "$work/h${1#hdr_mode}.jpg" "${files[@]}" ;;
  esac
}
export -f run_one
for r in $(seq "$runs"); do
  for n in "${names[@]}"; do
    # Every tool gets the same private TEMP and HOME; the sampler watches the whole TEMP.
    read -r wall mem disk < <(TEMP=$work/temp TMPDIR=$work/temp HOME=$work/home BENCH_WATCH=$work/temp \
      bench_time "$work" "$n.$r" env TEMP="$work/temp" TMPDIR="$work/temp" HOME="$work/home" \
      work="$work" cli="$cli" files="${files[*]}" bash -c 'files=($files); run_one "$0"' "$n")
    echo "$n $wall $mem $disk" >>"$work/results"
    rm -rf "$work/temp"/* "$work"/*.jpg "$work"/*.tif
  done
done
echo "load average after: $(bench_load)"
echo

awk '
  { w[$1] = w[$1] " " $2; if ($3 > m[$1]) m[$1] = $3; if ($4 > d[$1]) d[$1] = $4; if (!($1 in seen)) { seen[$1] = 1; order[++n] = $1 } }
  function median(s,   a, k, i, j, t) {
    k = split(s, a, " ")
    for (i = 1; i <= k; i++) for (j = i + 1; j <= k; j++) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
    return k % 2 ? a[(k + 1) / 2] : (a[k / 2] + a[k / 2 + 1]) / 2
  }
  END {
    for (i = 1; i <= n; i++) wall[order[i]] = median(w[order[i]])
    ew = wall["enfuse"]; em = m["enfuse"]
    lw = wall["lhdr_durand"] < wall["lhdr_mantiuk06"] ? wall["lhdr_durand"] : wall["lhdr_mantiuk06"]
    lm = m["lhdr_durand"] < m["lhdr_mantiuk06"] ? m["lhdr_durand"] : m["lhdr_mantiuk06"]
    printf "%-16s %8s %9s %10s %9s %9s %9s %9s\n", "run", "wall s", "peak MB", "store MB", "wall/enf", "mem/enf", "wall/lhdr", "mem/lhdr"
    for (i = 1; i <= n; i++) {
      k = order[i]
      printf "%-16s %8.2f %9.0f %10.0f %9.2f %9.2f %9.2f %9.2f\n", k, wall[k], m[k] / 1024, d[k] / 1024,
        wall[k] / ew, m[k] / em, wall[k] / lw, m[k] / lm
    }
    print "store MB: largest size of TEMP sampled every 50 ms (brixel: its temporary store);"
    print "lhdr ratios against the faster and the smaller of the two luminance-hdr-cli runs"
  }' "$work/results"
