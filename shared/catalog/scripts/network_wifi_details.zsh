# Whether Wi-Fi is switched on, and its device. Without a tool to ask, "wifi_on" is left out.
emulate -L zsh
setopt no_unset

clean() { print -r -- "${1//[^A-Za-z0-9.:_-]/}" }

dev="" on=""
if [[ "$(uname -s)" == Darwin ]]; then
  dev=$(clean "$(networksetup -listallhardwareports 2>/dev/null | awk '/Hardware Port: Wi-Fi/ {getline; print $2; exit}')")
  if [[ -n $dev ]]; then
    case "$(networksetup -getairportpower "$dev" 2>/dev/null)" in
      *": On") on=true ;;
      *": Off") on=false ;;
    esac
  fi
else
  for d in /sys/class/net/*(N); do
    [[ -d $d/wireless ]] && { dev=$(clean "${d:t}"); break; }
  done
  if command -v nmcli >/dev/null; then
    case "$(nmcli -t -f WIFI radio 2>/dev/null)" in
      enabled) on=true ;;
      disabled) on=false ;;
    esac
  fi
fi

out="{"
[[ -n $on ]] && out+="\"wifi_on\":$on,"
[[ -n $dev ]] && out+="\"interface\":\"$dev\","
out+="\"has_wifi\":$([[ -n $dev ]] && print true || print false)}"
print -r -- "$out"
