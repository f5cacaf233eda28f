#pragma once
// Running the system's command-line tools for the built-in functions. A probe never fails: it
// yields the tool's standard output or nothing, and blocks its caller until the tool has ended or
// been killed at its time limit.
//
// The tool is started directly (never through a shell) with this process's environment plus
// LANG=C and SOFTWARE=1, then the caller's pairs; standard input and standard error are the null
// device.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/process/process.hpp"

namespace functions::probe {

using EnvPairs = std::vector<std::pair<std::string, std::string>>;

inline constexpr std::size_t kProbeCap = 524288;   // probe_with
inline constexpr std::size_t kProbeForCap = 65536; // probe_for

// The output, untrimmed, when the tool exited by itself within the limit with status 0 and printed
// something other than white space; nothing otherwise (also when no file is at `program`).
// Reading stops after 524,288 bytes and the pipe is closed, so a tool that prints more usually
// fails on its next write; the text is decoded as UTF-8 with invalid sequences replaced.
std::optional<std::string> probe_with(const std::string& program, const std::vector<std::string>& args,
                                      const EnvPairs& env, std::chrono::nanoseconds time_limit);

// For tools that never end by themselves: runs until the tool exits or the limit passes, stops it,
// and gives what it printed (at most 65,536 bytes; reading stops there), whatever its exit
// status; "" when nothing.
std::string probe_for(const std::string& program, const std::vector<std::string>& args,
                      std::chrono::nanoseconds time_limit);

// Entries of `folder` (of any kind) whose name has the extension "plist" exactly; 0 when it
// cannot be listed.
std::uint64_t count_entries(const std::filesystem::path& folder);

// The child's command for both forms: the program, its arguments, LANG and SOFTWARE.
tovelo_common::process::Options command(const std::string& program, const std::vector<std::string>& args);

// How the built-in functions reach the system's tools, so tests can answer from fixtures.
class Prober {
 public:
  virtual ~Prober() = default;
  virtual std::optional<std::string> probe_with(const std::string& program, const std::vector<std::string>& args,
                                                const EnvPairs& env, std::chrono::nanoseconds time_limit) const = 0;
  virtual std::string probe_for(const std::string& program, const std::vector<std::string>& args,
                                std::chrono::nanoseconds time_limit) const = 0;
};

// The real tools, through the functions above.
class SystemProber final : public Prober {
 public:
  std::optional<std::string> probe_with(const std::string& program, const std::vector<std::string>& args,
                                        const EnvPairs& env, std::chrono::nanoseconds time_limit) const override;
  std::string probe_for(const std::string& program, const std::vector<std::string>& args,
                        std::chrono::nanoseconds time_limit) const override;
};

const Prober& system_prober();

}  // namespace functions::probe
