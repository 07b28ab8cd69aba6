#!/usr/bin/env bash
# Regenerates the bad-input corpus in this folder from our own synthetic pictures:
#   tests/badinput/make-corpus.sh build/brixel-cli
# Every file here is one that no reader may accept as a picture (or project) and none may crash
# on. The directory named like a picture is made by the test itself (git keeps no empty folders).
set -euo pipefail
export LC_ALL=C
cli=$(realpath "${1:?usage: $0 path/to/brixel-cli}")
out=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$cli" sample --width 64 "$work/s" >/dev/null
"$cli" sample --raw --width 64 "$work/r" >/dev/null
"$cli" sum -o "$work/good.tif" "$work/s/sample1.jpg" "$work/s/sample3.jpg" >/dev/null
"$cli" sum -o "$work/good.bmp" "$work/s/sample1.jpg" "$work/s/sample3.jpg" >/dev/null
"$cli" project "$work/one.bxl" "$work/s/sample1.jpg" >/dev/null
"$cli" project "$work/two.bxl" "$work/s/sample1.jpg" "$work/s/sample2.jpg" >/dev/null
jpg=$work/s/sample1.jpg tif=$work/good.tif bmp=$work/good.bmp dng=$work/r/sample1.dng bxl=$work/one.bxl

# put FILE OFFSET HEXBYTES: overwrite bytes in place.
put() { printf "$(echo "$3" | sed 's/\(..\)/\\x\1/g')" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none; }
# offset of the first marker FF xx in a JPEG (after the SOI).
marker() { grep -obUaP "\xff$2" "$1" | head -1 | cut -d: -f1; }

rm -f "$out"/*.jpg "$out"/*.tif "$out"/*.bmp "$out"/*.dng "$out"/*.nef "$out"/*.bxl
: >"$out/empty.jpg"; : >"$out/empty.tif"; : >"$out/empty.bmp"; : >"$out/empty.dng"; : >"$out/empty.bxl"

# JPEG: cut before the scan; segment lengths beyond the file; a frame of zero width; SOI only.
sos=$(marker "$jpg" '\xda')
head -c $((sos - 40)) "$jpg" >"$out/jpeg-cut-in-tables.jpg"
cp "$jpg" "$out/jpeg-segment-past-end.jpg"; put "$out/jpeg-segment-past-end.jpg" 4 ffff
cp "$jpg" "$out/jpeg-zero-width.jpg"
sof=$(marker "$jpg" '\xc0'); put "$out/jpeg-zero-width.jpg" $((sof + 7)) 0000
printf '\xff\xd8\xff' >"$out/jpeg-soi-only.jpg"

# TIFF: cut before the directory (ours lies at the end); directory offset far beyond the file;
# a directory claiming 65535 entries; strips pointing past the end of the file.
head -c 512 "$tif" >"$out/tiff-cut.tif"
cp "$tif" "$out/tiff-ifd-past-end.tif"; put "$out/tiff-ifd-past-end.tif" 4 f0ffffff
ifd=$(od -An -tu4 -j4 -N4 "$tif" | tr -d ' ')
cp "$tif" "$out/tiff-entry-count.tif"; put "$out/tiff-entry-count.tif" "$ifd" ffff
printf 'II*\x00\x08\x00\x00\x00' >"$out/tiff-header-only.tif"

# BMP: cut inside the header; a header claiming 1e6 x 1e6 pixels; pixel offset beyond the file.
head -c 30 "$bmp" >"$out/bmp-cut-header.bmp"
cp "$bmp" "$out/bmp-huge-size.bmp"; put "$out/bmp-huge-size.bmp" 18 40420f00; put "$out/bmp-huge-size.bmp" 22 40420f00
cp "$bmp" "$out/bmp-data-past-end.bmp"; put "$out/bmp-data-past-end.bmp" 10 ffffff7f
printf 'BM' >"$out/bmp-magic-only.bmp"

# RAW: a DNG cut inside its directory; a DNG whose pixel data is cut; bytes with a RAW name.
head -c 200 "$dng" >"$out/raw-cut-in-header.dng"
head -c 3000 "$dng" >"$out/raw-cut-in-pixels.dng"
head -c 4096 /dev/zero | tr '\0' 'R' >"$out/raw-not-raw.nef"

# Projects: wrong magic; cut in the middle; an image count of 2^31-1 with one record behind it.
cp "$bxl" "$out/project-wrong-magic.bxl"; put "$out/project-wrong-magic.bxl" 0 42584c21
head -c 2000 "$bxl" >"$out/project-cut.bxl"
# The count is the first field after the shown index that reads 1 in a one-image project and 2
# in a two-image one.
count=$( (cmp -l "$bxl" "$work/two.bxl" 2>/dev/null || true) | awk 'NR > 1 && $2 == 1 && $3 == 2 {print $1 - 1; exit}')
cp "$bxl" "$out/project-hostile-count.bxl"; put "$out/project-hostile-count.bxl" "$count" ffffff7f
ls "$out"
