#!/usr/bin/env bash
# Side-by-side alignment: `brixel-cli align` against align_image_stack (its defaults) on the
# same sets, in one run: wall time and peak memory from /usr/bin/time -v, their ratios, and the
# residual misalignment of both (mean absolute difference of equalised edge pictures between
# each aligned frame and the tool's reference frame, inner 84 % of the picture; "before" is
# the same measure on the input files against brixel's reference).
#
# Then the accuracy on synthetic brackets whose motion is known exactly (`brixel-cli sample
# --shift`, and its night variant): mean and worst error in pixels of every frame's transform
# over the whole frame, for both tools (bench/align_accuracy.py; align_image_stack's maps come
# from hugin's pano_trafo). Last, brixel's transforms and pictures for 1 and for all workers.
#
# usage: bench/compare_align.sh [BUILD_DIR]   (BRIXEL_TESTDATA: the test photographs)
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
testdata=${BRIXEL_TESTDATA:-$here/../shared/testdata}
[ -d "$testdata" ] || testdata=$here/../../shared/testdata
cli=$build/brixel-cli
[ -x "$cli" ] || { echo "compare_align: build brixel-cli first ($cli)"; exit 0; }
if ! command -v align_image_stack >/dev/null; then
  if [ "$(id -u)" = 0 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends hugin-tools >/dev/null
  else
    echo "compare_align: align_image_stack missing; run: sudo apt-get install hugin-tools"
    exit 0
  fi
fi
for t in /usr/bin/time compare convert identify python3; do
  command -v $t >/dev/null || { echo "compare_align: $t missing (apt-get install time imagemagick)"; exit 0; }
done

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# measure NAME COMMAND...: prints "seconds kilobytes"
measure() {
  local name=$1
  shift
  /usr/bin/time -v "$@" >"$out/$name.log" 2>&1 || { echo "$name failed:" >&2; tail -5 "$out/$name.log" >&2; return 1; }
  local wall mem
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$out/$name.log" |
    awk -F: '{ if (NF == 3) print $1 * 3600 + $2 * 60 + $3; else print $1 * 60 + $2 }')
  mem=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$out/$name.log")
  echo "$wall $mem"
}

# edges FILE OUT: equalised grey edge picture, inner 84 %
edges() {
  convert -quiet "$1" -alpha off -colorspace Gray -equalize -morphology EdgeIn Diamond:1 \
    -gravity center -crop 84%x84%+0+0 +repage "$2" 2>/dev/null
}
# residual REF FILE...: mean MAE (0..1) of FILE against REF over the files
residual() {
  local ref=$1
  shift
  edges "$ref" "$out/ref_e.png"
  local sum=0 n=0 v
  for f in "$@"; do
    [ "$f" = "$ref" ] && continue
    edges "$f" "$out/f_e.png"
    v=$(compare -quiet -metric MAE "$out/ref_e.png" "$out/f_e.png" null: 2>&1 | sed -n 's/^[0-9.e+-]* (\([0-9.e+-]*\)).*/\1/p' | head -1)
    sum=$(awk -v s="$sum" -v v="$v" 'BEGIN { print s + v }')
    n=$((n + 1))
  done
  awk -v s="$sum" -v n="$n" 'BEGIN { if (n) printf "%.4f", s / n; else print "-" }'
}

run_set() {
  local label=$1
  shift
  local files=("$@")
  local dir=$out/$label
  mkdir -p "$dir"
  local b a
  # Timed with both tools' defaults (brixel writes the inputs' format, JPEG here; the other
  # tool TIFF). The residual is taken from a second, untimed brixel run with lossless output,
  # so that it does not measure JPEG artefacts.
  b=$(measure "b_$label" "$cli" align -o "$dir/j_" "${files[@]}") || return 0
  "$cli" align --format tif -o "$dir/b_" "${files[@]}" >/dev/null 2>&1 || return 0
  a=$(measure "a_$label" align_image_stack -a "$dir/a_" "${files[@]}") || return 0
  # brixel's reference is the frame it reports as such; align_image_stack aligns to the first,
  # so its outputs are compared with its own output of brixel's reference frame.
  local refname
  refname=$(awk -F': ' '/: reference/ {print $1}' "$out/b_$label.log" | head -1)
  local bfiles=() afiles=()
  for f in "${files[@]}"; do bfiles+=("$dir/b_$(basename "${f%.*}").tif"); done
  for f in "$dir"/a_*.tif; do afiles+=("$f"); done
  local before bres ares origref
  local refidx=0 i=0
  for f in "${files[@]}"; do
    [ "$(basename "$f")" = "$refname" ] && { origref=$f; refidx=$i; }
    i=$((i + 1))
  done
  before=$(residual "$origref" "${files[@]}")
  bres=$(residual "$dir/b_${refname%.*}.tif" "${bfiles[@]}")
  # Both measured against the same frame: align_image_stack's output of brixel's reference.
  ares=$(residual "${afiles[$refidx]}" "${afiles[@]}")
  read -r bw bm <<<"$b"
  read -r aw am <<<"$a"
  awk -v l="$label" -v n="${#files[@]}" -v bw="$bw" -v bm="$bm" -v aw="$aw" -v am="$am" \
      -v before="$before" -v br="$bres" -v ar="$ares" 'BEGIN {
    printf "%-34s %2d frames  brixel %6.2f s %7.0f MB | align_image_stack %6.2f s %7.0f MB | wall %.2fx  mem %.2fx | residual before %s brixel %s a_i_s %s\n",
      l, n, bw, bm / 1024, aw, am / 1024, (aw > 0 ? bw / aw : 0), (am > 0 ? bm / am : 0), before, br, ar }'
  grep -E ': (reference|not aligned|affine|quadratic|cubic)' "$out/b_$label.log" | sed 's/^/    /'
}

# accuracy LABEL SAMPLE_OPTIONS...: known-motion error of both tools on a sample bracket
accuracy() {
  local label=$1
  shift
  local dir=$out/acc_$label
  "$cli" sample "$@" "$dir" >/dev/null || return 0
  local files=("$dir"/sample*.jpg)
  local size w h
  size=$(identify -format '%w %h' "${files[0]}")
  read -r w h <<<"$size"
  "$cli" align --format tif --transforms "$dir/brixel.txt" -o "$dir/b_" "${files[@]}" >"$dir/b.log" 2>&1 || return 0
  local refname
  refname=$(awk -F': ' '/: reference/ {print $1}' "$dir/b.log" | head -1)
  local b a am
  b=$(python3 "$here/bench/align_accuracy.py" "$dir/sample.txt" "$w" "$h" brixel "$dir/brixel.txt" "$refname" 2>"$dir/b.frames")
  # Defaults, and with -m: the field of view per image is what lets it model a scale.
  align_image_stack -p "$dir/a.pto" -a "$dir/a_" "${files[@]}" >/dev/null 2>&1 &&
    a=$(python3 "$here/bench/align_accuracy.py" "$dir/sample.txt" "$w" "$h" pto "$dir/a.pto" 2>/dev/null) || a="failed -"
  align_image_stack -m -p "$dir/am.pto" -a "$dir/am_" "${files[@]}" >/dev/null 2>&1 &&
    am=$(python3 "$here/bench/align_accuracy.py" "$dir/sample.txt" "$w" "$h" pto "$dir/am.pto" 2>/dev/null) || am="failed -"
  read -r bm bw <<<"$b"
  read -r aam aaw <<<"$a"
  read -r amm amw <<<"$am"
  printf "%-22s error mean/worst px: brixel %s / %s | align_image_stack %s / %s | align_image_stack -m %s / %s\n" \
    "$label" "$bm" "$bw" "$aam" "$aaw" "$amm" "$amw"
  sed 's/^/    /' "$dir/b.frames"
}

# workers LABEL FILE...: brixel's transforms and pictures for one worker and for all of them
workers() {
  local label=$1
  shift
  local dir=$out/w_$label
  mkdir -p "$dir"
  "$cli" align --threads 1 --format bmp --transforms "$dir/t1.txt" -o "$dir/one_" "$@" >/dev/null 2>&1 || return 0
  "$cli" align --threads "$(nproc)" --format bmp --transforms "$dir/tn.txt" -o "$dir/all_" "$@" >/dev/null 2>&1 || return 0
  local same=yes
  cmp -s "$dir/t1.txt" "$dir/tn.txt" || same=no
  for f in "$dir"/one_*; do
    cmp -s "$f" "$dir/all_${f##*/one_}" || same=no
  done
  echo "$label: 1 and $(nproc) workers give identical transforms and pictures: $same"
}

echo "$(nproc) cores; ratios are brixel / align_image_stack"
hh=$testdata/handheld
[ -d "$hh/syclin_iphone6_window" ] && run_set iphone6_window "$hh"/syclin_iphone6_window/*.JPG
[ -d "$hh/rawio_dji_drone_house_a" ] && run_set drone_house_a "$hh"/rawio_dji_drone_house_a/*.jpg
[ -d "$hh/rawio_dji_drone_house_b" ] && run_set drone_house_b "$hh"/rawio_dji_drone_house_b/*.jpg
[ -d "$hh/ghostfree_bmw_x5_moving_cars" ] && run_set moving_cars "$hh"/ghostfree_bmw_x5_moving_cars/*.bmp
[ -d "$hh/rawio_d800_align" ] && run_set d800_align "$hh"/rawio_d800_align/*.jpg
"$cli" sample --shift "$out/sample" >/dev/null && run_set sample_shift "$out"/sample/sample*.jpg
"$cli" sample --shift --night "$out/night" >/dev/null && run_set sample_night "$out"/night/sample*.jpg

echo
accuracy sample_shift --shift
accuracy sample_night --shift --night

echo
workers sample_shift "$out"/sample/sample*.jpg
workers sample_night "$out"/night/sample*.jpg
[ -d "$hh/rawio_dji_drone_house_a" ] && workers drone_house_a "$hh"/rawio_dji_drone_house_a/*.jpg
