// systemd: the helper is the system unit "tovelo-helper.service", installed with the app. Its
// state is read and changed with systemctl; where systemd is not running there is no service
// manager to talk to.

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/core/helper_install/helper_install.hpp"
#include "common/process/process.hpp"
#include "common/text/utf8.hpp"

namespace core::helper_install {

namespace {

// The -1 stands for a run that did not end by exiting, so it can never pass for the success code
// 0.
struct Run {
  int status = -1;
  std::string out, err;
};

// Empty when neither path is executable, which available() takes as having no service manager.
std::string systemctl_path() {
  for (const char* p : {"/usr/bin/systemctl", "/bin/systemctl"}) {
    if (::access(p, X_OK) == 0) return p;
  }
  return {};
}

std::expected<Run, std::string> run_systemctl(const std::vector<std::string>& args) {
  tovelo_common::process::Options o;
  o.program = systemctl_path();
  o.args = args;
  o.inherit_env = true;
  // Asks systemctl for untranslated messages, since change() hands its error output on as the
  // failure text.
  o.env = {{"LANG", "C"}};
  o.time_limit = std::chrono::seconds(60);
  auto r = tovelo_common::process::run(o);
  if (!r) return std::unexpected(fmt::format("cannot run systemctl: {}", r.error().message));
  Run out;
  // An exit code means something only after a normal exit; any other end becomes -1, which
  // change() reports as a failure.
  out.status = r->end == tovelo_common::process::Result::End::Exited ? r->exit_code : -1;
  out.out = std::move(r->out);
  out.err = std::move(r->err);
  return out;
}

class SystemdService final : public DaemonService {
 public:
  bool available() override {
    struct stat st{};
    // The directory /run/systemd/system exists only when systemd is the running init, so an
    // installed systemctl alone is not enough.
    return !systemctl_path().empty() && ::stat("/run/systemd/system", &st) == 0 && S_ISDIR(st.st_mode);
  }

  std::int64_t status() override {
    auto r = run_systemctl({"show", std::string(daemon_unit_name), "--property=LoadState,UnitFileState"});
    // A systemctl that could not be run reads as not registered.
    if (!r) return 0;
    return status_from_systemctl_show(r->out);
  }

  std::expected<void, std::string> register_() override { return change("enable"); }
  std::expected<void, std::string> unregister() override { return change("disable"); }

 private:
  static std::expected<void, std::string> change(const char* verb) {
    // With --now, enable also starts the unit and disable also stops it, so restart() replaces the
    // running helper and not just its boot setting.
    auto r = run_systemctl({verb, "--now", std::string(daemon_unit_name)});
    if (!r) return std::unexpected(r.error());
    if (r->status == 0) return {};
    std::string text(tovelo_common::text::trim_white_space(tovelo_common::text::lossy_utf8(r->err)));
    if (text.empty()) text = fmt::format("systemctl {} failed with status {}", verb, r->status);
    return std::unexpected(text);
  }
};

}  // namespace

// Reads the two properties in whatever order they come and skips other lines. "LoadState=loaded"
// with "UnitFileState=disabled" matches none of the cases and gives 0; "UnitFileState=enabled"
// gives 1.
std::int64_t status_from_systemctl_show(std::string_view output) {
  std::string_view load, file;
  while (!output.empty()) {
    auto nl = output.find('\n');
    // Without a newline, nl is npos and substr takes all that is left, so an unterminated last
    // line is still read.
    std::string_view line = output.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.starts_with("LoadState=")) load = line.substr(10);
    if (line.starts_with("UnitFileState=")) file = line.substr(14);
    if (nl == std::string_view::npos) break;
    output.remove_prefix(nl + 1);
  }
  if (load == "not-found") return 3;
  if (file == "enabled" || file == "enabled-runtime" || file == "static") return 1;
  // Masked by an administrator: it runs only once someone allows it again.
  if (load == "masked" || file == "masked") return 2;
  return 0;
}

std::unique_ptr<DaemonService> platform_service() { return std::make_unique<SystemdService>(); }

}  // namespace core::helper_install
