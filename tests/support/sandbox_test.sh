#!/usr/bin/env bash
# Checks tests/support/sandbox.sh as a desktop terminal would call it: the host's session does
# not reach the test, and a process that a test leaves behind fails it and is ended.
#
#   tests/support/sandbox_test.sh BUILD_FOLDER
set -u
here="$(cd "$(dirname "$0")" && pwd)"
sandbox="$here/sandbox.sh"
build="$1"
fails=0
fail() {
  echo "FAIL: $*" >&2
  fails=$((fails + 1))
}

# A desktop session's variables.
export DISPLAY=:0 WAYLAND_DISPLAY=wayland-0 XAUTHORITY=/home/someone/.Xauthority
export DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/1000/bus AT_SPI_BUS_ADDRESS=unix:path=/run/user/1000/at-spi/bus
export SESSION_MANAGER=local/desk:@/tmp/.ICE-unix/1 XDG_RUNTIME_DIR=/run/user/1000 HOME=/home/someone
export XDG_CONFIG_HOME=/home/someone/.config XDG_DATA_DIRS=/home/someone/.local/share/flatpak/exports/share:/usr/share
export LANG=C LC_ALL=POSIX LC_MESSAGES=C LANGUAGE=de GTK_MODULES=gail:atk-bridge
export VORN_SOMETHING=kept

env_out="$("$sandbox" "$build" /usr/bin/env)" || fail "a test that passes fails in the sandbox"
for gone in DISPLAY WAYLAND_DISPLAY XAUTHORITY AT_SPI_BUS_ADDRESS SESSION_MANAGER XDG_DATA_DIRS LC_ALL LC_MESSAGES \
  LANGUAGE GTK_MODULES; do
  if grep -q "^$gone=" <<<"$env_out"; then fail "$gone reaches the test"; fi
done
for kept in "VORN_SOMETHING=kept" "LANG=C.UTF-8" "VORN_BINARY_DIR=$build" "PATH=$PATH"; do
  grep -qxF "$kept" <<<"$env_out" || fail "$kept is not set in the test"
done
box="$(sed -n 's/^VORN_TEST_SANDBOX=//p' <<<"$env_out")"
[ -n "$box" ] || fail "no sandbox folder"
for var in HOME XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_STATE_HOME XDG_RUNTIME_DIR; do
  value="$(sed -n "s/^$var=//p" <<<"$env_out")"
  case "$value" in "$box"/*) ;; *) fail "$var is $value, not inside the sandbox" ;; esac
done
grep -qxF "DBUS_SESSION_BUS_ADDRESS=unix:path=$box/no-session-bus" <<<"$env_out" || fail "the session bus address is not the dead one"
[ ! -e "$box" ] || fail "the sandbox folder is left"

# The exit status goes through.
"$sandbox" "$build" /bin/sh -c 'exit 3'
[ $? -eq 3 ] || fail "the test's exit status is lost"

# A process left behind (in a session of its own, as daemons go) fails a test that passed, and
# is ended.
marker="vorn-sandbox-test-$$"
out="$("$sandbox" "$build" /bin/sh -c "setsid sh -c 'sleep 300; : $marker' </dev/null >/dev/null 2>&1 & exit 0" 2>&1)"
status=$?
[ $status -ne 0 ] || fail "a test that left a process passed"
grep -q "$marker" <<<"$out" || fail "the process left behind is not named: $out"
left="$(pgrep -f "$marker")"
if [ -n "$left" ]; then
  fail "the process left behind still runs"
  kill $left
fi

[ $fails -eq 0 ] && echo "sandbox: all checks passed"
exit $((fails > 0))
