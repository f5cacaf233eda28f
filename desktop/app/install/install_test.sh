#!/usr/bin/env bash
# The installed layout: install_test.sh BUILD_DIR ARTIFACTS SOURCE_CATALOG
# Installs the build into a temporary prefix, checks that every file is where a Linux desktop
# expects it, then starts the installed app on its own virtual display (Xvfb, openbox and a
# private D-Bus session, temporary HOME): its window must map and it must load the installed
# catalog. Every wait is bounded; every process it started is stopped by its pid.
set -uo pipefail
source "$(dirname "$0")/../tests/x11/x11_support.sh"

build=$1 artifacts=$2 catalog=$3

if [ "${INSTALL_TEST_INNER:-}" = 1 ]; then
  out=$work/app.log
  fail() { echo "FAIL: $*"; echo "---- app output"; cat "$out"; exit 1; }
  logged() { grep -qF -- "$1" "$out"; }
  main_shown() { [ -n "$(xdotool search --onlyvisible --name '^Tovelo$' | head -n1)" ]; }
  app_pid=""
  trap '[ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null' EXIT
  start_app() {
    : >"$out"
    # A clean PATH, so nothing is found in the build tree by accident.
    (cd / && PATH=/usr/bin:/bin exec "$prefix/bin/tovelo-desktop") >>"$out" 2>&1 &
    app_pid=$!
    echo "$app_pid" >"$work/app.pid"
  }
  stop_app() {
    kill "$app_pid" 2>/dev/null
    wait_for 20 bash -c "! kill -0 $app_pid" || kill -9 "$app_pid" 2>/dev/null
    app_pid=""
  }

  start_app
  wait_for 60 main_shown || fail "the installed app's main window did not map"
  wait_for 30 logged "catalog: Loaded" || fail "the installed app did not load its catalog"
  kill -0 "$app_pid" 2>/dev/null || fail "the installed app ended"
  # A picture of the window once something is drawn in it, for whoever reads the artifacts.
  id=$(xdotool search --onlyvisible --name '^Tovelo$' | head -n1)
  drawn() {
    import -window "$id" "$artifacts/installed-main-window.png" &&
      [ "$(convert "$artifacts/installed-main-window.png" -format '%k' info:)" -gt 1 ]
  }
  wait_for 10 drawn || true
  cp "$out" "$artifacts/installed-app.log"
  stop_app

  # The catalog it loaded is the installed one: once that copy is spoiled, the app refuses it.
  printf ' ' >>"$prefix/share/tovelo/catalog/catalog.json"
  start_app
  wait_for 60 logged "catalog: Rejected" || fail "the app did not read the installed catalog"
  stop_app
  echo "PASS: installed app"
  exit 0
fi

mkdir -p "$artifacts"
work=$(mktemp -d /tmp/tovelo-install.XXXXXX)
prefix=$work/prefix
pids=()
cleanup() {
  [ -f "$work/app.pid" ] && pids+=("$(cat "$work/app.pid")")
  stop_pids
  rm -rf "$work"
}
trap cleanup EXIT

timeout 120 cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
  { echo "FAIL: cmake --install"; cat "$work/install.log"; exit 1; }
find "$prefix" -printf '%P\n' | sort >"$artifacts/installed-files.txt"

failed=0
need() { # need TEST PATH WHAT
  if ! test "$1" "$prefix/$2"; then echo "FAIL: $3 ($2)"; failed=1; fi
}
need -x bin/tovelo-desktop "the app"
need -x bin/tovelo-helper "the admin helper beside the app"
for size in 16 32 48 64 128 256 512; do
  icon=share/icons/hicolor/${size}x${size}/apps/app.tovelo.desktop.png
  need -f "$icon" "the ${size} px icon"
  [ -f "$prefix/$icon" ] && [ "$(identify -format '%wx%h' "$prefix/$icon" 2>/dev/null)" = "${size}x${size}" ] ||
    { echo "FAIL: $icon is not ${size}x${size}"; failed=1; }
done
need -f share/tovelo/catalog/catalog.json "the catalog"
need -f share/tovelo/catalog/catalog.sig.json "the catalog's signature"
for script in "$catalog"/scripts/*.zsh; do
  [ -e "$script" ] || continue
  need -f "share/tovelo/catalog/scripts/$(basename "$script")" "a catalog script"
done
unit=lib/systemd/system/tovelo-helper.service
need -f $unit "the helper's systemd unit"
grep -qxF "ExecStart=$prefix/bin/tovelo-helper" "$prefix/$unit" 2>/dev/null ||
  { echo "FAIL: the unit does not start the installed helper"; failed=1; }
entry=share/applications/app.tovelo.desktop.desktop
need -f $entry "the desktop entry"
for line in "Type=Application" "Name=Tovelo" "Exec=$prefix/bin/tovelo-desktop" "Icon=app.tovelo.desktop"; do
  grep -qxF "$line" "$prefix/$entry" 2>/dev/null || { echo "FAIL: the desktop entry lacks $line"; failed=1; }
done
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$prefix/$entry" || { echo "FAIL: desktop-file-validate"; failed=1; }
fi
[ $failed = 0 ] || exit 1

start_virtual_display "$work" || exit 1

mkdir -p "$work/home" "$work/data" "$work/run" && chmod 700 "$work/run"
HOME=$work/home XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/home/.config XDG_RUNTIME_DIR=$work/run \
  INSTALL_TEST_INNER=1 work=$work prefix=$prefix timeout 180 dbus-run-session -- "$0" "$@" 2>&1 | grep -v '^dbus-daemon'
exit "${PIPESTATUS[0]}"
