#!/usr/bin/env bash
# The real app end to end on its own virtual display, seen and driven through its accessibility
# tree (e2e_driver.py):
#   e2e_test.sh CASE APP SERVICE SETTING ARTIFACTS
# CASE: online (sign in with the e-mail code the development service prints, a problem typed on
# Home, the assistant's check and its result) | offline (signed in the same way, then the service
# address closed and the app started again: a problem typed on Home is not sent yet, and goes out
# once the address opens again; then the address closes, the computer loses its route to the
# internet and the offline screen starts the network rescue; started again, the app shows the
# offline screen at once). The offline case reaches the service through a relay (e2e_relay.py)
# whose port it closes and opens, and runs in a network namespace of its own, whose default route
# it can take away without touching this machine's.
# Xvfb (own display number), openbox, the development service and a private D-Bus session with a
# throwaway unlocked keyring, a temporary HOME and data folder; every wait is bounded, and every
# process it started is stopped by its pid at the end. Screenshots of each step go to ARTIFACTS.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/x11_support.sh"

case_name=$1 app=$2 service=$3 setting=$4 artifacts=$5
driver=(/usr/bin/python3 "$here/e2e_driver.py")

# start_relay [PORT]: the relay in front of the development service, on PORT or a free port; its
# port lands in WORK/relay-port once it listens.
start_relay() {
  local url
  url=$(cat "$work/service-url")
  rm -f "$work/relay-port"
  /usr/bin/python3 "$here/e2e_relay.py" "${url##*:}" "$work/relay-port" "$@" &
  echo $! >"$work/relay.pid"
  wait_for 20 test -s "$work/relay-port"
}

if [ "${E2E_TEST_INNER:-}" = 1 ]; then
  # Inside the private D-Bus session, with DISPLAY set and the service running.
  out=$work/app.log
  database=$XDG_DATA_HOME/app.tovelo.desktop/tovelo.sqlite
  step=0
  fail() {
    echo "FAIL: $*"
    shot failed
    echo "---- the window shows"; timeout 30 "${driver[@]}" texts
    echo "---- service output"; cat "$work/service.log"
    echo "---- app output"; tail -n 60 "$out"
    exit 1
  }
  # shot NAME: a screenshot of the main window, numbered in the order taken.
  shot() {
    local id
    id=$(xdotool search --onlyvisible --name '^Tovelo$' 2>/dev/null | head -n1)
    step=$((step + 1))
    [ -n "$id" ] && import -window "$id" "$artifacts/$case_name-$(printf %02d $step)-$1.png" >/dev/null 2>&1
  }
  page() { timeout 120 "${driver[@]}" "$@"; }
  # The service's address, the relay in front of it, closed (the connections it carried dropped)
  # and opened again on the same port.
  close_address() {
    local relay
    relay=$(cat "$work/relay.pid")
    kill "$relay"
    wait_for 20 bash -c "! kill -0 $relay 2>/dev/null" || fail "the relay did not end"
  }
  open_address() {
    start_relay "$(cat "$work/relay-port")" || fail "the relay did not listen again"
  }
  query() { sqlite3 -readonly "$database" "$1" 2>/dev/null; }

  start_throwaway_keyring "$work/keyring"
  start_app() {
    "$app" >>"$out" 2>&1 &
    echo $! >"$work/app.pid"
    wait_for 60 bash -c "xdotool search --onlyvisible --name '^Tovelo$' | grep -q ." || fail "the main window did not map"
  }
  quit_app() {
    page click "menu item" "Quit Tovelo" || fail "could not quit"
    wait_for 30 bash -c "! kill -0 $(cat "$work/app.pid") 2>/dev/null" || fail "Quit did not end the app"
  }
  start_app

  # Sign-in with the code the service "mails".
  email=e2e@example.com
  page wait heading "Sign in to Tovelo" 60 || fail "no sign-in page"
  shot sign-in
  page type entry "Email address" "$email" || fail "could not type the e-mail address"
  page click "push button" "Send code" || fail "could not ask for a code"
  code_sent() { grep -qE "^e-mail code for $email: [0-9]{6}$" "$work/service.log"; }
  wait_for 30 code_sent || fail "the service printed no code"
  code=$(sed -n "s/^e-mail code for $email: //p" "$work/service.log" | tail -n1)
  page wait heading "Enter the code" || fail "no code step"
  page wait-text "We sent a 6-digit code to $email." || fail "the code step does not name the address"
  shot code
  page type entry "6-digit code" "$code" || fail "could not type the code"
  page click "push button" "Sign in" || fail "could not sign in"
  page wait heading "What's wrong with your Mac?" 60 || fail "the code did not sign in to Home"
  shot home

  case $case_name in
    online)
      problem="My disk is almost full"
      page type entry "Describe a problem" "$problem" || fail "could not type the problem"
      shot typed
      page click "push button" "Send" || fail "could not send the problem"
      page wait heading "$problem" 60 || fail "no conversation opened"
      page wait-text "Let me take a look at this computer first." 60 || fail "the assistant did not answer"
      page wait '*' "ok Checked · 1 check, all good" 60 || fail "no finished check"
      page wait-text "Thanks, I have what I need. This development service stops here; describe another problem to try again." 60 ||
        fail "the assistant did not hear the check's result"
      shot conversation
      page click '*' "ok Checked · 1 check, all good" || fail "could not open the checks"
      page wait "list item" "ok Disk space" 20 || fail "the opened group does not show the check"
      shot check-opened
      # What the app kept of it: the call the service asked for, run, with the disk's figures.
      call=$(query "SELECT json_extract(e.value, '$.function') || ' ' || json_extract(e.value, '$.phase') || ' ' ||
                           json_type(e.value, '$.result.volumes[0].free_gb')
                    FROM conversations c, json_each(c.entries) e
                    WHERE c.title = '$problem' AND json_extract(e.value, '$.kind') = 'call'")
      [ "$call" = "system.disk_space ok real" ] || fail "the stored call is '$call'"
      # The shortcut the menu shows for Quit quits from the keyboard too.
      shot before-quit
      id=$(xdotool search --onlyvisible --name '^Tovelo$' | head -n1)
      xdotool windowactivate --sync "$id" key ctrl+q || fail "could not press Ctrl+Q"
      wait_for 30 bash -c "! kill -0 $(cat "$work/app.pid") 2>/dev/null" || fail "Ctrl+Q did not end the app"
      ;;
    offline)
      # The app quits, the service's address closes (nothing listens on its port), and the app
      # starts again with the sign-in it kept.
      quit_app
      close_address
      start_app
      page wait heading "What's wrong with your Mac?" 60 || fail "the kept sign-in did not open Home"
      page wait heading "Can't connect to Tovelo right now" 90 || fail "Home does not say it cannot connect"
      shot cannot-connect
      problem="My printer stopped printing this morning"
      page type entry "Describe a problem" "$problem" || fail "could not type the problem"
      page click "push button" "Send" || fail "could not send the problem"
      page wait heading "$problem" 60 || fail "no conversation opened"
      page wait-text "Not sent yet: can't reach the server. It will be sent when the connection is back." 60 ||
        fail "the conversation does not say it is not sent yet"
      shot not-sent
      kept=$(query "SELECT count(*) FROM conversations WHERE title = '$problem'")
      [ "$kept" = 1 ] || fail "the unsent problem was not kept ($kept)"
      # The address opens again: what waited goes out by itself and the assistant answers it.
      open_address
      page wait-text "Let me take a look at this computer first." 90 || fail "the problem was not sent once the service was back"
      page wait '*' "ok Checked · 1 check, all good" 60 || fail "no finished check after the problem was sent"
      page wait-text "Thanks, I have what I need. This development service stops here; describe another problem to try again." 60 ||
        fail "the assistant did not hear the check's result"
      ! page texts | grep -qF "Not sent yet" || fail "the conversation still says it is not sent"
      shot sent
      call=$(query "SELECT json_extract(e.value, '$.function') || ' ' || json_extract(e.value, '$.phase')
                    FROM conversations c, json_each(c.entries) e
                    WHERE c.title = '$problem' AND json_extract(e.value, '$.kind') = 'call'")
      [ "$call" = "system.device_info ok" ] || fail "the stored call is '$call'"
      # The service's address closes again and the computer loses its route to the internet;
      # leaving the conversation scans again.
      close_address
      ip route del default || fail "could not take the default route away"
      page click "push button" "Back" || fail "could not leave the conversation"
      page wait heading "Your Mac isn't connected to the internet" 90 || fail "no offline screen"
      page wait-text "Free. You decide what it changes." || fail "the offline screen has no rescue note"
      shot offline
      page click "push button" "Fix my internet connection" || fail "could not start the rescue"
      page wait heading "Network Rescue" 60 || fail "the rescue conversation did not open"
      page wait-text "Network Rescue runs on your Mac without the AI. I'll check the connection step by step and ask before changing anything. It uses no fix." 60 ||
        fail "the rescue did not start"
      page wait-text "Network Rescue runs on your Mac without the AI; nothing you type is sent." ||
        fail "the rescue conversation does not say it stays on this computer"
      shot rescue
      # Started again with the service at an address outside this computer, which no route reaches
      # now: the offline screen from the start.
      quit_app
      "$setting" server_url https://192.0.2.10 >/dev/null || fail "could not set server_url"
      start_app
      page wait heading "Your Mac isn't connected to the internet" 90 || fail "no offline screen at a start without internet"
      shot offline-at-start
      ;;
    *) fail "unknown case $case_name" ;;
  esac
  shot end
  echo "PASS: $case_name"
  exit 0
fi

if [ "$case_name" = offline ] && [ "${E2E_TEST_NETNS:-}" != 1 ]; then
  # A network namespace of its own: only loopback, with a default route the test can remove.
  as_root=()
  [ "$(id -u)" -eq 0 ] || as_root=(--map-root-user)
  if ! unshare "${as_root[@]}" --net true 2>/dev/null; then
    echo "SKIP: no network namespace can be made here"
    exit 77
  fi
  E2E_TEST_NETNS=1 exec unshare "${as_root[@]}" --net "$0" "$@"
fi

mkdir -p "$artifacts"
rm -f "$artifacts/$case_name"-*.png
work=$(mktemp -d /tmp/tovelo-e2e.XXXXXX)
pids=()
cleanup() {
  for f in app.pid relay.pid; do [ -f "$work/$f" ] && pids+=("$(cat "$work/$f")"); done
  stop_pids
  cp "$work/app.log" "$artifacts/$case_name.log" 2>/dev/null
  cp "$work/service.log" "$artifacts/$case_name-service.log" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

if [ "${E2E_TEST_NETNS:-}" = 1 ]; then
  { ip link set lo up && ip route add default dev lo; } || { echo "FAIL: no loopback route in the namespace"; exit 1; }
fi

start_virtual_display "$work" || exit 1
# The page's accessibility tree is how the test sees it.
unset NO_AT_BRIDGE

mkdir -p "$work/home" "$work/data" "$work/run" && chmod 700 "$work/run"
export HOME=$work/home XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/home/.config XDG_RUNTIME_DIR=$work/run
# The texts checked are English ones, whatever the language of the account that runs the test.
export LANGUAGE=en
"$service" --url-file "$work/service-url" >"$work/service.log" 2>&1 &
pids+=($!)
wait_for 30 test -s "$work/service-url" || { echo "FAIL: the development service did not start"; exit 1; }
url=$(cat "$work/service-url")
if [ "$case_name" = offline ]; then
  # The app reaches the service through a relay whose address the test can close and open again.
  start_relay || { echo "FAIL: the relay did not start"; exit 1; }
  url="http://127.0.0.1:$(cat "$work/relay-port")"
fi
"$setting" server_url "$url" >/dev/null || { echo "FAIL: could not set server_url"; exit 1; }

E2E_TEST_INNER=1 work=$work artifacts=$artifacts timeout 200 dbus-run-session -- "$0" "$@" 2>&1 | grep -v '^dbus-daemon\|^SpiRegistry daemon is running'
exit "${PIPESTATUS[0]}"
