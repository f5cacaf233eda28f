/*
 * Keeps one process-wide registry of named loggers that all write to a single distributing sink,
 * so an output added later also reaches loggers handed out earlier. `get` creates loggers on
 * demand, `init_stderr` replaces the filter and adds standard error, and a `Capture` adds a sink
 * that stores lines in memory. A logger carries its own level, so a change of filter or of the
 * number of live captures has to be pushed to the existing loggers. The registry mutex guards the
 * map, the filter and the capture count.
 */
#include "common/log/log.hpp"

#include <map>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/sinks/stdout_sinks.h>

namespace tovelo_common::log {

// Shared by a `Capture` and its sink, so the sink can still store a line if it outlives the
// `Capture`.
struct Capture::State {
  mutable std::mutex mu;
  std::vector<Line> lines;
};

namespace {

class CaptureSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit CaptureSink(std::shared_ptr<Capture::State> s) : state_(std::move(s)) {}
  // Identity only: the address tells one capture's sink from another's when it is removed.
  const void* owner() const { return state_.get(); }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    // The base class already serialises writers; this second lock is against `lines` and
    // `contains`, which read from outside the sink. Name and payload are copied because the
    // message only views them for the duration of the call.
    std::lock_guard lock(state_->mu);
    state_->lines.push_back(Line{std::string(msg.logger_name.data(), msg.logger_name.size()), msg.level,
                                 std::string(msg.payload.data(), msg.payload.size())});
  }
  void flush_() override {}

 private:
  std::shared_ptr<Capture::State> state_;
};

struct Registry {
  std::mutex mu;
  std::shared_ptr<spdlog::sinks::dist_sink_mt> sink = std::make_shared<spdlog::sinks::dist_sink_mt>();
  // `std::less<>` lets `get` look up a string_view without building a string.
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
  std::string filter{default_filter};
  int captures = 0;
};

Registry& registry() {
  static Registry* r = new Registry();  // never destroyed: loggers may be used during exit
  return *r;
}

spdlog::level::level_enum parse_level(std::string_view s, bool& ok) {
  ok = true;
  if (s == "trace") return spdlog::level::trace;
  if (s == "debug") return spdlog::level::debug;
  if (s == "info") return spdlog::level::info;
  if (s == "warn" || s == "warning") return spdlog::level::warn;
  if (s == "error") return spdlog::level::err;
  if (s == "off") return spdlog::level::off;
  ok = false;
  return spdlog::level::warn;
}

// Example with the default filter and target "tovelo_common::catalog_loader": "warn" sets the
// fallback, "tovelo_desktop_lib" does not match, "tovelo_common" matches and gives info. With no
// matching item and no bare level the result is err.
spdlog::level::level_enum level_in(std::string_view filter, std::string_view target) {
  spdlog::level::level_enum result = spdlog::level::err;
  std::size_t best = 0;
  bool have_default = false;
  while (!filter.empty()) {
    auto comma = filter.find(',');
    std::string_view item = filter.substr(0, comma);
    filter = comma == std::string_view::npos ? std::string_view{} : filter.substr(comma + 1);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
    if (item.empty()) continue;
    auto eq = item.find('=');
    bool ok = false;
    if (eq == std::string_view::npos) {
      auto l = parse_level(item, ok);
      if (ok) {
        // A bare level never overrides a target that has matched, wherever it stands in the
        // filter. Among bare levels the last one wins.
        if (best == 0) result = l;
        have_default = true;
        continue;
      }
      // A bare target means everything from it.
      eq = item.size();
    }
    std::string_view t = item.substr(0, eq);
    auto l = eq < item.size() ? parse_level(item.substr(eq + 1), ok) : spdlog::level::trace;
    if (eq < item.size() && !ok) continue;
    // The "::" test keeps "tovelo_common" from matching a target such as "tovelo_commons".
    bool matches = target == t || (target.size() > t.size() && target.substr(0, t.size()) == t &&
                                   target.substr(t.size(), 2) == "::");
    // The comparison is strict, so of two items for the same target the first one holds.
    if (matches && t.size() + 1 > best) {
      best = t.size() + 1;
      result = l;
    }
  }
  (void)have_default;
  return result;
}

}  // namespace

spdlog::level::level_enum level_for(std::string_view target) {
  auto& r = registry();
  std::lock_guard lock(r.mu);
  return level_in(r.filter, target);
}

std::shared_ptr<spdlog::logger> get(std::string_view target) {
  auto& r = registry();
  std::lock_guard lock(r.mu);
  auto it = r.loggers.find(target);
  if (it != r.loggers.end()) return it->second;
  auto logger = std::make_shared<spdlog::logger>(std::string(target), r.sink);
  // While a capture lives, new loggers start at trace too; otherwise it would miss their lower
  // levels.
  logger->set_level(r.captures > 0 ? spdlog::level::trace : level_in(r.filter, target));
  r.loggers.emplace(std::string(target), logger);
  return logger;
}

void init_stderr(std::string_view filter, bool colour) {
  auto& r = registry();
  std::lock_guard lock(r.mu);
  r.filter = std::string(filter);
  std::shared_ptr<spdlog::sinks::sink> err;
  if (colour) {
    err = std::make_shared<spdlog::sinks::stderr_color_sink_mt>(spdlog::color_mode::always);
  } else {
    err = std::make_shared<spdlog::sinks::stderr_sink_mt>();
  }
  err->set_formatter(std::make_unique<spdlog::pattern_formatter>("%Y-%m-%dT%H:%M:%S.%eZ %l %n: %v", spdlog::pattern_time_type::utc));
  r.sink->add_sink(err);
  for (auto& [name, logger] : r.loggers) {
    logger->set_level(r.captures > 0 ? spdlog::level::trace : level_in(r.filter, name));
  }
}

Capture::Capture() : state_(std::make_shared<State>()) {
  auto& r = registry();
  std::lock_guard lock(r.mu);
  ++r.captures;
  r.sink->add_sink(std::make_shared<CaptureSink>(state_));
  for (auto& [name, logger] : r.loggers) logger->set_level(spdlog::level::trace);
}

// Takes out only this capture's sink. Levels return to the filter when the last capture goes;
// until then they stay at trace for the others.
Capture::~Capture() {
  auto& r = registry();
  std::lock_guard lock(r.mu);
  --r.captures;
  // Remove the capture sink that holds our state.
  auto sinks = r.sink->sinks();
  std::vector<std::shared_ptr<spdlog::sinks::sink>> keep;
  r.sink->set_sinks({});
  for (auto& s : sinks) {
    auto c = std::dynamic_pointer_cast<CaptureSink>(s);
    if (!c || c->owner() != state_.get()) keep.push_back(s);
  }
  r.sink->set_sinks(std::move(keep));
  for (auto& [name, logger] : r.loggers) {
    logger->set_level(r.captures > 0 ? spdlog::level::trace : level_in(r.filter, name));
  }
}

std::vector<Line> Capture::lines() const {
  std::lock_guard lock(state_->mu);
  return state_->lines;
}

// Matches the whole text exactly, not a part of it.
bool Capture::contains(spdlog::level::level_enum level, std::string_view target, std::string_view text) const {
  std::lock_guard lock(state_->mu);
  for (const auto& l : state_->lines) {
    if (l.level == level && l.target == target && l.text == text) return true;
  }
  return false;
}

}  // namespace tovelo_common::log
