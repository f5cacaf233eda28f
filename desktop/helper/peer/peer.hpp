#pragma once
// Who is calling the helper, and whether the peer policy admits them.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "common/fs/unique_fd.hpp"

namespace tovelo_helper {
using tovelo_common::fs::UniqueFd;
}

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

// The identity of one file from its status: device, inode, size and modification time (absent
// when the system reports one that is not a valid time). A process that replaced its image runs
// another file; a helper whose executable was replaced has another identity.
struct ExeIdentity {
  std::uint32_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::optional<std::pair<std::int64_t, std::uint32_t>> mtime;  // seconds, nanoseconds
  bool operator==(const ExeIdentity&) const = default;
};
ExeIdentity exe_identity_of(const struct stat& st);

// The calling process: its user and process ids, the process pinned by a pidfd (so a later look
// can tell it is gone, and a recycled pid is never taken for it), and its running executable,
// opened once so every later check reads the very file the process ran when it was identified.
struct PeerIdentity {
  uid_t uid = 0;
  pid_t pid = 0;
  UniqueFd process;
  UniqueFd exe;
  ExeIdentity exe_identity;
  std::string exe_path;  // for messages and to find the detached signature
};

// Reads the peer of a connected Unix socket; the error is the refusal reason.
std::expected<PeerIdentity, std::string> identify(int connection);

// Nothing when the policy admits the peer, else the reason it is refused.
std::optional<std::string> check(const PeerPolicy& policy, const PeerIdentity& peer, uid_t own_uid);

// Under the signed-app policy, what makes an admitted executable count for the request on
// `connection`: the pinned process still runs, still runs the executable it was identified with,
// and holds the connection itself (not only a child it handed the connection to). Checked before
// and again after the request is read. Nothing when all holds, else the reason.
std::optional<std::string> confirm(const PeerPolicy& policy, const PeerIdentity& peer, int connection);

}  // namespace tovelo_helper::peer
