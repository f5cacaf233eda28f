#!/usr/bin/env bash
# One desktop test of the real app on its own virtual display:
#   x11_test.sh CASE APP PAGES ARTIFACTS
# CASE: window | reopen | command | refusals | status | builtin (the built-in web UI instead of the
# test pages) | builtin_quick (the built-in quick bar) | quick | notify | notify_fails. Starts Xvfb (own display number), openbox (with
# Alt+Space left to the app) and a private D-Bus session, with a temporary HOME and data folder;
# every wait is bounded, and every process it started is stopped by its pid at the end.
set -uo pipefail
source "$(dirname "$0")/x11_support.sh"

case_name=$1 app=$2 pages=$3 artifacts=$4

if [ "${X11_TEST_INNER:-}" = 1 ]; then
  # Inside the private D-Bus session, with DISPLAY set.
  out=$work/app.log
  built_in=()
  case $case_name in builtin|builtin_quick) built_in=(TOVELO_TEST_BUILT_IN=1) ;; esac
  # The status case has a page of its own, and its addresses go to a stand-in opener.
  if [ "$case_name" = status ]; then
    pages=$pages/status
    printf '#!/bin/sh\nprintf "%%s|%%s" "$#" "$1" > "%s/opened"\n' "$work" >"$work/opener"
    chmod 755 "$work/opener"
    export TOVELO_TEST_OPENER=$work/opener
  fi
  app_args=()
  case $case_name in
    notify|notify_fails)
      # A start at login keeps the main window hidden, so the watch tells the user.
      app_args=(--login)
      export TOVELO_TEST_WATCH_FREE_GB=1.2 TOVELO_TEST_LANGUAGE=de
      ;;
  esac
  start_app() { env "${built_in[@]}" TOVELO_TEST_PAGES=$pages "$app" "${app_args[@]}" >>"$out" 2>&1 & echo $!; }
  fail() { echo "FAIL: $*"; echo "---- app output"; cat "$out"; exit 1; }
  logged() { grep -qF -- "$1" "$out"; }
  visible_main() { xdotool search --onlyvisible --name '^Tovelo$' | head -n1; }
  main_shown() { [ -n "$(visible_main)" ]; }
  main_hidden() { [ -z "$(visible_main)" ]; }

  visible_quick() { xdotool search --onlyvisible --name '^Tovelo quick bar$' | head -n1; }
  quick_shown() { [ -n "$(visible_quick)" ]; }
  quick_hidden() { [ -z "$(visible_quick)" ]; }
  database=$XDG_DATA_HOME/app.tovelo.desktop/tovelo.sqlite
  setting() { sqlite3 "$database" "SELECT value FROM settings WHERE key = '$1'" 2>/dev/null; }
  told() { setting watch | grep -q "$1"; }
  displayed() { [ "$(dunstctl count displayed 2>/dev/null)" -ge 1 ] 2>/dev/null; }
  in_history() { dunstctl history | grep -qF -- "$1"; }

  app_pids=()
  stop_apps() { for p in "${app_pids[@]}"; do kill "$p" 2>/dev/null; done; }
  trap stop_apps EXIT
  if [ "$case_name" = notify ]; then
    dunst >"$work/dunst.log" 2>&1 &
    app_pids+=($!)
  fi
  if [ "$case_name" = notify_fails ]; then
    # No notification service can be reached.
    pid=$(DBUS_SESSION_BUS_ADDRESS=unix:path=$work/no-bus start_app)
  else
    pid=$(start_app)
  fi
  app_pids+=("$pid")
  echo "$pid" >"$work/app.pid"
  if [ ${#app_args[@]} -eq 0 ]; then wait_for 60 main_shown || fail "the main window did not map"; fi
  if [ ${#built_in[@]} -eq 0 ]; then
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
                  'TOVELO-TEST answer macos_major 13' \
                  'TOVELO-TEST answer settings_app_name "System Settings"' \
                  'TOVELO-TEST answer permissions_get [["printer","ask"],["network","ask"],' \
                  'TOVELO-TEST answer open_at_login_get {"on":false,"available":false}' \
                  'TOVELO-TEST error open_settings_page "unknown settings page \"WiFi\""' \
                  'TOVELO-TEST answer language_set {"choice":"de","system":[' \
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
    builtin_quick)
      # The real quick bar page in the real web view: the shortcut, a second line, Return, Escape.
      wait_for 30 grep -qE 'TOVELO-TEST served /assets/index-[^ ]+\.js 200' "$out" || fail "no script"
      quick_height() { xwininfo -id "$(visible_quick)" | awk '/Height:/{print $2}'; }
      taller() { [ "$(quick_height)" -gt 92 ]; }
      problem_stored() { [ -n "$(sqlite3 "$database" "SELECT id FROM conversations WHERE entries LIKE '%$1%'" 2>/dev/null)" ]; }
      sleep 2  # both pages start
      xdotool key alt+space
      wait_for 20 quick_shown || fail "Alt+Space did not show the quick bar"
      [ "$(quick_height)" = 92 ] || fail "the quick bar is $(quick_height) high, not 92"
      sleep 0.5
      xdotool type --delay 30 "my Mac is slow"
      xdotool key shift+Return
      xdotool type --delay 30 "since Monday"
      wait_for 20 taller || fail "the quick bar did not grow with its second line"
      import -window "$(visible_quick)" "$artifacts/built-in-quick-bar.png" >/dev/null 2>&1
      xdotool key Return
      wait_for 20 quick_hidden || fail "Return did not hide the quick bar"
      wait_for 20 main_shown || fail "Return did not show the main window"
      wait_for 20 problem_stored "my Mac is slow" || fail "the main window did not start the problem"
      import -window "$(visible_main)" "$artifacts/built-in-after-quick.png" >/dev/null 2>&1
      xdotool key alt+space
      wait_for 20 quick_shown || fail "Alt+Space did not show the quick bar again"
      [ "$(quick_height)" = 92 ] || fail "the quick bar did not start at its smallest height again"
      sleep 0.5
      xdotool key Escape
      wait_for 20 quick_hidden || fail "Escape did not hide the quick bar"
      ;;
    status)
      for line in 'TOVELO-TEST answer app_info {"name":"Tovelo","version":"' \
                  'TOVELO-TEST answer scan_last null' \
                  'TOVELO-TEST error open_url_http "only https addresses can be opened"' \
                  'TOVELO-TEST error open_url_tab "only https addresses can be opened"' \
                  'TOVELO-TEST answer open_url null' \
                  'TOVELO-TEST answer auth_state {"state":"signed_out"}' \
                  'TOVELO-TEST error auth_oauth_reopen "No sign-in is waiting. Start again."' \
                  'TOVELO-TEST error identity_remove "That way to sign in is unknown."' \
                  'TOVELO-TEST answer helper_status {"state":"' \
                  'TOVELO-TEST answer helper_open_settings null'; do
        wait_for 30 logged "$line" || fail "missing: $line"
      done
      logged '"platform":"linux","catalog":{"state":"loaded"' || fail "app_info without the loaded catalog"
      wait_for 10 test -s "$work/opened" || fail "the opener was not started"
      [ "$(cat "$work/opened")" = "1|https://example.com/a b" ] || fail "the opener got: $(cat "$work/opened")"
      wait_for 120 logged "TOVELO-TEST status page done" || fail "the scan did not answer"
      logged 'TOVELO-TEST answer scan_run {"at":' || fail "scan_run did not answer a scan"
      logged 'TOVELO-TEST answer scan_last_after {"at":' || fail "the scan was not kept"
      sleep 0.5  # let the page paint the last lines
      import -window "$(visible_main)" "$artifacts/status-commands.png" || fail "no screenshot"
      ;;
    quick)
      wait_for 30 logged "TOVELO-TEST bridge present in #quick" || fail "the quick bar's page did not run"
      ! logged "is not available" || fail "the shortcut was not registered"
      xdotool key alt+space
      wait_for 20 quick_shown || fail "Alt+Space did not show the quick bar"
      wait_for 20 logged "TOVELO-TEST quick_shown" || fail "the quick bar's page did not hear quick_shown"
      import -window "$(visible_quick)" "$artifacts/quick-bar.png" >/dev/null 2>&1
      quick_geometry() { xwininfo -id "$(visible_quick)" | awk '/Width:/{w=$2} /Height:/{h=$2} END{print w"x"h}'; }
      # The window manager may apply the size a moment after the window shows, on a loaded machine.
      quick_at_rest() { [ "$(quick_geometry)" = "620x92" ]; }
      wait_for 10 quick_at_rest || fail "the quick bar is $(quick_geometry), not 620x92"
      sleep 1.5  # the page's input takes the focus after it shows
      xdotool type --delay 30 "my printer is offline"
      xdotool key Return
      wait_for 20 quick_hidden || fail "Return did not hide the quick bar"
      wait_for 20 main_shown || fail "Return did not show the main window"
      wait_for 20 logged 'TOVELO-TEST quick_problem "my printer is offline"' || fail "the main window got no quick_problem"
      wait_for 20 logged 'TOVELO-TEST started "' || fail "the main window did not start the problem"
      wait_for 20 grep -q 'TOVELO-TEST event core .*my printer is offline' "$out" || fail "the new problem did not reach the main window"
      ! logged "TOVELO-TEST main heard quick_shown" || fail "the main window heard quick_shown"
      import -window "$(visible_main)" "$artifacts/main-after-quick.png" >/dev/null 2>&1
      xdotool key alt+space
      wait_for 20 quick_shown || fail "Alt+Space did not show the quick bar again"
      sleep 1.5
      xdotool key Escape
      wait_for 20 quick_hidden || fail "Escape did not hide the quick bar"
      xdotool key alt+space
      wait_for 20 quick_shown || fail "Alt+Space did not show the quick bar a third time"
      xdotool key alt+space
      wait_for 20 quick_hidden || fail "a second Alt+Space did not hide the quick bar"
      xdotool key alt+space
      wait_for 20 quick_shown || fail "Alt+Space did not show the quick bar a fourth time"
      xdotool windowactivate --sync "$(visible_main)" >/dev/null 2>&1
      wait_for 20 quick_hidden || fail "losing the focus did not hide the quick bar"
      ;;
    notify)
      main_hidden || fail "the main window showed at a start at login"
      wait_for 60 displayed || fail "no notification showed"
      wait_for 20 told disk_full || fail "the card was not recorded as told"
      dunstctl action 0
      wait_for 20 main_shown || fail "clicking the notification did not show the main window"
      dunstctl close-all
      wait_for 20 in_history 'Auf Ihrem Mac ist fast kein Speicherplatz mehr frei' ||
        fail "the German notification is not in the history: $(dunstctl history)"
      in_history 'Weniger als 2' || fail "the notification's text is not German: $(dunstctl history)"
      ;;
    notify_fails)
      wait_for 60 logged "the watch's notification did not go out: " || fail "the failed notification was not logged"
      [ -n "$(setting last_scan)" ] || fail "the watch did not scan"
      ! told disk_full || fail "a notification that did not go out counts as told: $(setting watch)"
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
  stop_pids
  cp "$work/app.log" "$artifacts/$case_name.log" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

start_virtual_display "$work" || exit 1

mkdir -p "$work/home" "$work/data" "$work/run" && chmod 700 "$work/run"
HOME=$work/home XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/home/.config XDG_RUNTIME_DIR=$work/run \
  X11_TEST_INNER=1 work=$work timeout 150 dbus-run-session -- "$0" "$@" 2>&1 | grep -v '^dbus-daemon'
exit "${PIPESTATUS[0]}"
