// The helper's use of the catalog runtime: its call checks (with one schema cache for the life of
// the process) and its script runner, which starts exactly the bytes whose hash it checked.
//
// Where a part of the runtime is not yet in the tree, an interim form with the same codes and texts
// stands in: the lookup rules with an object check of the parameters and the undo section, and a
// runner that starts /bin/zsh -f under a cleared environment in its own process group with a
// deadline, from a sealed in-memory copy of the bytes whose hash it has just checked.

#include "helper/dispatch/call_runtime.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "common/crypto/crypto.hpp"
#include "common/fs/files.hpp"
#include "common/json/reader.hpp"
#include "common/json/writer.hpp"
#include "helper/peer/unique_fd.hpp"

#if __has_include("common/runtime/call_checks.hpp") && __has_include("common/runtime/undo_prep.hpp")
#define TOVELO_HELPER_RUNTIME_CHECKS 1
#include "common/runtime/call_checks.hpp"
#include "common/runtime/undo_prep.hpp"
#endif
#if __has_include("common/runtime/script_runner.hpp")
#define TOVELO_HELPER_RUNTIME_RUNNER 1
#include "common/runtime/script_runner.hpp"
#endif

namespace tovelo_helper::dispatch {

namespace catalog = tovelo_common::catalog;
namespace catalog_loader = tovelo_common::catalog_loader;
using tovelo_common::runtime::FunctionOutcome;

namespace {

[[maybe_unused]] FunctionOutcome error(std::string code, std::string message) {
  return FunctionOutcome{FunctionOutcome::Error{std::move(code), std::move(message)}};
}

[[maybe_unused]] std::string trim_ws(std::string_view s) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return std::string(s);
}

[[maybe_unused]] std::vector<std::string> script_environment(const nlohmann::json& params, const std::optional<UndoRun>& undo) {
  std::vector<std::pair<std::string, std::string>> vars;
  auto set = [&](std::string name, std::string value) {
    for (auto& v : vars) {
      if (v.first == name) {
        v.second = std::move(value);
        return;
      }
    }
    vars.emplace_back(std::move(name), std::move(value));
  };
  set("PATH", "/usr/bin:/bin:/usr/sbin:/sbin");
  set("LANG", "C");
  set("TVL_PARAMS_JSON", tovelo_common::json::to_compact(params.is_object() ? params : nlohmann::json::object()));
  if (const char* home = std::getenv("HOME")) set("HOME", home);
  if (undo) {
    set("TVL_UNDO", "1");
    set("TVL_UNDO_DATA", tovelo_common::json::to_compact(undo->data));
  }
  if (params.is_object()) {
    for (const auto& [key, value] : params.items()) {
      std::string name = "TVL_PARAM_";
      for (char c : key) name.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
      set(std::move(name), value.is_string() ? value.get<std::string>() : tovelo_common::json::to_compact(value));
    }
  }
  std::vector<std::string> env;
  for (auto& [k, v] : vars) env.push_back(k + "=" + v);
  return env;
}

class CatalogRuntime final : public CallRuntime {
 public:
#ifdef TOVELO_HELPER_RUNTIME_CHECKS
  std::expected<const catalog::CatalogFunction*, CheckFailure> find_callable(
      const catalog_loader::LoadedCatalog& loaded, std::string_view id) override {
    auto f = tovelo_common::runtime::find_callable(loaded.catalog.functions, catalog::Platform::Macos, id);
    if (!f) return std::unexpected(failure(f.error()));
    return *f;
  }

  std::expected<void, CheckFailure> check_params(const catalog_loader::LoadedCatalog& loaded,
                                                 const catalog::CatalogFunction& function,
                                                 const nlohmann::json& params) override {
    auto ok = tovelo_common::runtime::check_restored_params(loaded.catalog.version, catalog::Platform::Macos, function,
                                                            checker_, params);
    if (!ok) return std::unexpected(failure(ok.error()));
    return {};
  }

  std::expected<UndoRun, CheckFailure> check_undo(const catalog_loader::LoadedCatalog& loaded, std::string_view id,
                                                  const nlohmann::json& params, const nlohmann::json& undo) override {
    auto u = tovelo_common::runtime::check_restored_undo(loaded.catalog, catalog::Platform::Macos, checker_, id, params,
                                                         undo);
    if (!u) return std::unexpected(failure(u.error()));
    return UndoRun{std::move(u->params), std::move(u->undo_data)};
  }
#else
  std::expected<const catalog::CatalogFunction*, CheckFailure> find_callable(
      const catalog_loader::LoadedCatalog& loaded, std::string_view id) override {
    const catalog::CatalogFunction* f = loaded.catalog.function(id);
    if (!f) return std::unexpected(CheckFailure{"unknown_function", fmt::format("{} is not in the catalog.", id)});
    bool on_platform = false;
    for (auto p : f->platforms) on_platform = on_platform || p == catalog::Platform::Macos;
    if (!on_platform) {
      return std::unexpected(CheckFailure{"wrong_platform", "This function does not run on this platform."});
    }
    if (f->kind == catalog::FunctionKind::Ui) {
      return std::unexpected(CheckFailure{"ui_function", "UI functions are shown by the app, not run."});
    }
    return f;
  }

  std::expected<void, CheckFailure> check_params(const catalog_loader::LoadedCatalog&, const catalog::CatalogFunction&,
                                                 const nlohmann::json& params) override {
    if (!params.is_object()) return std::unexpected(CheckFailure{"bad_params", "The parameters must be a JSON object."});
    return {};
  }

  std::expected<UndoRun, CheckFailure> check_undo(const catalog_loader::LoadedCatalog& loaded, std::string_view id,
                                                  const nlohmann::json& params, const nlohmann::json& undo) override {
    auto f = find_callable(loaded, id);
    if (!f) return std::unexpected(f.error());
    if (!(*f)->undo || (*f)->undo->strategy == catalog::UndoStrategy::None) {
      return std::unexpected(CheckFailure{"no_undo", "This change cannot be undone."});
    }
    if (!undo.is_object()) {
      return std::unexpected(
          CheckFailure{"bad_undo_data", "Tovelo can't undo this change, so nothing was changed."});
    }
    return UndoRun{params, undo};
  }

#endif

#ifdef TOVELO_HELPER_RUNTIME_RUNNER
  FunctionOutcome run_script(const catalog_loader::LoadedCatalog::ScriptRef& script, const nlohmann::json& params,
                             const std::optional<UndoRun>& undo, std::uint32_t timeout_sec,
                             std::chrono::steady_clock::time_point start) override {
    std::optional<nlohmann::json> data;
    if (undo) data = undo->data;
    return tovelo_common::runtime::run_script(script, params, data, std::chrono::seconds(timeout_sec), start);
  }
#else
  FunctionOutcome run_script(const catalog_loader::LoadedCatalog::ScriptRef& script, const nlohmann::json& params,
                             const std::optional<UndoRun>& undo, std::uint32_t timeout_sec,
                             std::chrono::steady_clock::time_point start) override {
    // Seal the checked bytes in memory so a file swapped after the check cannot change what runs.
    auto bytes = tovelo_common::fs::read_file(script.path);
    if (!bytes || tovelo_common::crypto::sha256_hex(*bytes) != script.sha256) {
      return error("spawn_failed", "could not start the script: the script changed after it was checked");
    }
    UniqueFd mem(::memfd_create("tovelo-script", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!mem) return error("spawn_failed", fmt::format("could not start the script: {}", std::strerror(errno)));
    std::string_view rest = *bytes;
    while (!rest.empty()) {
      ssize_t n = ::write(mem.get(), rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return error("spawn_failed", fmt::format("could not start the script: {}", std::strerror(errno)));
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    ::fcntl(mem.get(), F_ADD_SEALS, F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE);
    ::lseek(mem.get(), 0, SEEK_SET);

    int out_pipe[2], err_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) return error("spawn_failed", fmt::format("could not start the script: {}", std::strerror(errno)));
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
      ::close(out_pipe[0]);
      ::close(out_pipe[1]);
      return error("spawn_failed", fmt::format("could not start the script: {}", std::strerror(errno)));
    }
    UniqueFd out_r(out_pipe[0]), out_w(out_pipe[1]), err_r(err_pipe[0]), err_w(err_pipe[1]);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, out_w.get(), 1);
    posix_spawn_file_actions_adddup2(&fa, err_w.get(), 2);
    posix_spawn_file_actions_adddup2(&fa, mem.get(), 3);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);

    std::vector<std::string> env = script_environment(params, undo);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string zsh = "/bin/zsh", f_opt = "-f", path = "/dev/fd/3";
    char* argv[] = {zsh.data(), f_opt.data(), path.data(), nullptr};
    pid_t pid = 0;
    int rc = ::posix_spawn(&pid, zsh.c_str(), &fa, &attr, argv, envp.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    out_w.reset();
    err_w.reset();
    if (rc != 0) return error("spawn_failed", fmt::format("could not start the script: {}", std::strerror(rc)));

    std::string out, err;
    std::thread reader([&out, &err, o = std::move(out_r), e = std::move(err_r)]() mutable {
      auto drain = [](int fd, std::string& into, std::size_t cap) {
        char buf[4096];
        while (into.size() < cap) {
          ssize_t n = ::read(fd, buf, std::min(sizeof buf, cap - into.size()));
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) return;
          into.append(buf, static_cast<std::size_t>(n));
        }
      };
      drain(o.get(), out, 32768);
      drain(e.get(), err, 4096);
    });

    const auto deadline = start + std::chrono::seconds(timeout_sec);
    int status = 0;
    for (;;) {
      pid_t w = ::waitpid(pid, &status, WNOHANG);
      if (w == pid) break;
      if (w < 0 && errno != EINTR) {
        reader.detach();
        return error("spawn_failed", fmt::format("could not wait for the script: {}", std::strerror(errno)));
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        reader.detach();
        return FunctionOutcome{FunctionOutcome::Timeout{}};
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    reader.join();

    auto value = tovelo_common::json::read_value(trim_ws(out));
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
      if (!value || !value->is_object()) return error("bad_result", "The script did not return a JSON object.");
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
      return FunctionOutcome{FunctionOutcome::Ok{std::move(*value), static_cast<std::uint64_t>(std::max<long long>(0, ms.count()))}};
    }
    std::string code = "script_failed";
    if (value && value->is_object() && value->contains("error") && (*value)["error"].is_string()) {
      code = (*value)["error"].get<std::string>();
    }
    std::string message;
    std::string_view e = err;
    while (!e.empty()) {
      auto nl = e.find('\n');
      std::string_view line = e.substr(0, nl);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (!trim_ws(line).empty()) {
        message = std::string(line.substr(0, 300));
        break;
      }
      if (nl == std::string_view::npos) break;
      e.remove_prefix(nl + 1);
    }
    if (message.empty()) {
      message = fmt::format("The script exited with status {}.", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    }
    return error(std::move(code), std::move(message));
  }
#endif

 private:
#ifdef TOVELO_HELPER_RUNTIME_CHECKS
  static CheckFailure failure(const tovelo_common::runtime::CallError& e) { return CheckFailure{e.code, e.message}; }
  tovelo_common::runtime::ParamChecker checker_;
#endif
};

}  // namespace

std::shared_ptr<CallRuntime> catalog_runtime() { return std::make_shared<CatalogRuntime>(); }

}  // namespace tovelo_helper::dispatch
