#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, ASan and UBSan into build-fuzz/ and runs each one for
# SECONDS (first argument, or FUZZ_SECONDS; default 30) from its seed corpus in
# tests/fuzz/corpus/<name>. New inputs go to build-fuzz/corpus/<name>, crashes to
# build-fuzz/crashes/. Exits non-zero when a target fails.
# FUZZ_TARGETS="jpeg tiff" runs a subset; BRIXEL_FUZZ_RAW_DEVELOP=1 lets fuzz_load develop RAW files
# too (it finds heap corruption inside the system's LibRaw, so CI leaves it out).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
if ! command -v clang++ >/dev/null || ! dpkg-query -W -f='${Status}' libclang-rt-14-dev 2>/dev/null | grep -q "ok installed"; then
  if [ "$(id -u)" -eq 0 ]; then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends clang libclang-rt-14-dev
  else
    echo "Fuzzing needs clang and libFuzzer. Run as root:"
    echo "  sudo apt-get install -y clang libclang-rt-14-dev"
    exit 1
  fi
fi
BUILD_DIR=${FUZZ_BUILD_DIR:-build-fuzz}
SECONDS_EACH=${1:-${FUZZ_SECONDS:-30}}
TARGETS=(${FUZZ_TARGETS:-project params jpeg tiff shotdata raw load deep radiance})
gen=()
command -v ninja >/dev/null && [ ! -f "$BUILD_DIR/Makefile" ] && gen=(-G Ninja)
CC=clang CXX=clang++ cmake -S . -B "$BUILD_DIR" "${gen[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DBRIXEL_FUZZ=ON -DBRIXEL_SANITIZE=ON -DBRIXEL_BENCH=OFF >/dev/null
cmake --build "$BUILD_DIR" -j"${FUZZ_JOBS:-$(nproc)}" --target "${TARGETS[@]/#/fuzz_}"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export LSAN_OPTIONS=suppressions=$PWD/tests/sanitize/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
mkdir -p "$BUILD_DIR/crashes"
failed=()
for t in "${TARGETS[@]}"; do
  work=$BUILD_DIR/corpus/$t
  mkdir -p "$work"
  log=$BUILD_DIR/fuzz-$t.log
  echo "fuzz_$t: ${SECONDS_EACH}s"
  if "$BUILD_DIR/tests/fuzz/fuzz_$t" "$work" "tests/fuzz/corpus/$t" -max_total_time="$SECONDS_EACH" \
       -timeout=10 -rss_limit_mb=2048 -artifact_prefix="$BUILD_DIR/crashes/$t-" -print_final_stats=1 \
       >"$log" 2>&1; then
    grep -E "^(#[0-9]+.*DONE|stat::number_of_executed_units|stat::peak_rss_mb)" "$log" | sed 's/^/  /' || true
  else
    echo "  FAILED; log: $log"
    grep -E "ERROR|SUMMARY|Test unit written" "$log" | head -5 | sed 's/^/  /'
    failed+=("$t")
  fi
done
if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzzing found failures in: ${failed[*]}"
  exit 1
fi
echo "fuzzing: all ${#TARGETS[@]} targets clean"
