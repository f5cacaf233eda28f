#!/usr/bin/env bash
# The screen-control layer on its own virtual display (Xvfb with openbox), bounded in time:
#   control_test.sh DRIVE TARGET ARTIFACTS
# Once in a private session bus, where the accessibility bus starts on demand and the target shows
# on it, and once with a session bus address that leads nowhere (no accessibility bus).
# Every process it started is stopped by its pid at the end.
set -uo pipefail
source "$(dirname "$0")/../../../app/tests/x11/x11_support.sh"
drive=$1 target=$2 artifacts=$3
mkdir -p "$artifacts"
work=$(mktemp -d /tmp/tovelo-control.XXXXXX)
pids=()
# The target was started by the drive in a session of its own: stop it by the pid in its window.
stop_target() {
  for pid in $(xdotool search --name '^network$' getwindowpid 2>/dev/null); do kill "$pid" 2>/dev/null; done
}
cleanup() {
  stop_target
  stop_pids
  cp "$work/target.log" "$artifacts/control-target.log" 2>/dev/null
  cp "$work/target-no-bus.log" "$artifacts/control-target-no-bus.log" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
start_virtual_display "$work" || exit 1
# The target's toolkit joins the accessibility bus only when this is unset.
unset NO_AT_BRIDGE
private_home "$work"
touch "$work/target.log" "$work/target-no-bus.log"

# The time bound inside the session, so that the session ends, and stops its buses, when it strikes.
dbus-run-session -- timeout 110 "$drive" "$target" "$work/target.log" "$artifacts" &
drive_pid=$!
pids+=($drive_pid)
wait $drive_pid
status=$?
stop_target
[ $status -eq 0 ] || exit $status

# The accessibility bus of the first run left its address on the root window: take it off.
xprop -root -remove AT_SPI_BUS 2>/dev/null
DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus" timeout 60 "$drive" "$target" "$work/target-no-bus.log" "$artifacts" no-bus &
drive_pid=$!
pids+=($drive_pid)
wait $drive_pid
exit $?
