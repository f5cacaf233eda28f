# Which connection carries the default route, its IPv4 address, and whether the internet answers.
# Prints one JSON object; a member whose tool is missing is left out.
emulate -L zsh
setopt no_unset pipe_fail

clean() { print -r -- "${1//[^A-Za-z0-9.:_-]/}" }
answers() { ping -c 1 -W 2 "$1" >/dev/null 2>&1 || ping -c 1 -t 2 "$1" >/dev/null 2>&1 }

dev="" ip="" kind="none"
if [[ "$(uname -s)" == Darwin ]]; then
  dev=$(clean "$(route -n get default 2>/dev/null | awk '/interface:/ {print $2; exit}')")
  if [[ -n $dev ]]; then
    ip=$(clean "$(ipconfig getifaddr "$dev" 2>/dev/null)")
    if networksetup -listallhardwareports 2>/dev/null | awk '/Hardware Port: Wi-Fi/ {getline; print $2}' | grep -qx -- "$dev"; then
      kind="wifi"
    else
      kind="ethernet"
    fi
  fi
else
  if command -v ip >/dev/null; then
    dev=$(clean "$(ip -4 route show default 2>/dev/null | awk '{for (i = 1; i < NF; i++) if ($i == "dev") {print $(i + 1); exit}}')")
    if [[ -n $dev ]]; then
      ip=$(clean "$(ip -4 -o addr show dev "$dev" 2>/dev/null | awk '{split($4, a, "/"); print a[1]; exit}')")
      if [[ -d /sys/class/net/$dev/wireless ]]; then kind="wifi"; else kind="ethernet"; fi
    fi
  fi
fi

online=false
if [[ -n $dev ]] && command -v ping >/dev/null && answers 1.1.1.1; then online=true; fi
self=false
[[ $ip == 169.254.* ]] && self=true

out="{\"online\":$online,\"connection\":\"$kind\""
[[ -n $dev ]] && out+=",\"interface\":\"$dev\""
[[ -n $ip ]] && out+=",\"ip\":\"$ip\""
out+=",\"self_assigned\":$self}"
print -r -- "$out"
