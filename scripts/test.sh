#!/usr/bin/env bash
# Sets up what is missing, builds everything with AddressSanitizer and UndefinedBehaviorSanitizer,
# and runs every test. Any sanitizer report fails the run.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here"
build="${VORN_TEST_BUILD:-build/test}"
werror="${VORN_WERROR:-OFF}"
if [ "${CI:-}" = "true" ]; then werror=ON; fi
bash scripts/setup.sh "$build" -DCMAKE_BUILD_TYPE=Debug -DVORN_SANITIZE=ON -DVORN_WERROR="$werror" -DVORN_TESTS=ON
cmake --build "$build" -j "$(nproc)"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:halt_on_error=1:strict_string_checks=1"
export LSAN_OPTIONS="suppressions=$here/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
jobs=$(( $(nproc) > 8 ? 8 : $(nproc) ))
# Every test runs in a session of its own (tests/support/sandbox.sh); a test fails the run the
# first time it fails.
ctest --test-dir "$build" --output-on-failure -j "$jobs"
