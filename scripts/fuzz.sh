#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time (seconds, default 30).
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_EACH=${1:-30}
if ! command -v clang++ >/dev/null; then
  echo "fuzz: clang++ not found, skipped (apt-get install clang)"
  exit 0
fi
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DBRIXEL_FUZZ=ON -DBRIXEL_SANITIZE=ON \
  -DBRIXEL_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link >/dev/null
cmake --build build-fuzz -j8 --target $(cd fuzz && ls *Fuzz.cpp | sed 's/\.cpp$//')
# Seeds: a small JPEG of the sample set and a minimal baseline TIFF, each behind the selector byte.
seeds=build-fuzz/seeds
mkdir -p "$seeds"
if [ ! -f "$seeds/jpeg" ]; then
  cmake --build build-fuzz -j8 --target brixel-cli >/dev/null
  build-fuzz/brixel-cli sample --width 64 "$seeds/sample" >/dev/null
  { printf '\x01'; cat "$seeds/sample/sample3.jpg"; } >"$seeds/jpeg"
  printf '\x00II\x2a\x00\x14\x00\x00\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x08\x00\x08\x00\x05\x00'\
'\x00\x01\x04\x00\x01\x00\x00\x00\x02\x00\x00\x00\x01\x01\x04\x00\x01\x00\x00\x00\x02\x00\x00\x00'\
'\x02\x01\x03\x00\x03\x00\x00\x00\x14\x00\x00\x00\x11\x01\x04\x00\x01\x00\x00\x00\x08\x00\x00\x00'\
'\x17\x01\x04\x00\x01\x00\x00\x00\x0c\x00\x00\x00\x00\x00\x00\x00' >"$seeds/tiff"
fi
for f in fuzz/*Fuzz.cpp; do
  name=$(basename "$f" .cpp)
  mkdir -p "build-fuzz/corpus/$name"
  "build-fuzz/fuzz/$name" -max_total_time="$SECONDS_EACH" -rss_limit_mb=2048 "build-fuzz/corpus/$name" "$seeds"
done
