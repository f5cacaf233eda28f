#include <algorithm>
#include "common/runtime/script_runner.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "common/crypto/crypto.hpp"
#include "common/fs/files.hpp"
#include "common/fs/unique_fd.hpp"
#include "common/json/reader.hpp"
#include "common/json/writer.hpp"
#include "common/process/process.hpp"
#include "common/text/utf8.hpp"

namespace tovelo_common::runtime {

namespace {

constexpr std::size_t kMessageChars = 300;

FunctionOutcome spawn_failed(std::string_view why) {
  return FunctionOutcome::error("spawn_failed", fmt::format("could not start the script: {}", why));
}

// The checked script bytes in a sealed in-memory file: nobody, the script included, can change
// them any more.
std::expected<int, std::string> sealed_copy(std::string_view bytes) {
  int fd = ::memfd_create("tovelo-script", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return std::unexpected(fs::system_text(errno));
  fs::UniqueFd owned(fd);
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(fs::system_text(errno));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
    return std::unexpected(fs::system_text(errno));
  }
  return owned.release();
}

// The script's code and message for a run that did not end with status 0.
FunctionOutcome script_error(const std::optional<nlohmann::json>& value, const process::Result& r) {
  std::string code = "script_failed";
  if (value && value->is_object()) {
    auto it = value->find("error");
    if (it != value->end() && it->is_string()) code = it->get<std::string>();
  }
  std::string err = text::lossy_utf8(r.err);
  std::string_view rest = err;
  while (!rest.empty()) {
    auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (!text::trim_white_space(line).empty()) {
      return FunctionOutcome::error(std::move(code), std::string(text::first_chars(line, kMessageChars)));
    }
  }
  int status = r.end == process::Result::End::Exited ? r.exit_code : -1;
  return FunctionOutcome::error(std::move(code), fmt::format("The script exited with status {}.", status));
}

}  // namespace

std::vector<std::pair<std::string, std::string>> script_environment(const nlohmann::json& params,
                                                                    const std::optional<nlohmann::json>& undo_data) {
  std::vector<std::pair<std::string, std::string>> env;
  env.emplace_back("PATH", "/usr/bin:/bin:/usr/sbin:/sbin");
  env.emplace_back("LANG", "C");
  env.emplace_back("TVL_PARAMS_JSON", params.is_object() ? json::to_compact(params) : "{}");
  if (const char* home = std::getenv("HOME")) env.emplace_back("HOME", home);
  if (undo_data) {
    env.emplace_back("TVL_UNDO", "1");
    env.emplace_back("TVL_UNDO_DATA", json::to_compact(*undo_data));
  }
  if (params.is_object()) {
    // nlohmann keeps object members in ascending byte order of their keys.
    for (const auto& [key, value] : params.items()) {
      std::string name = "TVL_PARAM_" + key;
      for (std::size_t i = 10; i < name.size(); ++i) {
        if (name[i] >= 'a' && name[i] <= 'z') name[i] = static_cast<char>(name[i] - 'a' + 'A');
      }
      env.emplace_back(std::move(name), value.is_string() ? value.get<std::string>() : json::to_compact(value));
    }
  }
  return env;
}

FunctionOutcome run_script(const catalog_loader::LoadedCatalog::ScriptRef& script, const nlohmann::json& params,
                           const std::optional<nlohmann::json>& undo_data, std::chrono::nanoseconds time_limit,
                           std::chrono::steady_clock::time_point start) {
  // The time limit covers reading the script as well as running it.
  const auto read_started = std::chrono::steady_clock::now();
  const auto deadline = time_limit < std::chrono::steady_clock::time_point::max() - read_started
                            ? read_started + time_limit
                            : std::chrono::steady_clock::time_point::max();
  // Read once, check, and run those very bytes.
  fs::ReadRules rules;
  rules.max_bytes = catalog_loader::max_script_bytes;
  rules.deadline = deadline;
  auto bytes = fs::read_file(script.path, rules);
  if (!bytes) {
    switch (bytes.error().kind) {
      case fs::FileError::Kind::TimedOut: return FunctionOutcome{FunctionOutcome::Timeout{}};
      case fs::FileError::Kind::Missing: return spawn_failed(fs::system_text(ENOENT));
      case fs::FileError::Kind::Read: break;
    }
    return spawn_failed(bytes.error().system_error);
  }
  if (crypto::sha256_hex(*bytes) != script.sha256) return spawn_failed("the script does not match its catalog hash");
  auto sealed = sealed_copy(*bytes);
  if (!sealed) return spawn_failed(sealed.error());
  fs::UniqueFd script_fd(*sealed);

  process::Options o;
  o.program = kScriptShell;
  o.env = script_environment(params, undo_data);
  // Even with -f, zsh exports a LOGNAME of its own, and a HOME from the user database when it was
  // given none. The script must see exactly its environment, so a one-line command drops those
  // and then reads the script in the same shell (same $0, exit status and messages).
  const bool home_given = std::ranges::any_of(o.env, [](const auto& kv) { return kv.first == "HOME"; });
  o.args = {"-f", "-c", fmt::format("unset LOGNAME{}; . /dev/fd/{}", home_given ? "" : " HOME", kScriptFd)};
  o.stdout_cap = kScriptStdoutCap;
  o.stderr_cap = kScriptStderrCap;
  o.time_limit = std::max(std::chrono::nanoseconds::zero(),
                          std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - std::chrono::steady_clock::now()));
  o.pass_fd = process::Options::PassFd{script_fd.get(), kScriptFd};

  auto r = process::run(o);
  if (!r) {
    const char* what = r.error().kind == process::Error::Kind::Spawn ? "could not start the script: {}"
                                                                     : "could not wait for the script: {}";
    return FunctionOutcome::error("spawn_failed", fmt::format(fmt::runtime(what), r.error().message));
  }
  if (r->end == process::Result::End::TimedOut) return FunctionOutcome{FunctionOutcome::Timeout{}};

  std::string out = text::lossy_utf8(r->out);
  std::optional<nlohmann::json> value;
  if (auto parsed = json::read_value(text::trim_white_space(out))) value = std::move(*parsed);

  if (r->success()) {
    // Too deep to be stored and read back counts as no usable object.
    if (!value || !value->is_object() || !storable(*value)) {
      return FunctionOutcome::error("bad_result", "The script did not return a JSON object.");
    }
    return FunctionOutcome{FunctionOutcome::Ok{clip(std::move(*value)), elapsed(start)}};
  }
  return script_error(value, *r);
}

}  // namespace tovelo_common::runtime
