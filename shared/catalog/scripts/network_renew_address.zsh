# Asks the router for a new address on the connection that carries the default route.
emulate -L zsh
setopt no_unset

fail() { print -r -- "{\"error\":\"$1\"}"; print -ru2 -- "$2"; exit 1 }

if [[ "$(uname -s)" == Darwin ]]; then
  dev=$(route -n get default 2>/dev/null | awk '/interface:/ {print $2; exit}')
  [[ -n $dev ]] || dev=$(networksetup -listallhardwareports 2>/dev/null | awk '/Hardware Port: Wi-Fi/ {getline; print $2; exit}')
  [[ -n $dev ]] || fail no_interface "No network connection was found."
  ipconfig set "$dev" DHCP 2>/dev/null || fail failed "A new address could not be asked for."
else
  command -v nmcli >/dev/null || fail not_supported "NetworkManager is not available on this computer."
  dev=$(ip -4 route show default 2>/dev/null | awk '{for (i = 1; i < NF; i++) if ($i == "dev") {print $(i + 1); exit}}')
  [[ -n $dev ]] || dev=$(nmcli -t -f DEVICE,STATE device 2>/dev/null | awk -F: '$2 ~ /connect/ {print $1; exit}')
  [[ -n $dev ]] || fail no_interface "No network connection was found."
  nmcli device reapply "$dev" 2>/dev/null || fail failed "A new address could not be asked for."
fi
print -r -- '{"renewed":true}'
