# Empties the cache of looked-up names.
emulate -L zsh
setopt no_unset

fail() { print -r -- "{\"error\":\"$1\"}"; print -ru2 -- "$2"; exit 1 }

if [[ "$(uname -s)" == Darwin ]]; then
  dscacheutil -flushcache 2>/dev/null || fail failed "The DNS cache could not be cleared."
  killall -HUP mDNSResponder 2>/dev/null || fail failed "The DNS cache could not be cleared."
else
  command -v resolvectl >/dev/null || fail not_supported "This computer keeps no DNS cache to clear."
  resolvectl flush-caches 2>/dev/null || fail failed "The DNS cache could not be cleared."
fi
print -r -- '{"flushed":true}'
