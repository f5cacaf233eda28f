#include <cstdlib>

#include "app/core/redact/facts.hpp"
#include "app/functions/probe/probe.hpp"
#include "common/fs/files.hpp"
#include "common/process/process.hpp"
#include "common/text/utf8.hpp"

namespace core::redact {

namespace {

// Enough for any listing the finders read; what comes after is dropped by the runner.
constexpr std::size_t command_output_cap = 4 << 20;

class SystemTools final : public Tools {
 public:
  std::optional<std::string> command_text(const std::string& path, const std::vector<std::string>& args,
                                          std::chrono::milliseconds limit) override {
    tovelo_common::process::Options options;
    options.program = path;
    options.args = args;
    options.inherit_env = true;
    options.stdout_cap = command_output_cap;
    // Standard error is of no use to the finders; it goes to the null device.
    options.capture_stderr = false;
    options.time_limit = limit;
    return tovelo_common::process::success_text(options);
  }
  std::optional<std::string> probe_with(const std::string& path, const std::vector<std::string>& args,
                                        const EnvPairs& env, std::chrono::milliseconds limit) override {
    return functions::probe::probe_with(path, args, env, limit);
  }
  std::optional<std::string> read_file(const std::string& path) override {
    auto bytes = tovelo_common::fs::read_file(path);
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
  }
  std::optional<std::string> env(const std::string& name) override {
    const char* v = std::getenv(name.c_str());
    if (!v) return std::nullopt;
    return std::string(v);
  }
};

}  // namespace

Tools& system_tools() {
  static SystemTools tools;
  return tools;
}

}  // namespace core::redact
