#!/usr/bin/env bash
# What the 16-bit result costs and what it keeps, in one run:
#  1. levels: a smooth gradient bracket through sum (both modes) and hdr (every mode), at 8 and
#     at 16 bits: distinct levels per channel in the gradient, their ratio, and whether every
#     16-bit sample reduces (by 257) to the 8-bit result;
#  2. cost: sum and hdr on three 24-megapixel exposures, the build before the deep result
#     (REF, default /work/ref/build/brixel-cli) against this build at --depth 8 and 16 (-o .tif),
#     median wall time of RUNS runs and peak memory, with the added time in percent and the
#     added memory in bytes per pixel;
#  3. peers: OpenCV and luminance-hdr-cli open our OpenEXR, enfuse reads our 16-bit TIFF.
#
#   bench/deep_results.sh [BUILD_DIR]      (REF=..., RUNS=3, WIDTH=6000 for 6000 x 4000)
#
# The peers and python3-opencv come from apt-get, for this benchmark only.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
bench_init "${1:-}"
ref=${REF:-/work/ref/build/brixel-cli}
runs=${RUNS:-3}
width=${WIDTH:-6000}
py=/usr/bin/python3
bench_need enfuse enfuse
bench_need luminance-hdr-cli luminance-hdr
$py -c 'import cv2' 2>/dev/null || bench_need_package python3-opencv
[ -x "$ref" ] || { echo "no reference build $ref (REF=...)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "load: $(bench_load); $(nproc) cores"

# ---- 1. levels of a gradient
# The sample command's 16-bit bracket and its gradient panel when it has them; else a gradient
# bracket of 16-bit PNGs made here, measured whole.
grad=$work/gradient
mkdir -p "$grad"
box="0 0 0 0" # x0 y0 x1 y1 of the gradient; all zero: the whole frame
if "$cli" sample --help 2>&1 | grep -q -- '--depth'; then
  "$cli" sample --depth 16 --width 1024 "$grad" >/dev/null
  gfiles="$grad/sample1.tif $grad/sample3.tif $grad/sample5.tif"
  box=$(sed -n 's/^# gradient x0 y0 x1 y1: //p' "$grad/sample.txt")
else
  $py - "$grad" <<'PY'
import sys, numpy as np, cv2
w, h = 1024, 683
x = np.linspace(0, 1, w, dtype=np.float64)[None, :]
y = np.linspace(0, 1, h, dtype=np.float64)[:, None]
sky = 0.02 + 0.35 * (0.7 * x + 0.3 * y)
tint = (0.8, 1.0, 1.2)  # B, G, R as OpenCV orders them: a blue sky
for k, e in enumerate((0.25, 1.0, 4.0)):
    img = np.stack([np.clip(sky * t * e, 0, 1) ** (1 / 2.2) for t in tint], axis=2)
    cv2.imwrite(f"{sys.argv[1]}/g{k}.png", np.round(img * 65535).astype(np.uint16))
PY
  gfiles="$grad/g0.png $grad/g1.png $grad/g2.png"
fi
levels() { # CMD...: runs it at 8 and 16 bits and prints the level counts
  "$@" -o "$work/l8.tif" $gfiles >/dev/null 2>&1
  "$@" --depth 16 -o "$work/l16.tif" $gfiles >/dev/null 2>&1
  $py - "$work/l8.tif" "$work/l16.tif" $box <<'PY'
import sys, numpy as np, cv2
a = cv2.imread(sys.argv[1], cv2.IMREAD_UNCHANGED); b = cv2.imread(sys.argv[2], cv2.IMREAD_UNCHANGED)
assert a.dtype == np.uint8 and b.dtype == np.uint16 and a.shape == b.shape
x0, y0, x1, y1 = map(int, sys.argv[3:7])
if x1 > x0 and y1 > y0:
    a, b = a[y0:y1, x0:x1], b[y0:y1, x0:x1]
l8 = [len(np.unique(a[..., c])) for c in range(3)]; l16 = [len(np.unique(b[..., c])) for c in range(3)]
same = bool(((b // 257).astype(np.uint8) == a).all())
print("levels 8-bit %s, 16-bit %s, ratio %.0fx..%.0fx, 16-bit reduces to 8-bit: %s" % (
    "/".join(map(str, l8)), "/".join(map(str, l16)), min(h / l for h, l in zip(l16, l8)),
    max(h / l for h, l in zip(l16, l8)), "yes" if same else "NO"))
PY
}
echo "== levels in a smooth gradient (R/G/B channels; box $box, zeros: the whole frame)"
for m in averaging priorities; do echo "sum $m: $(levels "$cli" sum --mode $m)"; done
for m in 1 2 3; do echo "hdr mode $m: $(levels "$cli" hdr --mode $m)"; done

# ---- 2. time and memory on 3 x 24 MP
big=$work/big
"$cli" sample --width "$width" "$big" >/dev/null
bfiles="$big/sample1.jpg $big/sample3.jpg $big/sample5.jpg"
pixels=$("$cli" info "$big/sample1.jpg" | awk '/size:/ {gsub(",", ""); print $2 * $4}')
echo "== cost of the deep result: 3 exposures of $pixels pixels, median of $runs runs"
# compare LABEL ARGS...: before, --depth 8 and --depth 16 in turn, RUNS rounds, so that a change
# of the machine's load falls on all three alike; then medians, peaks and the differences: the
# 16-bit run against the build before (the task's figure) and against --depth 8 of this build
# (the deep result alone: at depth 8 no deep result is made).
compare() {
  local label=$1
  shift
  local name
  for name in before d8 d16; do : >"$work/$name.runs"; done
  for ((r = 0; r < runs; r++)); do
    bench_time "$work" before "$ref" "$@" -o "$work/before.tif" $bfiles >>"$work/before.runs"
    bench_time "$work" d8 "$cli" "$@" -o "$work/d8.tif" $bfiles >>"$work/d8.runs"
    bench_time "$work" d16 "$cli" "$@" --depth 16 -o "$work/d16.tif" $bfiles >>"$work/d16.runs"
  done
  for name in before d8 d16; do
    echo "$(cut -d' ' -f1 "$work/$name.runs" | bench_median) $(cut -d' ' -f2 "$work/$name.runs" | sort -n | tail -1)" >"$work/$name.row"
  done
  read -r t0 m0 <"$work/before.row"
  read -r t8 m8 <"$work/d8.row"
  read -r t16 m16 <"$work/d16.row"
  awk -v l="$label" -v t0="$t0" -v m0="$m0" -v t8="$t8" -v m8="$m8" -v t16="$t16" -v m16="$m16" -v n="$pixels" 'BEGIN {
    printf "%-15s before %6.2f s %5d MB | depth 8 %6.2f s %5d MB | depth 16 %6.2f s %5d MB: %+6.1f %% %+6.2f B/px vs before, %+6.1f %% %+6.2f B/px vs depth 8\n",
      l, t0, m0 / 1024, t8, m8 / 1024, t16, m16 / 1024, 100 * (t16 - t0) / t0, (m16 - m0) * 1024 / n,
      100 * (t16 - t8) / t8, (m16 - m8) * 1024 / n }'
}
compare "sum averaging" sum --mode averaging
compare "sum priorities" sum --mode priorities
compare "hdr mode 1" hdr --mode 1

# ---- 3. peers read our files
echo "== peers"
"$cli" hdr --save-radiance "$work/r.exr" --depth 16 -o "$work/h16.tif" $gfiles >/dev/null 2>&1
OPENCV_IO_ENABLE_OPENEXR=1 $py - "$work/r.exr" <<'PY'
import sys, cv2
img = cv2.imread(sys.argv[1], cv2.IMREAD_UNCHANGED)
print("OpenCV reads our EXR: %s" % ("%dx%d, %d channels, %s, max %.3f" % (img.shape[1], img.shape[0], img.shape[2], img.dtype, img.max()) if img is not None else "NO"))
PY
if luminance-hdr-cli -l "$work/r.exr" -o "$work/lum.jpg" >"$work/lum.log" 2>&1 && [ -s "$work/lum.jpg" ]; then
  echo "luminance-hdr-cli opens our EXR: yes (tone-mapped it to $(identify -format '%wx%h' "$work/lum.jpg" 2>/dev/null || echo a picture))"
else
  echo "luminance-hdr-cli opens our EXR: NO"; tail -3 "$work/lum.log"
fi
for m in averaging priorities; do "$cli" sum --mode $m --depth 16 -o "$work/e_$m.tif" $gfiles >/dev/null 2>&1; done
cp "$work/h16.tif" "$work/e_hdr.tif"
if enfuse -o "$work/fused.tif" "$work/e_averaging.tif" "$work/e_priorities.tif" "$work/e_hdr.tif" >"$work/enfuse.log" 2>&1; then
  echo "enfuse reads our 16-bit TIFF: yes (fused: $(tiffinfo "$work/fused.tif" 2>/dev/null | awk '/Bits\/Sample/ {print $2 "-bit"}'))"
else
  echo "enfuse reads our 16-bit TIFF: NO"; tail -3 "$work/enfuse.log"
fi
