#include "app/functions/probe/probe.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>

#include <system_error>

#include "common/text/utf8.hpp"

namespace functions::probe {

namespace process = tovelo_common::process;
namespace text = tovelo_common::text;

namespace {

bool exists(const std::string& program) {
  struct stat st;
  return ::stat(program.c_str(), &st) == 0;
}

}  // namespace

process::Options command(const std::string& program, const std::vector<std::string>& args) {
  process::Options o;
  o.program = program;
  o.args = args;
  o.inherit_env = true;
  o.env = {{"LANG", "C"}, {"SOFTWARE", "1"}};
  o.capture_stderr = false;
  o.stderr_cap = 0;
  // Reading ends at the cap and the pipe is closed: a tool that keeps writing fails on its next
  // write instead of running on to its time limit.
  o.stop_at_cap = true;
  return o;
}

std::optional<std::string> probe_with(const std::string& program, const std::vector<std::string>& args,
                                      const EnvPairs& env, std::chrono::nanoseconds time_limit) {
  if (!exists(program)) return std::nullopt;
  process::Options o = command(program, args);
  o.env.insert(o.env.end(), env.begin(), env.end());
  o.stdout_cap = kProbeCap;
  o.time_limit = time_limit;
  auto out = process::success_text(o);
  if (!out || text::trim_white_space(*out).empty()) return std::nullopt;
  return out;
}

std::string probe_for(const std::string& program, const std::vector<std::string>& args,
                      std::chrono::nanoseconds time_limit) {
  if (!exists(program)) return {};
  process::Options o = command(program, args);
  o.stdout_cap = kProbeForCap;
  o.time_limit = time_limit;
  auto r = process::run(o);
  // What was read before a failed wait still counts.
  if (!r) return text::lossy_utf8(r.error().out);
  return text::lossy_utf8(r->out);
}

std::uint64_t count_entries(const std::filesystem::path& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return 0;
  std::uint64_t count = 0;
  // An entry that cannot be read is skipped and the listing goes on; a folder whose reads keep
  // failing ends the count.
  for (int failures = 0; failures < 16;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (!entry) {
      if (errno == 0) break;
      ++failures;
      continue;
    }
    // A name that begins with its only "." (".plist") has no extension, and neither has "..".
    if (std::filesystem::path(entry->d_name).extension() == ".plist") ++count;
  }
  ::closedir(dir);
  return count;
}

std::optional<std::string> SystemProber::probe_with(const std::string& program, const std::vector<std::string>& args,
                                                    const EnvPairs& env, std::chrono::nanoseconds time_limit) const {
  return probe::probe_with(program, args, env, time_limit);
}

std::string SystemProber::probe_for(const std::string& program, const std::vector<std::string>& args,
                                    std::chrono::nanoseconds time_limit) const {
  return probe::probe_for(program, args, time_limit);
}

const Prober& system_prober() {
  static const SystemProber prober;
  return prober;
}

}  // namespace functions::probe
