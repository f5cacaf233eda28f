#include <cstdlib>

#include "app/core/redact/facts.hpp"
#include "common/fs/files.hpp"

namespace core::redact {

namespace {

class SystemTools final : public Tools {
 public:
  std::optional<std::string> command_text(const std::string&, const std::vector<std::string>&,
                                          std::chrono::milliseconds) override {
    return std::nullopt;
  }
  std::optional<std::string> probe_with(const std::string&, const std::vector<std::string>&, const EnvPairs&,
                                        std::chrono::milliseconds) override {
    return std::nullopt;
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
