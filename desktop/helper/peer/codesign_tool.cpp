/*
 * Builds argument lists for the signing tool and reads the team from its display text. The peer
 * check also uses the reader, on a line it composes itself.
 */
#include "helper/peer/codesign_tool.hpp"

#include <fmt/format.h>

#include "common/text/utf8.hpp"

namespace tovelo_helper::peer {

// The "--" ends the options, so a path that starts with a dash is still taken as a path.
std::vector<std::string> codesign_verify_args(const std::string& exe_path) { return {"--verify", "--strict", "--", exe_path}; }

std::vector<std::string> codesign_display_args(const std::string& exe_path) { return {"-dv", "--verbose=2", "--", exe_path}; }

std::optional<std::string> team_reason_from_display(std::string_view text, std::string_view team_id) {
  constexpr std::string_view key = "TeamIdentifier=";
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The first matching line decides and later ones are not read. The key must start the line:
    // "X=TeamIdentifier=A" does not count.
    if (line.starts_with(key)) {
      std::string_view rest = tovelo_common::text::trim_white_space(line.substr(key.size()));
      if (rest == team_id) return std::nullopt;
      return fmt::format("the peer is signed by team {}, not ours", rest);
    }
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return std::string("the peer has no Team ID");
}

}  // namespace tovelo_helper::peer
