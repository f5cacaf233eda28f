#pragma once
// The busiest apps: running processes grouped into apps, named by their bundle identifiers,
// summed, sorted and cut to the largest few; and the watch's view of them.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/core/runtime/runtime.hpp"
#include "app/functions/probe/probe.hpp"

namespace functions::apps {

struct ProcessRow {
  std::string command;  // the executable path; may hold blanks
  std::int64_t pid = 0;
  double cpu = 0;  // percent
  std::uint64_t rss_kib = 0;
  bool operator==(const ProcessRow&) const = default;
};

struct Listed {
  std::string bundle_id;
  std::optional<std::string> bundle_path;
  bool operator==(const Listed&) const = default;
};

// Lookups from one app listing; a later entry for the same key replaces an earlier one.
struct BundleIds {
  std::unordered_map<std::int64_t, Listed> by_pid;
  std::map<std::string, std::string> by_path;
  std::map<std::string, std::string> by_name;
  std::optional<std::string> get(const std::optional<std::string>& bundle_path, const std::string& name) const;
};

// pid to the power column of top.
using EnergyMap = std::unordered_map<std::int64_t, double>;

// What a process counts as: its app's group name and kind ("app", "background" or "system"),
// the bundle its executable lies in, and whether it is the app's main process.
struct Classification {
  std::string name;
  std::string kind;
  std::optional<std::string> bundle_path;
  bool main_process = true;
  bool operator==(const Classification&) const = default;
};
using Classifier = std::function<Classification(const ProcessRow&)>;

// The Mac's rules, from the executable path alone.
Classification classify(std::string_view command);
Classification classify_row(const ProcessRow& row);

std::vector<ProcessRow> parse_ps(std::string_view text);
BundleIds parse_lsappinfo(std::string_view text);
EnergyMap parse_top_power(std::string_view text);
std::optional<std::string> front_app_id(std::string_view lsappinfo_text);

// An identifier made from a name the lookups do not know ("1Password 7" → "1Password-7").
std::string app_id_from_name(std::string_view name);

// {"apps": [...], "total_cpu_percent": n}. `sort_by` "memory" or "energy" changes the order;
// anything else sorts by CPU. `limit` apps at most.
nlohmann::json top_apps(const std::vector<ProcessRow>& rows, const EnergyMap* energy, const BundleIds& bundles,
                        std::string_view sort_by, std::size_t limit, const Classifier& classifier = classify_row);

// One look at the running processes, as the system's tools give it.
struct Snapshot {
  std::vector<ProcessRow> rows;
  std::optional<EnergyMap> energy;
  BundleIds bundles;
  std::optional<std::string> front_app_id;
  Classifier classifier = classify_row;
};

class Source {
 public:
  virtual ~Source() = default;
  // The processes, the energy map only when `energy`, the app lookups. For the watch (`watch`):
  // no energy, and the front app; when there are no processes nothing more is read.
  virtual Snapshot snapshot(bool energy, bool watch) const = 0;
};

// ps, top and lsappinfo through the probe.
class MacSource final : public Source {
 public:
  explicit MacSource(const probe::Prober& prober) : prober_(prober) {}
  Snapshot snapshot(bool energy, bool watch) const override;

 private:
  const probe::Prober& prober_;
};

// /proc: each process's executable, CPU time, resident memory, owner and control group; apps
// launched by the desktop are recognised by their application scope and named from their
// desktop entry; the front app from the X window that has the focus (xdotool) where there is one.
class LinuxSource final : public Source {
 public:
  explicit LinuxSource(const probe::Prober& prober, std::string root = "/");
  Snapshot snapshot(bool energy, bool watch) const override;

 private:
  const probe::Prober& prober_;
  std::string root_;
};

std::shared_ptr<const Source> this_system();

// The application id of a desktop application scope or service (the last part of a control
// group path such as app-gnome-org.gnome.Terminal-1234.scope), or nothing.
std::optional<std::string> scope_app_id(std::string_view cgroup_path);

struct WatchLook {
  nlohmann::json listing;
  std::optional<std::string> front_app_id;
};

// The watch's listing: sorted by CPU, five apps, no energy; nothing without processes.
std::optional<WatchLook> watch_look(const Source& source);
std::optional<WatchLook> watch_look();

class TopApps final : public core::runtime::Builtin {
 public:
  explicit TopApps(std::shared_ptr<const Source> source = this_system()) : source_(std::move(source)) {}
  // {"sort_by": "cpu" | "memory" | "energy", "limit": 0..10}; never an error.
  core::runtime::BuiltinResult run(const nlohmann::json& params) const override;

 private:
  std::shared_ptr<const Source> source_;
};

}  // namespace functions::apps
