#pragma once
// A fake of the built-in functions' command probe: canned outputs keyed by the program and its
// arguments joined with blanks, and a record of every run in order.

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/functions/probe/probe.hpp"

namespace tovelo_testing {

class FakeProber final : public functions::probe::Prober {
 public:
  struct Run {
    std::string command;
    std::chrono::nanoseconds limit;
    bool until_limit;  // probe_for
  };

  // A missing key answers as a tool that is not there: nothing (probe_with) or "" (probe_for).
  std::map<std::string, std::string> outputs;

  std::optional<std::string> probe_with(const std::string& program, const std::vector<std::string>& args,
                                        const functions::probe::EnvPairs& /*env*/,
                                        std::chrono::nanoseconds limit) const override {
    return answer(program, args, limit, false);
  }
  std::string probe_for(const std::string& program, const std::vector<std::string>& args,
                        std::chrono::nanoseconds limit) const override {
    return answer(program, args, limit, true).value_or("");
  }

  std::vector<Run> runs() const {
    std::lock_guard lock(mutex_);
    return runs_;
  }
  std::vector<std::string> commands() const {
    std::vector<std::string> out;
    for (const Run& r : runs()) out.push_back(r.command);
    return out;
  }

 private:
  std::optional<std::string> answer(const std::string& program, const std::vector<std::string>& args,
                                    std::chrono::nanoseconds limit, bool until_limit) const {
    std::string command = program;
    for (const std::string& a : args) command += " " + a;
    std::lock_guard lock(mutex_);
    runs_.push_back({command, limit, until_limit});
    const auto it = outputs.find(command);
    if (it == outputs.end()) return std::nullopt;
    return it->second;
  }
  mutable std::mutex mutex_;
  mutable std::vector<Run> runs_;
};

}  // namespace tovelo_testing
