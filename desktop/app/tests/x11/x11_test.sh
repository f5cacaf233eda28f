#!/usr/bin/env bash
# One desktop test of the real app on its own virtual display:
#   x11_test.sh CASE APP PAGES ARTIFACTS
# CASE: window | reopen | command | refusals | builtin (the built-in web UI instead of the test
# pages). Starts Xvfb (own display number), openbox and a
# private D-Bus session, with a temporary HOME and data folder; every wait is bounded, and every
# process it started is stopped by its pid at the end.
set -uo pipefail
source "$(dirname "$0")/x11_support.sh"

case_name=$1 app=$2 pages=$3 artifacts=$4

if [ "${X11_TEST_INNER:-}" = 1 ]; then
  # Inside the private D-Bus session, with DISPLAY set.
  out=$work/app.log
  built_in=()
  [ "$case_name" = builtin ] && built_in=(TOVELO_TEST_BUILT_IN=1)
  start_app() { env "${built_in[@]}" TOVELO_TEST_PAGES=$pages "$app" >>"$out" 2>&1 & echo $!; }
  fail() { echo "FAIL: $*"; echo "---- app output"; cat "$out"; exit 1; }
  logged() { grep -qF -- "$1" "$out"; }
  visible_main() { xdotool search --onlyvisible --name '^Tovelo$' | head -n1; }
  main_shown() { [ -n "$(visible_main)" ]; }
  main_hidden() { [ -z "$(visible_main)" ]; }

  app_pids=()
  stop_apps() { for p in "${app_pids[@]}"; do kill "$p" 2>/dev/null; done; }
  trap stop_apps EXIT
  pid=$(start_app)
  app_pids+=("$pid")
  echo "$pid" >"$work/app.pid"
  wait_for 60 main_shown || fail "the main window did not map"
  if [ "$case_name" != builtin ]; then
    wait_for 60 logged "TOVELO-TEST bridge present in #main" || fail "the page did not run"
  fi

  case $case_name in
    window)
      id=$(visible_main)
      sleep 1  # let the page paint
      import -window "$id" "$artifacts/main-window.png" || fail "no screenshot"
      geometry=$(xwininfo -id "$id" | awk '/Width:/{w=$2} /Height:/{h=$2} END{print w"x"h}')
      [ "$geometry" = "760x560" ] || fail "main window is $geometry, not 760x560"
      colour=$(convert "$artifacts/main-window.png" -format '%[pixel:p{380,400}]' info:)
      case $colour in
        *"31,122,77"*|*1F7A4D*|*1f7a4d*) ;;
        *) fail "the page is not drawn (pixel $colour)" ;;
      esac
      wait_for 30 logged "TOVELO-TEST bridge present in #quick" || fail "the hidden quick bar's page did not run"
      ;;
    reopen)
      id=$(visible_main)
      xdotool windowactivate --sync "$id" >/dev/null 2>&1 || true
      xdotool key alt+F4
      wait_for 30 main_hidden || fail "the close button did not hide the main window"
      kill -0 "$pid" 2>/dev/null || fail "the app ended when its window was closed"
      second=$(start_app)
      app_pids+=("$second")
      wait_for 60 main_shown || fail "a second start did not show the main window again"
      wait_for 30 bash -c "! kill -0 $second" || fail "the second start kept running"
      kill -0 "$pid" 2>/dev/null || fail "the first app ended"
      ;;
    command)
      for line in 'TOVELO-TEST answer snapshot {"connection":{"state":"' \
                  'TOVELO-TEST error Snapshot "Command Snapshot not found"' \
                  'TOVELO-TEST error start_problem "invalid args `source` for command `start_problem`: unknown variant `menu`' \
                  'TOVELO-TEST error bytes "invalid args `id` for command `conversation_open`: command conversation_open expected a value for key id but the IPC call used a bytes payload"' \
                  'TOVELO-TEST event core {"kind":"connection","connection":{"state":"' \
                  'TOVELO-TEST answer connect null'; do
        wait_for 30 logged "$line" || fail "missing: $line"
      done
      ;;
    refusals)
      for line in 'refused navigation to https://example.com/ in window main' \
                  'TOVELO-TEST window.open null' \
                  'TOVELO-TEST still here tovui://localhost/index.html' \
                  'TOVELO-TEST error show "plugin:window|show not allowed on window main"' \
                  'TOVELO-TEST frame bridge missing handler present' \
                  'refused a message to window main that did not come from its own page'; do
        wait_for 30 logged "$line" || fail "missing: $line"
      done
      sleep 3  # an answer to the frame would have come by now
      ! logged "TOVELO-TEST frame answered" || fail "the frame of another origin got an answer"
      ! logged "TOVELO-TEST frame rejected" || fail "the frame of another origin got an answer"
      ;;
    builtin)
      policy="default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; connect-src 'self' ipc: http://ipc.localhost; script-src 'self' 'sha256-"
      wait_for 30 logged "TOVELO-TEST served /index.html 200 text/html policy $policy" || fail "the page was not served with its policy"
      wait_for 30 grep -qE 'TOVELO-TEST served /assets/index-[^ ]+\.js 200 text/javascript policy none' "$out" || fail "no script"
      wait_for 30 grep -qE 'TOVELO-TEST served /assets/index-[^ ]+\.css 200 text/css policy none' "$out" || fail "no style sheet"
      # The page draws the sign-in page's heading once its script ran: text means many colours.
      id=$(visible_main)
      drawn() {
        import -window "$id" "$artifacts/built-in-page.png" &&
          [ "$(convert "$artifacts/built-in-page.png" -format '%k' info:)" -gt 40 ]
      }
      wait_for 30 drawn || fail "the built-in page drew nothing ($(convert "$artifacts/built-in-page.png" -format '%k' info: 2>&1) colours)"
      ! grep -q 'Refused to\|violates the following Content Security Policy' "$out" || fail "the policy blocked part of the page"
      ;;
    *) fail "unknown case $case_name" ;;
  esac
  echo "PASS: $case_name"
  exit 0
fi

mkdir -p "$artifacts"
work=$(mktemp -d /tmp/tovelo-x11.XXXXXX)
pids=()
cleanup() {
  [ -f "$work/app.pid" ] && pids+=("$(cat "$work/app.pid")")
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  sleep 0.5
  for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null; done
  cp "$work/app.log" "$artifacts/$case_name.log" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

start_virtual_display "$work" || exit 1

mkdir -p "$work/home" "$work/data" "$work/run" && chmod 700 "$work/run"
HOME=$work/home XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/home/.config XDG_RUNTIME_DIR=$work/run \
  X11_TEST_INNER=1 work=$work timeout 150 dbus-run-session -- "$0" "$@" 2>&1 | grep -v '^dbus-daemon'
exit "${PIPESTATUS[0]}"
