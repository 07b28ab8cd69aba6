#!/usr/bin/env bash
# Regenerates the picture seeds of the fuzz corpora from our own synthetic sample set and, for
# the load, raw, deep and radiance targets, from our own writers' variants (the fuzz build's seed maker):
#   tests/fuzz/make-corpus.sh build/brixel-cli build-fuzz/tests/fuzz/fuzz_seeds
# (the project and parameter seeds are written by hand and stay as they are).
set -euo pipefail
cli=$(realpath "${1:?usage: $0 path/to/brixel-cli path/to/fuzz_seeds}")
seeds=$(realpath "${2:?usage: $0 path/to/brixel-cli path/to/fuzz_seeds}")
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$cli" sample --width 64 "$work/jpg" >/dev/null
"$cli" sample --raw --width 64 "$work/raw" >/dev/null
"$cli" sum -o "$work/sum.jpg" "$work/jpg/sample1.jpg" "$work/jpg/sample3.jpg" >/dev/null
"$cli" sum -o "$work/sum.tif" "$work/jpg/sample1.jpg" "$work/jpg/sample3.jpg" >/dev/null
c=$here/corpus
mkdir -p "$c/jpeg" "$c/tiff" "$c/shotdata" "$c/raw" "$c/load"
cp "$work/jpg/sample1.jpg" "$c/jpeg/sample.jpg"
cp "$work/sum.jpg" "$c/jpeg/result.jpg"
cp "$work/sum.tif" "$c/tiff/result.tif"
cp "$work/jpg/sample1.jpg" "$c/shotdata/sample.jpg"
cp "$work/sum.tif" "$c/shotdata/result.tif"
cp "$work/raw/sample1.dng" "$c/raw/sample.dng"
# A DNG cut inside its pixel data: the identify pass still finds the header.
head -c 2048 "$work/raw/sample1.dng" >"$c/raw/cut.dng"
# Every format and variant the loader meets, and DNG files of several sizes, orientations,
# sample sizes and byte orders.
ASAN_OPTIONS=detect_leaks=0 "$seeds" "$work/seeds" >/dev/null
cp "$work/seeds/load/"* "$c/load/"
cp "$work/seeds/raw/"* "$c/raw/"
mkdir -p "$c/deep" "$c/radiance"
cp "$work/seeds/deep/"* "$c/deep/"
cp "$work/seeds/radiance/"* "$c/radiance/"
