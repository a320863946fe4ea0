#!/usr/bin/env bash
# Runs one test program in a session of its own, whatever desktop the person running the tests
# sits at:
#
#   tests/support/sandbox.sh BUILD_FOLDER COMMAND [ARG...]
#   tests/support/sandbox.sh --leftovers BUILD_FOLDER
#
# The test sees none of the host's session: no DISPLAY, no session bus (a session bus address
# that leads nowhere, which also keeps GLib from starting one through dbus-launch), no
# accessibility bus, no session manager, and a HOME, XDG folders and runtime folder of its own
# under a temporary folder that is removed afterwards. What a test needs beyond that (an Xvfb, a
# session bus) it starts itself.
#
# Every process the test starts carries VORN_TEST_SANDBOX=<its folder> and VORN_TEST_RUN=<the
# run> in its environment. When the test has ended, a process of its own
# that is still there after a few seconds fails the test; it is named and ended. The second form
# (the run's last test) does the same for every process any test of the same run started, for
# those that outlived a test that was ended for running out of time.
set -u

# Processes whose environment holds the line $1 (zombies show no environment), waited for up to
# 5 s to end; those still there are named on stderr and ended. Fails when there were any.
end_leftovers() {
  local pids=""
  for _ in $(seq 1 100); do
    pids="$(grep -lzxF "$1" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3)"
    [ -z "$pids" ] && return 0
    sleep 0.05
  done
  echo "sandbox: processes started by the tests are still running after they ended:" >&2
  for p in $pids; do
    echo "  $p $(tr '\0' ' ' </proc/"$p"/cmdline 2>/dev/null)" >&2
  done
  for p in $pids; do kill -KILL "$p" 2>/dev/null; done
  return 1
}

# The run this test belongs to: the ctest (or other caller) that started it, by pid and start time,
# so that runs at the same time, even in one build folder, keep to their own processes.
stat="$(cat /proc/$PPID/stat 2>/dev/null)"
stat="${stat##*) }"
read -r -a fields <<<"$stat"
run="$PPID-${fields[19]:-0}"

if [ "${1:-}" = "--leftovers" ]; then
  end_leftovers "VORN_TEST_RUN=$run"
  exit
fi

build="$1"
shift

box="$(mktemp -d "${TMPDIR:-/tmp}/vorn-test-XXXXXX")" || exit 1
chmod 700 "$box"
mkdir -p "$box/home" "$box/config" "$box/data" "$box/cache" "$box/state" "$box/runtime"
chmod 700 "$box/runtime"

# Only these come from the caller: where programs are found, the sanitizers' and GoogleTest's
# options, the project's own switches and CI's marker.
keep=()
while IFS= read -r name; do
  case "$name" in
    PATH | TMPDIR | USER | LOGNAME | CI | ASAN_OPTIONS | LSAN_OPTIONS | UBSAN_OPTIONS | VORN_* | GTEST_*)
      keep+=("$name=${!name}") ;;
  esac
done < <(compgen -e)

env -i "${keep[@]}" \
  HOME="$box/home" \
  XDG_CONFIG_HOME="$box/config" \
  XDG_DATA_HOME="$box/data" \
  XDG_CACHE_HOME="$box/cache" \
  XDG_STATE_HOME="$box/state" \
  XDG_RUNTIME_DIR="$box/runtime" \
  DBUS_SESSION_BUS_ADDRESS="unix:path=$box/no-session-bus" \
  LANG=C.UTF-8 \
  VORN_BINARY_DIR="$build" \
  VORN_TEST_RUN="$run" \
  VORN_TEST_SANDBOX="$box" \
  "$@" &
child=$!
# ctest ends a test that runs out of time with SIGTERM/SIGKILL to this script: pass it on.
trap 'kill -TERM "$child" 2>/dev/null' TERM INT HUP
wait "$child"
rc=$?
while kill -0 "$child" 2>/dev/null; do
  wait "$child"
  rc=$?
done
trap - TERM INT HUP

if ! end_leftovers "VORN_TEST_SANDBOX=$box" && [ "$rc" -eq 0 ]; then rc=1; fi
rm -rf "$box"
exit "$rc"
