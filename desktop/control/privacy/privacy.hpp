#pragma once
// The names that never show on a screenshot, and the search for them in on-screen texts.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovelo_control::privacy {

struct PrivateNames {
  std::vector<std::string> names;
  std::optional<std::string> full_name;
  bool operator==(const PrivateNames&) const = default;

  bool empty() const { return names.empty() && !full_name; }

  // 0: nothing private; 1: the text shows a name, an e-mail address or a hardware address;
  // 2: the whole text is the user's full name.
  int find(std::string_view text) const;
};

}  // namespace tovelo_control::privacy
