#!/usr/bin/env bash
# Sets up what is missing, builds everything with AddressSanitizer and UndefinedBehaviorSanitizer,
# and runs every test. Any sanitizer report fails the run.
#
#   bash scripts/test.sh [--busy N]
#
# --busy N: N processes that keep a core busy each run beside the tests, as on a loaded machine;
# they are stopped when the tests end, also when the run fails or is interrupted.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here"

busy=0
while [ $# -gt 0 ]; do
  case "$1" in
    --busy)
      [ $# -ge 2 ] || { echo "test.sh: --busy needs a number" >&2; exit 2; }
      busy="$2"
      shift 2
      ;;
    --busy=*)
      busy="${1#--busy=}"
      shift
      ;;
    *)
      echo "test.sh: unknown argument '$1' (usage: scripts/test.sh [--busy N])" >&2
      exit 2
      ;;
  esac
done
case "$busy" in
  '' | *[!0-9]*) echo "test.sh: --busy takes a whole number, not '$busy'" >&2; exit 2 ;;
esac
busy=$((10#$busy))

build="${VORN_TEST_BUILD:-build/test}"
werror="${VORN_WERROR:-OFF}"
if [ "${CI:-}" = "true" ]; then werror=ON; fi
bash scripts/setup.sh "$build" -DCMAKE_BUILD_TYPE=Debug -DVORN_SANITIZE=ON -DVORN_WERROR="$werror" -DVORN_TESTS=ON
cmake --build "$build" -j "$(nproc)"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:halt_on_error=1:strict_string_checks=1"
export LSAN_OPTIONS="suppressions=$here/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
jobs=$(( $(nproc) > 8 ? 8 : $(nproc) ))

# The busy processes, each stopped by its own id. A background job of a script ignores the
# terminal's Ctrl+C, so they are stopped here on every way out.
busy_pids=()
stop_busy() {
  if [ ${#busy_pids[@]} -gt 0 ]; then
    kill "${busy_pids[@]}" 2>/dev/null || true
    wait "${busy_pids[@]}" 2>/dev/null || true
    busy_pids=()
  fi
}
trap stop_busy EXIT
trap 'stop_busy; exit 130' INT
trap 'stop_busy; exit 143' TERM
for _ in $(seq 1 "$busy"); do
  (while :; do :; done) &
  busy_pids+=($!)
done
[ "$busy" -eq 0 ] || echo "test.sh: $busy busy processes run beside the tests (${busy_pids[*]})"

# Every test runs in a session of its own (tests/support/sandbox.sh); a test fails the run the
# first time it fails.
ctest --test-dir "$build" --output-on-failure -j "$jobs"
