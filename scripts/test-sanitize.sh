#!/usr/bin/env bash
# Builds with AddressSanitizer and UndefinedBehaviorSanitizer into build-asan/ and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
export BUILD_DIR=${BUILD_DIR:-build-asan}
BUILD_TYPE=RelWithDebInfo bash scripts/build.sh -DBRIXEL_SANITIZE=ON -DBRIXEL_BENCH=OFF
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1
export LSAN_OPTIONS=suppressions=$PWD/tests/sanitize/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
cd "$BUILD_DIR"
export BRIXEL_TEST=1
ctest --output-on-failure -j"$(nproc)" -L 'unit|realdata' --timeout 900
xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure -L gui --timeout 900
