#!/usr/bin/env bash
# The screen-control layer on its own virtual display (Xvfb with openbox), bounded in time:
#   control_test.sh DRIVE TARGET ARTIFACTS
# Every process it started is stopped by its pid at the end.
set -uo pipefail
source "$(dirname "$0")/../../../app/tests/x11/x11_support.sh"
drive=$1 target=$2 artifacts=$3
mkdir -p "$artifacts"
work=$(mktemp -d /tmp/tovelo-control.XXXXXX)
pids=()
cleanup() {
  stop_pids
  cp "$work/target.log" "$artifacts/control-target.log" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
start_virtual_display "$work" || exit 1
touch "$work/target.log"
timeout 160 "$drive" "$target" "$work/target.log" "$artifacts" &
drive_pid=$!
pids+=($drive_pid)
wait $drive_pid
status=$?
# The target was started by the drive in a session of its own: stop it by the pid in its window.
for pid in $(xdotool search --name '^network$' getwindowpid 2>/dev/null); do kill "$pid" 2>/dev/null; done
exit $status
