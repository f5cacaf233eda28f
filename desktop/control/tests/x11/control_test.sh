#!/usr/bin/env bash
# The screen-control layer on its own virtual display (Xvfb with openbox), bounded in time:
#   control_test.sh DRIVE TARGET ARTIFACTS
# Every process it started is stopped by its pid at the end.
set -uo pipefail
drive=$1 target=$2 artifacts=$3
mkdir -p "$artifacts"
work=$(mktemp -d /tmp/tovelo-control.XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  sleep 0.3
  for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null; done
  cp "$work/target.log" "$artifacts/control-target.log" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
display=""
for _ in $(seq 1 50); do
  n=$((200 + RANDOM % 600))
  if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then display=$n; break; fi
done
[ -n "$display" ] || { echo "FAIL: no free display"; exit 1; }
Xvfb ":$display" -screen 0 1280x800x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 100); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.1; done
[ -e "/tmp/.X11-unix/X$display" ] || { echo "FAIL: Xvfb did not start"; cat "$work/xvfb.log"; exit 1; }
export DISPLAY=":$display"
openbox --sm-disable >"$work/openbox.log" 2>&1 &
pids+=($!)
sleep 0.5
touch "$work/target.log"
timeout 160 "$drive" "$target" "$work/target.log" "$artifacts" &
drive_pid=$!
pids+=($drive_pid)
wait $drive_pid
status=$?
# The target was started by the drive in a session of its own: stop it by the pid in its window.
for pid in $(xdotool search --name '^network$' getwindowpid 2>/dev/null); do kill "$pid" 2>/dev/null; done
exit $status
