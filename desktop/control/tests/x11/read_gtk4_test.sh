#!/usr/bin/env bash
# The accessibility reader against a window of the newer toolkit, on its own virtual display in a
# private session bus (the accessibility bus starts on demand), bounded in time:
#   read_gtk4_test.sh READER TARGET
# Every process it started is stopped by its pid at the end.
set -uo pipefail
source "$(dirname "$0")/../../../app/tests/x11/x11_support.sh"
reader=$1 target=$2
work=$(mktemp -d /tmp/tovelo-read-gtk4.XXXXXX)
pids=()
cleanup() {
  stop_pids
  rm -rf "$work"
}
trap cleanup EXIT
start_virtual_display "$work" || exit 1
unset NO_AT_BRIDGE
private_home "$work"
dbus-run-session -- timeout 80 "$reader" "$target" &
pids+=($!)
wait $!
