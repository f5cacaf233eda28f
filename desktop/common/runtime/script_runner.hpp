#pragma once
// Runs a catalog script through /bin/zsh and turns its output and exit status into an outcome.
//
// The script file is read once and its SHA-256 checked against the catalog's; the shell then
// runs exactly those bytes from a sealed in-memory file (passed as /dev/fd/3), so a file swapped
// after the check cannot change what runs. The environment is cleared and carries the call:
//   PATH=/usr/bin:/bin:/usr/sbin:/sbin, LANG=C, TVL_PARAMS_JSON, HOME (when this process has one),
//   TVL_UNDO=1 and TVL_UNDO_DATA (undo runs only), TVL_PARAM_<NAME> per parameter.
// The script leads its own process group; when it ends or its time limit passes the whole group
// is killed. Standard output is kept up to 32,768 bytes and standard error up to 4,096; the rest
// is drained and discarded, so a talkative script is never stalled into a time-out.

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/catalog_loader/catalog_loader.hpp"
#include "common/runtime/outcome.hpp"

namespace tovelo_common::runtime {

inline constexpr std::size_t kScriptStdoutCap = 32768;
inline constexpr std::size_t kScriptStderrCap = 4096;
inline constexpr const char* kScriptShell = "/bin/zsh";
// The descriptor number under which the script reaches the shell.
inline constexpr int kScriptFd = 3;

// The script's environment, in the order it is set (a later name replaces an earlier one).
std::vector<std::pair<std::string, std::string>> script_environment(const nlohmann::json& params,
                                                                    const std::optional<nlohmann::json>& undo_data);

// Ok, Error (spawn_failed, bad_result, script_failed or the script's own code) or Timeout.
// `start` is the caller's monotonic reading taken when the run began; duration_ms counts from it.
// Blocks until the script has ended or been killed.
FunctionOutcome run_script(const catalog_loader::LoadedCatalog::ScriptRef& script, const nlohmann::json& params,
                           const std::optional<nlohmann::json>& undo_data, std::chrono::nanoseconds time_limit,
                           std::chrono::steady_clock::time_point start);

}  // namespace tovelo_common::runtime
