# Sourced by the desktop tests and by scripts/run.

# wait_for SECONDS COMMAND...: true once the command succeeds within the time.
wait_for() {
  local limit=$1; shift
  local end=$((SECONDS + limit))
  while [ $SECONDS -lt $end ]; do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.2
  done
  return 1
}

# start_virtual_display WORK: an Xvfb on a display number nobody
# uses, with openbox on it; their pids go into the caller's `pids` array, DISPLAY is exported and
# their logs land in WORK. Fails (after saying why) when no display comes up.
start_virtual_display() {
  local work=$1 display="" n
  for _ in $(seq 1 50); do
    n=$((200 + RANDOM % 600))
    if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then display=$n; break; fi
  done
  [ -n "$display" ] || { echo "FAIL: no free display"; return 1; }
  Xvfb ":$display" -screen 0 1280x800x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 1 100); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.1; done
  [ -e "/tmp/.X11-unix/X$display" ] || { echo "FAIL: Xvfb did not start"; cat "$work/xvfb.log"; return 1; }
  export DISPLAY=":$display" NO_AT_BRIDGE=1
  # Openbox's own Alt+Space (its window menu) is taken out, so the app can bind it.
  sed '/<keybind key="A-space">/,/<\/keybind>/d' /etc/xdg/openbox/rc.xml >"$work/openbox-rc.xml"
  openbox --sm-disable --config-file "$work/openbox-rc.xml" >"$work/openbox.log" 2>&1 &
  pids+=($!)
  sleep 0.5
}

# stop_pids: asks every process in the caller's `pids` array to end, then kills what is left.
stop_pids() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  sleep 0.5
  for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null; done
}

# private_home WORK: HOME and the XDG folders inside WORK, so that a test never touches the user's
# own; the runtime folder private, as a desktop's is.
private_home() {
  export HOME="$1" XDG_RUNTIME_DIR="$1/run" XDG_CONFIG_HOME="$1/config" XDG_CACHE_HOME="$1/cache"
  mkdir -p -m 700 "$XDG_RUNTIME_DIR"
}

# start_throwaway_keyring DIR: an unlocked Secret Service keyring on the current session bus, its
# files in DIR and its random password never written down. A private session has none, and making
# one would wait on a password prompt.
start_throwaway_keyring() {
  mkdir -p "$1"
  head -c 24 /dev/urandom | base64 | XDG_DATA_HOME="$1" gnome-keyring-daemon --unlock --components=secrets >/dev/null
}
