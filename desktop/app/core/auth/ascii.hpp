#pragma once
// ASCII case folding for the sign-in code's protocol words (URL schemes and hosts, charset names,
// hardware UUIDs), where only A to Z may change.

#include <string>
#include <string_view>

namespace core::auth {

inline std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace core::auth
