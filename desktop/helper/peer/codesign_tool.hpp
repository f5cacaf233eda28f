#pragma once
// The system code-signing tool's command lines and the reading of its display output, for the
// platform whose signatures it checks (/usr/bin/codesign). On this platform the peer check uses
// our own detached signatures instead (codesign module); the outcomes and texts are the same.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovelo_helper::peer {

inline constexpr std::string_view codesign_tool = "/usr/bin/codesign";

// "--verify", "--strict", "--", <path>: exit status 0 means validly signed.
std::vector<std::string> codesign_verify_args(const std::string& exe_path);
// "-dv", "--verbose=2", "--", <path>: the signature's details on standard error.
std::vector<std::string> codesign_display_args(const std::string& exe_path);

// Decides on the display run's standard error (UTF-8, invalid sequences already replaced): the first line beginning "TeamIdentifier=" must
// name `team_id` (trimmed of white space). Nothing when it does, else the refusal reason.
std::optional<std::string> team_reason_from_display(std::string_view display_stderr, std::string_view team_id);

}  // namespace tovelo_helper::peer
