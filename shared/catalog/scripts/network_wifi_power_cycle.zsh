# Turns Wi-Fi off, waits two seconds and turns it on again.
emulate -L zsh
setopt no_unset

fail() { print -r -- "{\"error\":\"$1\"}"; print -ru2 -- "$2"; exit 1 }

if [[ "$(uname -s)" == Darwin ]]; then
  dev=$(networksetup -listallhardwareports 2>/dev/null | awk '/Hardware Port: Wi-Fi/ {getline; print $2; exit}')
  [[ -n $dev ]] || fail no_wifi "This Mac has no Wi-Fi."
  networksetup -setairportpower "$dev" off || fail failed "Wi-Fi could not be turned off."
  sleep 2
  networksetup -setairportpower "$dev" on || fail failed "Wi-Fi could not be turned on again."
else
  command -v nmcli >/dev/null || fail not_supported "NetworkManager is not available on this computer."
  nmcli radio wifi off 2>/dev/null || fail failed "Wi-Fi could not be turned off."
  sleep 2
  nmcli radio wifi on 2>/dev/null || fail failed "Wi-Fi could not be turned on again."
fi
print -r -- '{"cycled":true}'
