#pragma once
// Logging: one named spdlog logger per log target ("tovelo_common::catalog_loader", ...), all
// writing to one shared sink, so tests can capture and assert lines.
//
// The filter has the form "warn,tovelo_common=info,tovelo_desktop_lib::core=debug": a bare level
// is the default; "target=level" sets the level of that target and of every target below it
// (a target below "a" is "a::..."). The longest matching target wins.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/spdlog.h>

namespace tovelo_common::log {

inline constexpr std::string_view default_filter = "warn,tovelo_desktop_lib=info,tovelo_common=info";

// The logger of a target; created on first use with the level the filter gives it.
std::shared_ptr<spdlog::logger> get(std::string_view target);

// Sets the filter (for every existing and future logger) and sends lines to standard error.
void init_stderr(std::string_view filter, bool colour = false);

// The level the current filter gives a target.
spdlog::level::level_enum level_for(std::string_view target);

struct Line {
  std::string target;
  spdlog::level::level_enum level;
  std::string text;
};

// Collects every line written while it lives, whatever the filter.
class Capture {
 public:
  Capture();
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  std::vector<Line> lines() const;
  bool contains(spdlog::level::level_enum level, std::string_view target, std::string_view text) const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tovelo_common::log
