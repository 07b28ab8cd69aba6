#!/usr/bin/env bash
# Builds with ThreadSanitizer into build-tsan/ and runs the headless tests of the code that runs
# on several threads: the loop runner and kernels, loading and shot data, both operators, and the
# command line (whose programs are TSan builds too). The GUI tests stay out: GTK and GLib are not
# instrumented and their own locking shows as races. TSAN_TESTS overrides the ctest -R pattern.
set -euo pipefail
cd "$(dirname "$0")/.."
export BUILD_DIR=${BUILD_DIR:-build-tsan}
BUILD_TYPE=RelWithDebInfo bash scripts/build.sh -DBRIXEL_TSAN=ON -DBRIXEL_BENCH=OFF
# A longer history keeps the earlier access of a race restorable in the longer runs, which the
# suppressions need to match on.
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:history_size=5:suppressions=$PWD/tests/sanitize/tsan.supp"
cd "$BUILD_DIR"
export BRIXEL_TEST=1
ctest --output-on-failure -j"$(nproc)" -L unit -R "${TSAN_TESTS:-.}" --timeout 900
