# Whether the router (the default gateway) or the internet (1.1.1.1) answers a ping.
emulate -L zsh
setopt no_unset

fail() { print -r -- "{\"error\":\"$1\"}"; print -ru2 -- "$2"; exit 1 }
clean() { print -r -- "${1//[^A-Za-z0-9.:_-]/}" }

target=${TVL_PARAM_TARGET:-}
host=""
case $target in
  router)
    if [[ "$(uname -s)" == Darwin ]]; then
      host=$(clean "$(route -n get default 2>/dev/null | awk '/gateway:/ {print $2; exit}')")
    elif command -v ip >/dev/null; then
      host=$(clean "$(ip -4 route show default 2>/dev/null | awk '{for (i = 1; i < NF; i++) if ($i == "via") {print $(i + 1); exit}}')")
    fi
    ;;
  internet) host=1.1.1.1 ;;
  *) fail bad_target "The target must be router or internet." ;;
esac

if [[ -z $host ]]; then
  print -r -- "{\"target\":\"$target\",\"reachable\":false}"
  exit 0
fi
command -v ping >/dev/null || fail not_supported "ping is not available on this computer."
reachable=false
if [[ "$(uname -s)" == Darwin ]]; then
  ping -c 2 -t 3 "$host" >/dev/null 2>&1 && reachable=true
else
  ping -c 2 -W 2 "$host" >/dev/null 2>&1 && reachable=true
fi
print -r -- "{\"target\":\"$target\",\"host\":\"$host\",\"reachable\":$reachable}"
