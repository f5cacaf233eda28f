#pragma once
// The desktop app's shared state: the database and its stores, the service's base address, the
// sign-in state, the function registry, the loaded catalog and this computer's private facts.
// It runs the catalog functions, records what they did, undoes recorded changes and clears the
// local data.
//
// Life: `open` gives the start-up code the only handle; the built-in functions are registered
// into `runtime()`, `detect_facts` and `load_catalog` run; then the core is shared and every
// further call may come from any thread.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/core/activity/activity.hpp"
#include "app/core/auth/auth.hpp"
#include "app/core/auth/device.hpp"
#include "app/core/db/db.hpp"
#include "app/core/helper_client/helper_client.hpp"
#include "app/core/redact/aliases.hpp"
#include "app/core/redact/facts.hpp"
#include "app/core/redact/redactor.hpp"
#include "app/core/runtime/runtime.hpp"
#include "app/core/undo/undo.hpp"
#include "common/catalog_loader/catalog_loader.hpp"
#include "common/clock/clock.hpp"
#include "common/runtime/call_checks.hpp"
#include "common/runtime/outcome.hpp"

namespace core {

using tovelo_common::runtime::FunctionOutcome;

inline constexpr std::string_view log_target = "tovelo_desktop_lib::core";
// Undo records of a holding folder last 7 days, the others 30.
inline constexpr std::int64_t holding_folder_undo_ms = 604'800'000;
inline constexpr std::int64_t other_undo_ms = 2'592'000'000;

// What recording an outcome wrote: the activity row and the undo record, when they were saved.
struct Recorded {
  std::optional<std::int64_t> activity_id;
  std::optional<std::int64_t> undo_id;
  bool operator==(const Recorded&) const = default;
};

// One run's outcome (after the privacy filter) with what this very run recorded, so callers
// running at the same time never see each other's rows.
struct RunResult {
  FunctionOutcome outcome;
  Recorded recorded;
};

// The data folder: $XDG_DATA_HOME/app.tovelo.desktop, else ~/.local/share/app.tovelo.desktop;
// none without either variable.
std::optional<std::filesystem::path> data_dir();
inline constexpr std::string_view database_file = "tovelo.sqlite";
inline constexpr std::string_view updates_folder = "catalog-updates";

// The built-in catalog: `<resources>/catalog` when it holds a catalog.json, else the source
// tree's catalog folder fixed at build time.
tovelo_common::catalog_loader::CatalogSource builtin_catalog_source(
    const std::optional<std::filesystem::path>& resources);

class Core {
 public:
  struct Options {
    std::shared_ptr<const tovelo_common::clock::Clock> clock = tovelo_common::clock::system_clock();
    // The admin helper client; by default the one of this process (socket path as it is now).
    std::optional<core::helper_client::HelperClient> helper;
    // The sign-in state; by default the system keychain and the service's HTTPS transport.
    std::shared_ptr<auth::Auth> auth;
  };

  // Opens the database at `db_file` and creates the stores, the sign-in state and the registry.
  static db::Result<std::unique_ptr<Core>> open(const std::filesystem::path& db_file);
  static db::Result<std::unique_ptr<Core>> open(const std::filesystem::path& db_file, Options options);

  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  // ---- start-up, with the core still exclusively owned ----

  runtime::Runtime& runtime() { return runtime_; }
  // Device facts and details, then the saved Wi-Fi networks and printers for the privacy filter.
  void detect_facts();
  void detect_facts(redact::FactSources& facts, auth::DeviceSources& details);
  // The built-in catalog and newer signed ones from `updates`, verified with the built-in key set
  // (or `key_set`). A newer catalog needing an unregistered built-in function is refused.
  void load_catalog(const tovelo_common::catalog_loader::CatalogSource& builtin,
                    const std::optional<std::filesystem::path>& updates);
  void load_catalog(const tovelo_common::catalog_loader::CatalogSource& builtin,
                    const std::optional<std::filesystem::path>& updates, std::string_view key_set);

  // ---- shared use ----

  void know_saved_wifi(const std::vector<std::string>& names) const;
  void know_printers(const std::vector<redact::Printer>& printers) const;
  // A fresh privacy filter over the facts as they are now; for one operation on one thread.
  redact::Redactor redactor() const;

  // Checks, runs and filters a call; records it when asked (never without a catalog).
  RunResult run_function(const tovelo_common::runtime::Call& call, bool record) const;
  // Writes the activity row and, for a successful action with an undo section, the undo record.
  // Failures are logged.
  Recorded record_outcome(const std::vector<tovelo_common::catalog::CatalogFunction>& functions,
                          const tovelo_common::runtime::Call& call, const FunctionOutcome& outcome) const;
  // Runs a function the catalog lists as a check; records nothing.
  FunctionOutcome run_check_unrecorded(const tovelo_common::runtime::Call& call) const;
  // Undoes a recorded change. While one undo of a record runs, another of the same record
  // answers "undo_unavailable".
  FunctionOutcome undo_change(std::int64_t undo_id) const;
  // Empties activity, undo records, aliases and conversations in one transaction.
  db::Result<void> clear_local_data();

  const db::Db& db() const { return db_; }
  const redact::Aliases& aliases() const { return aliases_; }
  const std::string& service_base() const { return service_base_; }
  const std::shared_ptr<auth::Auth>& auth() const { return auth_; }
  const runtime::Runtime& runtime() const { return runtime_; }
  const std::optional<tovelo_common::catalog_loader::LoadedCatalog>& catalog() const { return catalog_; }
  const tovelo_common::catalog_loader::CatalogState& catalog_state() const { return catalog_state_; }
  const redact::DeviceFacts& device_facts() const { return facts_; }
  const std::optional<auth::DeviceDetails>& device_details() const { return details_; }

 private:
  Core(db::Db db, std::string service_base, std::shared_ptr<auth::Auth> auth, runtime::Runtime runtime);
  bool begin_undo(std::int64_t id) const;
  void end_undo(std::int64_t id) const;

  db::Db db_;
  redact::Aliases aliases_;
  std::string service_base_;
  std::shared_ptr<auth::Auth> auth_;
  runtime::Runtime runtime_;
  std::optional<tovelo_common::catalog_loader::LoadedCatalog> catalog_;
  tovelo_common::catalog_loader::CatalogState catalog_state_;
  redact::DeviceFacts facts_;
  std::optional<auth::DeviceDetails> details_;
  // Undo records whose undo is running now.
  mutable std::mutex undoing_mutex_;
  mutable std::set<std::int64_t> undoing_;
};

}  // namespace core
