#pragma once
// Who is calling the helper, and whether the peer policy admits them.

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <expected>
#include <variant>

#include "helper/peer/unique_fd.hpp"

namespace tovelo_helper::peer {

// Development: only peers running under the helper's own user id.
struct Development {};
// Signed app: only peers whose executable carries a valid code signature of `team_id`.
struct SignedApp {
  std::string team_id;
  std::string team_key_set;
};
using PeerPolicy = std::variant<Development, SignedApp>;

// The built-in policy for the value of TOVELO_HELPER_PEER_POLICY (nullptr when unset).
PeerPolicy policy_from_env(const char* value);
// "development policy: same user" / "signed app policy, team {}"
std::string describe(const PeerPolicy& policy);

// The calling process: its user and process ids and its running executable, opened once so
// every later check reads the very file the process runs.
struct PeerIdentity {
  uid_t uid = 0;
  pid_t pid = 0;
  UniqueFd exe;
  std::string exe_path;  // for messages and to find the detached signature
};

// Reads the peer of a connected Unix socket; the error is the refusal reason.
std::expected<PeerIdentity, std::string> identify(int connection);

// Nothing when the policy admits the peer, else the reason it is refused.
std::optional<std::string> check(const PeerPolicy& policy, const PeerIdentity& peer, uid_t own_uid);

}  // namespace tovelo_helper::peer
