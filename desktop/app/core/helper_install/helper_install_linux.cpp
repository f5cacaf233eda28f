// systemd: the helper is the system unit "tovelo-helper.service", installed with the app. Its
// state is read and changed with systemctl; where systemd is not running there is no service
// manager to talk to.

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/core/helper_install/helper_install.hpp"

#if __has_include("common/process/process.hpp")
#include <chrono>

#include "common/process/process.hpp"
#endif

extern char** environ;

namespace core::helper_install {

namespace {

struct Run {
  int status = -1;
  std::string out, err;
};

std::string systemctl_path() {
  for (const char* p : {"/usr/bin/systemctl", "/bin/systemctl"}) {
    if (::access(p, X_OK) == 0) return p;
  }
  return {};
}

std::string trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '\r')) s.pop_back();
  std::size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\n')) ++i;
  return s.substr(i);
}

#if __has_include("common/process/process.hpp")
std::expected<Run, std::string> run_systemctl(const std::vector<std::string>& args) {
  tovelo_common::process::Options o;
  o.program = systemctl_path();
  o.args = args;
  o.inherit_env = true;
  o.env = {{"LANG", "C"}};
  o.time_limit = std::chrono::seconds(60);
  auto r = tovelo_common::process::run(o);
  if (!r) return std::unexpected(fmt::format("cannot run systemctl: {}", r.error().message));
  Run out;
  out.status = r->end == tovelo_common::process::Result::End::Exited ? r->exit_code : -1;
  out.out = std::move(r->out);
  out.err = std::move(r->err);
  return out;
}
#else
std::expected<Run, std::string> run_systemctl(const std::vector<std::string>& args) {
  const std::string exe = systemctl_path();
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return std::unexpected(std::string(std::strerror(errno)));
  if (::pipe2(err, O_CLOEXEC) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    return std::unexpected(std::string(std::strerror(errno)));
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  std::vector<std::string> argv_s{exe};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  ::close(err[1]);
  Run r;
  auto drain = [](int fd, std::string& into) {
    char buf[4096];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      if (into.size() < 65536) into.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
  };
  if (rc != 0) {
    ::close(out[0]);
    ::close(err[0]);
    return std::unexpected(fmt::format("cannot start systemctl: {}", std::strerror(rc)));
  }
  // systemctl writes little; reading standard output first and then standard error is enough.
  drain(out[0], r.out);
  drain(err[0], r.err);
  int st = 0;
  while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}
#endif

class SystemdService final : public DaemonService {
 public:
  bool available() override {
    struct stat st{};
    return !systemctl_path().empty() && ::stat("/run/systemd/system", &st) == 0 && S_ISDIR(st.st_mode);
  }

  std::int64_t status() override {
    auto r = run_systemctl({"show", std::string(daemon_unit_name), "--property=LoadState,UnitFileState"});
    if (!r) return 0;
    std::string load, file;
    std::string_view rest = r->out;
    while (!rest.empty()) {
      auto nl = rest.find('\n');
      std::string_view line = rest.substr(0, nl);
      if (line.starts_with("LoadState=")) load = line.substr(10);
      if (line.starts_with("UnitFileState=")) file = line.substr(14);
      if (nl == std::string_view::npos) break;
      rest.remove_prefix(nl + 1);
    }
    if (load == "not-found") return 3;
    if (file == "enabled" || file == "enabled-runtime" || file == "static") return 1;
    // Masked by an administrator: it runs only once someone allows it again.
    if (load == "masked" || file == "masked") return 2;
    return 0;
  }

  std::expected<void, std::string> register_() override { return change("enable"); }
  std::expected<void, std::string> unregister() override { return change("disable"); }

 private:
  static std::expected<void, std::string> change(const char* verb) {
    auto r = run_systemctl({verb, "--now", std::string(daemon_unit_name)});
    if (!r) return std::unexpected(r.error());
    if (r->status == 0) return {};
    std::string text = trim(r->err);
    if (text.empty()) text = fmt::format("systemctl {} failed with status {}", verb, r->status);
    return std::unexpected(text);
  }
};

}  // namespace

std::unique_ptr<DaemonService> platform_service() { return std::make_unique<SystemdService>(); }

}  // namespace core::helper_install
