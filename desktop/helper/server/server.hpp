#pragma once
// The helper process: command line, socket, accept loop, and the stop for a newer executable.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "helper/connection/connection.hpp"
#include "helper/dispatch/dispatch.hpp"
#include "helper/peer/peer.hpp"

namespace tovelo_helper::server {

inline constexpr std::string_view name_and_version = "tovelo-helper 0.4.4";
// Connections handled at once; further ones wait in the listen queue until one ends.
inline constexpr unsigned max_connections = 32;
// Connections one user may hold at once; further ones are refused as helper_busy.
inline constexpr unsigned max_connections_per_user = 8;

struct Arguments {
  enum class Kind { Run, Version, Unknown } kind = Kind::Run;
  std::optional<std::string> socket;
  std::string unknown;
};
Arguments parse_arguments(std::span<const std::string> args);

// --socket, else TOVELO_HELPER_SOCKET when set (also empty), else the default path.
std::string choose_socket_path(const std::optional<std::string>& from_command_line, const char* env_value);

using peer::ExeIdentity;
std::optional<ExeIdentity> exe_identity(const std::string& path);

// Creates the folder when missing, checks that nobody but root (or the helper's own user) can
// change it, removes a stale socket, binds, listens and opens the socket to every local user.
std::expected<UniqueFd, std::string> listen_on(const std::string& path);

struct Config {
  std::string socket_path;
  peer::PeerPolicy policy;
  std::string catalog_key_set;
  connection::ReadLimits limits;
};

// The whole life of the process after the command line; returns the exit status.
int run_helper(const Config& config);

// main: the command line and environment, then run_helper with the built-in values.
int helper_main(int argc, char** argv, const std::string& team_id, const std::string& team_key_set,
                const std::string& catalog_key_set);

}  // namespace tovelo_helper::server
