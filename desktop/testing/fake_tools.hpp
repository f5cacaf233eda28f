#pragma once
// A fake of the privacy filter's system tools: canned tool outputs, files and environment
// variables, with a record of every tool run.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/core/redact/facts.hpp"

namespace tovelo_testing {

class FakeTools final : public core::redact::Tools {
 public:
  struct Run {
    std::string command;  // the path and arguments joined with blanks
    core::redact::EnvPairs env;
    std::chrono::milliseconds limit;
    bool probe;
  };

  // Output of a tool run, keyed by the path and arguments joined with blanks.
  std::map<std::string, std::string> outputs;
  std::map<std::string, std::string> files;
  std::map<std::string, std::string> environment;
  std::vector<Run> runs;

  std::optional<std::string> command_text(const std::string& path, const std::vector<std::string>& args,
                                          std::chrono::milliseconds limit) override {
    return answer(path, args, {}, limit, false);
  }
  std::optional<std::string> probe_with(const std::string& path, const std::vector<std::string>& args,
                                        const core::redact::EnvPairs& env, std::chrono::milliseconds limit) override {
    return answer(path, args, env, limit, true);
  }
  std::optional<std::string> read_file(const std::string& path) override { return find(files, path); }
  std::optional<std::string> env(const std::string& name) override { return find(environment, name); }

 private:
  static std::optional<std::string> find(const std::map<std::string, std::string>& m, const std::string& key) {
    const auto it = m.find(key);
    if (it == m.end()) return std::nullopt;
    return it->second;
  }
  std::optional<std::string> answer(const std::string& path, const std::vector<std::string>& args,
                                    const core::redact::EnvPairs& env, std::chrono::milliseconds limit, bool probe) {
    std::string command = path;
    for (const std::string& a : args) command += " " + a;
    runs.push_back({command, env, limit, probe});
    return find(outputs, command);
  }
};

}  // namespace tovelo_testing
