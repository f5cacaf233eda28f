/*
 * Ties the catalog, the function runtime, the privacy filter and the local database together
 * behind one object. Core::open builds it from the database file; detect_facts and load_catalog
 * then supply what the filter hides and which functions exist, and until a catalog is loaded runs
 * and undos are refused. A call is prepared against the catalog, run, filtered and then recorded,
 * with undo data saved for actions that allow it, and undo_change later plays that data back. Scan
 * results and the watcher's state live in the settings table, where changes to the watcher's state
 * are read, altered and written back under watch_mutex_.
 */
#include "app/core/app_core/core.hpp"

#include "app/core/scan/last_scan.hpp"

#include <algorithm>
#include <cstdlib>
#include <system_error>
#include <variant>

#include <fmt/format.h>

#include "app/core/auth/http_transport.hpp"
#include "app/core/auth/make_auth.hpp"
#include "app/core/catalog_updates/missing_builtins.hpp"
#include "app/core/redact/text_util.hpp"
#include "app/core/settings/settings.hpp"
#include "app/core/words/words.hpp"
#include "common/build_config.hpp"
#include "common/log/log.hpp"
#include "common/runtime/undo_prep.hpp"

namespace core {

namespace fs = std::filesystem;
namespace cl = tovelo_common::catalog_loader;
namespace catalog = tovelo_common::catalog;
namespace rt = tovelo_common::runtime;

namespace {

constexpr catalog::Platform kPlatform = catalog::Platform::Macos;

// Looked up on first use and kept, so logging is not touched during static initialisation.
std::shared_ptr<spdlog::logger> logger() {
  static const auto l = tovelo_common::log::get(log_target);
  return l;
}

// The text is looked up at the time of the call, while the code is a fixed string callers can
// test.
FunctionOutcome word_error(std::string code, words::Entry text) {
  return FunctionOutcome::error(std::move(code), std::string(words::now()[text]));
}

// The alias store as the call checks ask it: only Wi-Fi and printer tokens stand in parameters.
class StoreAliasMap final : public rt::AliasMap {
 public:
  explicit StoreAliasMap(const redact::Aliases& aliases) : aliases_(aliases) {}
  // Any kind other than Wifi is looked up as a printer, so a third alias kind would need its own
  // branch here. An unknown token comes back as an empty optional, apart from a store failure,
  // which is the error.
  std::expected<std::optional<std::string>, std::string> real_value(rt::AliasKind kind,
                                                                    std::string_view token) override {
    const redact::Kind k = kind == rt::AliasKind::Wifi ? redact::Kind::Wifi : redact::Kind::Printer;
    auto r = aliases_.real_value_of(k, token);
    if (!r) return std::unexpected(std::move(r.error().text));
    return std::move(*r);
  }

 private:
  const redact::Aliases& aliases_;
};

// Rebuilds a plain call from the prepared one, so that the record gets the parameters as prepared
// and not the tokens they came in as.
rt::Call call_of(const rt::PreparedCall& p) {
  return rt::Call{p.call_id, p.function_id, p.problem_id, p.params};
}

// A variable set to the empty string counts as unset.
std::optional<std::string> env_value(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

}  // namespace

// XDG_DATA_HOME=/data gives /data/app.tovelo.desktop. With XDG_DATA_HOME=data, which is relative,
// and HOME=/home/u the answer is /home/u/.local/share/app.tovelo.desktop. With neither usable
// there is no folder and the caller has to cope.
std::optional<fs::path> data_dir() {
  // Only an absolute XDG_DATA_HOME counts; a relative one is to be ignored.
  if (auto xdg = env_value("XDG_DATA_HOME"); xdg && fs::path(*xdg).is_absolute()) {
    return fs::path(*xdg) / "app.tovelo.desktop";
  }
  if (auto home = env_value("HOME")) return fs::path(*home) / ".local" / "share" / "app.tovelo.desktop";
  return std::nullopt;
}

cl::CatalogSource builtin_catalog_source(const std::optional<fs::path>& resources) {
  if (resources) {
    std::error_code ec;
    const fs::path dir = *resources / "catalog";
    // The error_code overload turns a failed lookup into false instead of an exception, so an
    // unreadable resources folder falls back to the source catalog as a missing one does.
    if (fs::is_regular_file(dir / "catalog.json", ec)) return cl::CatalogSource::single(dir);
  }
  return cl::CatalogSource::single(fs::path(tovelo_common::build_config::source_catalog_dir));
}

// aliases_ is built from the member db_, not from the parameter, which has been moved from by
// then. The member db_ therefore has to be initialised first.
Core::Core(db::Db db, std::string service_base, std::shared_ptr<auth::Auth> auth, runtime::Runtime runtime)
    : db_(std::move(db)),
      aliases_(db_),
      service_base_(std::move(service_base)),
      auth_(std::move(auth)),
      runtime_(std::move(runtime)),
      catalog_state_{cl::CatalogState::NotLoaded{}} {}

db::Result<std::unique_ptr<Core>> Core::open(const fs::path& db_file) { return open(db_file, Options{}); }

db::Result<std::unique_ptr<Core>> Core::open(const fs::path& db_file, Options options) {
  auto db = db::Db::open(db_file, options.clock);
  if (!db) return std::unexpected(db.error());
  // An absent, unreadable or unreachable setting gives the built-in address.
  const std::optional<std::string> server_url = settings::server_url(*db);
  std::string base = auth::service_base(server_url);
  // A sign-in or helper given in the options replaces the standard one; otherwise both are made
  // here, the sign-in from the same server setting as the base address.
  auto sign_in = options.auth ? std::move(options.auth) : auth::make_auth(server_url);
  runtime::Runtime registry = options.helper ? runtime::Runtime::new_(kPlatform, std::move(*options.helper))
                                             : runtime::Runtime::new_(kPlatform);
  // The settings were read through db above, so it can be moved only now.
  return std::unique_ptr<Core>(new Core(std::move(*db), std::move(base), std::move(sign_in), std::move(registry)));
}

// Fills what redactor() hands to the filter, so it belongs before the first run; a redactor made
// earlier knows only the default facts. The overload below does the same from given sources.
void Core::detect_facts() {
  facts_ = redact::DeviceFacts::detect();
  details_ = auth::DeviceDetails::detect();
  know_saved_wifi(redact::saved_wifi_networks());
  know_printers(redact::printers_on_this_mac());
}

void Core::detect_facts(redact::FactSources& facts, auth::DeviceSources& details) {
  facts_ = redact::DeviceFacts::detect(facts);
  details_ = auth::DeviceDetails::detect(details);
  know_saved_wifi(redact::saved_wifi_networks(facts));
  know_printers(redact::printers_on_this_mac(facts));
}

// A failure is only logged, and startup goes on with the names already known. The log lines give a
// count and leave the network names out.
void Core::know_saved_wifi(const std::vector<std::string>& names) const {
  auto added = aliases_.know_wifi(names);
  if (!added) {
    logger()->warn("the saved Wi-Fi networks could not be added: {}", added.error().text());
  } else if (*added != 0) {
    logger()->info("{} saved Wi-Fi network(s) added to the privacy filter", *added);
  }
}

void Core::know_printers(const std::vector<redact::Printer>& printers) const {
  auto added = aliases_.know_printers(printers);
  if (!added) {
    logger()->warn("the printers could not be added: {}", added.error().text());
  } else if (*added != 0) {
    logger()->info("{} printer(s) added to the privacy filter", *added);
  }
}

void Core::load_catalog(const cl::CatalogSource& builtin, const std::optional<fs::path>& updates) {
  load_catalog(builtin, updates, tovelo_common::build_config::catalog_keyset);
}

// Replaces the catalog as a whole. If no source is accepted the previous catalog is dropped too,
// and run_function answers no_catalog until a later load succeeds. The acceptance check asks the
// runtime which builtin ids are registered, so it depends on runtime_ being set up already.
void Core::load_catalog(const cl::CatalogSource& builtin, const std::optional<fs::path>& updates,
                        std::string_view key_set) {
  const runtime::Runtime& registry = runtime_;
  const cl::AcceptCheck accept =
      catalog_updates::builtin_acceptance(kPlatform, [&registry](std::string_view id) { return registry.is_registered(id); });
  auto best = cl::load_best(builtin, updates, kPlatform, key_set, accept);
  if (!best) {
    catalog_.reset();
    catalog_state_ = cl::CatalogState{cl::CatalogState::Rejected{best.error().text()}};
    return;
  }
  // The state is taken before the next line moves the loaded catalog away.
  catalog_state_ = best->loaded.state(best->source);
  catalog_ = std::move(best->loaded);
}

redact::Redactor Core::redactor() const { return redact::Redactor(aliases_, facts_); }

// Prepares, runs, filters and, if asked, records one call. Refusals and failures come back as
// outcomes in the result, not as a separate error. Recording comes last so that the activity row
// and the undo data hold the filtered result, while the parameters beside them are the real ones.
RunResult Core::run_function(const rt::Call& call, bool record) const {
  if (!catalog_) return RunResult{word_error("no_catalog", words::NO_CATALOG), {}};
  const redact::Redactor filter = redactor();
  StoreAliasMap alias_map(aliases_);

  auto prepared = rt::prepare_call(catalog_->catalog, runtime_.platform(), runtime_.checker(), call, alias_map);
  // The record holds the real parameter values; a refused call is recorded as it came.
  const rt::Call recorded_call = prepared ? call_of(*prepared) : call;
  // A call refused by prepare_call becomes an ordinary error outcome, so its message passes
  // through the filter below and its row is recorded like that of a failed run.
  FunctionOutcome outcome =
      prepared ? runtime_.run(*catalog_, *prepared)
               : FunctionOutcome::error(std::move(prepared.error().code), std::move(prepared.error().message));

  if (auto* ok = std::get_if<FunctionOutcome::Ok>(&outcome.value)) {
    if (auto r = filter.redact_result(call.function_id, ok->result); !r) {
      // The unfiltered result goes nowhere; the run itself still leaves its activity row.
      outcome = FunctionOutcome::error("redaction_failed", r.error().text());
      Recorded rec;
      if (record) rec = record_outcome(catalog_->catalog.functions, recorded_call, outcome);
      return RunResult{std::move(outcome), rec};
    }
  } else if (auto* err = std::get_if<FunctionOutcome::Error>(&outcome.value)) {
    auto text = filter.redact_text(err->message);
    // If the filter itself fails, the message is replaced by a bare "error" so that unfiltered
    // text does not get out; the code is kept.
    err->message = text ? std::move(*text) : std::string("error");
  }

  Recorded rec;
  if (record) rec = record_outcome(catalog_->catalog.functions, recorded_call, outcome);
  return RunResult{std::move(outcome), rec};
}

// Writes the activity row for an outcome and, for a successful action that can be undone, the undo
// record. Storage failures are logged and leave the matching id in the result empty, because the
// function has already run and its outcome must still reach the caller.
Recorded Core::record_outcome(const std::vector<catalog::CatalogFunction>& functions, const rt::Call& call,
                              const FunctionOutcome& outcome) const {
  const catalog::CatalogFunction* function = nullptr;
  for (const auto& f : functions) {
    if (f.id == call.function_id) {
      function = &f;
      break;
    }
  }
  // A function id that is not in the catalog has no title or kind to record, so no row is written.
  if (function == nullptr) return {};

  activity::NewActivity row;
  row.problem_id = call.problem_id;
  row.kind = function->kind == catalog::FunctionKind::Action ? activity::ActivityKind::Action
                                                             : activity::ActivityKind::Check;
  row.function = function->id;
  row.title = function->in_words_of(kPlatform).title;

  Recorded rec;
  std::visit(
      [&](const auto& o) {
        using T = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<T, FunctionOutcome::Ok>) {
          row.status = "ok";
          row.detail = o.result;
        } else if constexpr (std::is_same_v<T, FunctionOutcome::Error>) {
          row.status = "error";
          row.detail = tovelo_common::json::Value{{"code", o.code}, {"message", o.message}};
        } else if constexpr (std::is_same_v<T, FunctionOutcome::Denied>) {
          row.status = "denied";
        } else {
          // Reached by any outcome that is not Ok, Error or Denied, so a new alternative would be
          // recorded as a timeout unless it gets a branch.
          row.status = "timeout";
        }
      },
      outcome.value);

  const auto* ok = std::get_if<FunctionOutcome::Ok>(&outcome.value);
  // Checks leave nothing to undo, and a failed, denied or timed-out action gets no undo record.
  if (ok != nullptr && function->kind == catalog::FunctionKind::Action && function->undo &&
      function->undo->strategy != catalog::UndoStrategy::None) {
    const std::int64_t span = function->undo->strategy == catalog::UndoStrategy::HoldingFolder
                                  ? holding_folder_undo_ms
                                  : other_undo_ms;
    // Counted from now, after the run: the holding folder strategy has its own span and the other
    // strategies share one.
    const std::int64_t expires_at = db_.now_ms() + span;
    const tovelo_common::json::Value data{{"params", call.params}, {"result", ok->result}};
    auto saved = undo::UndoStore(db_).save(call.problem_id, function->id, function->undo->strategy, data, expires_at);
    if (saved) {
      rec.undo_id = *saved;
    } else {
      logger()->warn("could not save undo data: {}", saved.error().text());
    }
  }
  // The undo record is saved before the row so that the row can name it; this link is what
  // undo_change later uses to find the row. If the save failed the row is still written, without
  // an undo id.
  row.undo_id = rec.undo_id;

  auto id = activity::ActivityLog(db_).record(row);
  if (id) {
    rec.activity_id = *id;
  } else {
    logger()->warn("could not record activity: {}", id.error().text());
  }
  return rec;
}

// Only checks pass, so an action cannot run without leaving a row. A missing catalog also gives
// not_a_check here, not no_catalog.
FunctionOutcome Core::run_check_unrecorded(const rt::Call& call) const {
  if (catalog_) {
    const catalog::CatalogFunction* f = catalog_->catalog.function(call.function_id);
    if (f != nullptr && f->kind == catalog::FunctionKind::Check) return run_function(call, false).outcome;
  }
  return FunctionOutcome::error("not_a_check", fmt::format("{} is not a check", call.function_id));
}

std::expected<scan::LastScan, FunctionOutcome> Core::run_scan(bool record) const {
  // A clock before 1970 is clamped, so -5 ms gives the id "scan_0".
  const rt::Call call{"scan_" + std::to_string(db_.clock()->wall_ms() > 0 ? db_.clock()->wall_ms() : 0),
                      "system.health_scan", std::nullopt, nlohmann::json::object()};
  FunctionOutcome outcome = record ? run_function(call, true).outcome : run_check_unrecorded(call);
  auto* ok = std::get_if<FunctionOutcome::Ok>(&outcome.value);
  if (ok == nullptr) return std::unexpected(std::move(outcome));
  // The time the scan finished, not the one in its call id.
  scan::LastScan last{std::max<std::int64_t>(db_.clock()->wall_ms(), 0), std::move(ok->result)};
  // A scan that cannot be kept is still returned; last_scan then goes on giving the older one.
  if (auto stored = settings::set_raw(db_, settings::key_last_scan, scan::to_json(last)); !stored) {
    logger()->warn("could not keep the scan result: {}", stored.error().text());
  }
  return last;
}

std::optional<scan::LastScan> Core::last_scan() const { return scan::last_scan(db_); }

// A missing setting and a failed read both give an empty state, so callers have no error to
// handle.
watch::WatchState Core::read_watch_state() const {
  const auto raw = settings::get_raw(db_, settings::key_watch);
  if (!raw || !*raw) return {};
  return watch::state_from_json(**raw);
}

std::expected<void, std::string> Core::write_watch_state(const watch::WatchState& state) const {
  if (auto r = settings::set_raw(db_, settings::key_watch, watch::to_json(state)); !r) {
    return std::unexpected(r.error().text());
  }
  return {};
}

// The lock covers the whole read, change and write; without it two callers could start from the
// same state and the later write would lose the earlier one. The state is written even when look
// reports no change, while a status is given only when it does.
std::optional<watch::WatchStatus> Core::watch_look(const std::vector<watch::SeenApp>& apps,
                                                   const std::optional<std::string>& front_app_id,
                                                   std::int64_t now) const {
  std::lock_guard lock(watch_mutex_);
  watch::WatchState state = read_watch_state();
  const bool changed = watch::look(state, apps, front_app_id, now);
  if (auto w = write_watch_state(state); !w) logger()->warn("could not keep what the watcher saw: {}", w.error());
  if (!changed) return std::nullopt;
  return watch::status_of(read_watch_state(), settings::watch_on(db_), now);
}

// Takes no lock because it only reads, so the methods that change the state can call it once they
// are done.
watch::WatchStatus Core::watch_status(std::int64_t now) const {
  return watch::status_of(read_watch_state(), settings::watch_on(db_), now);
}

std::expected<watch::WatchStatus, std::string> Core::set_watch_on(bool on) const {
  if (auto r = settings::set_flag(db_, settings::key_watch_on, on); !r) return std::unexpected(r.error().text());
  if (!on) {
    // Turning the watcher off also drops the busy entry, so it is not still there when the watcher
    // is turned on again. Turning it on leaves the state alone.
    std::lock_guard lock(watch_mutex_);
    watch::WatchState state = read_watch_state();
    state.busy.reset();
    if (auto w = write_watch_state(state); !w) return std::unexpected(w.error());
  }
  return watch_status(db_.clock()->wall_ms());
}

// Hides one card until now plus that card's own period. The lock ends with the inner block, before
// the status is read back.
std::expected<watch::WatchStatus, std::string> Core::watch_put_off(std::string_view card, std::int64_t now) const {
  if (!watch::is_card(card)) return std::unexpected(fmt::format("unknown card {}", card));
  {
    std::lock_guard lock(watch_mutex_);
    watch::WatchState state = read_watch_state();
    // Entries that have run out are dropped on the way. At now = 1000 one that ends at 1000 goes
    // and one that ends at 1001 stays.
    std::erase_if(state.put_off, [&](const auto& e) { return e.second <= now; });
    state.put_off[std::string(card)] = now + watch::put_off_period(card);
    if (auto w = write_watch_state(state); !w) return std::unexpected(w.error());
  }
  return watch_status(now);
}

// Only answers which card is due and stores nothing. The caller has to follow a shown notification
// with watch_notified, or the stored time stays as it was.
std::optional<std::string> Core::watch_notification_due(const scan::LastScan& scan, std::int64_t now) const {
  if (!settings::watch_on(db_)) return std::nullopt;
  return watch::notification_due(read_watch_state(), scan, now);
}

void Core::watch_notified(std::string_view card, std::int64_t now) const {
  std::lock_guard lock(watch_mutex_);
  watch::WatchState state = read_watch_state();
  state.notified[std::string(card)] = now;
  if (auto w = write_watch_state(state); !w) {
    logger()->warn("could not keep when the watcher last told the user: {}", w.error());
  }
}

// Claims an undo record; false means another call holds it. Each true must be matched by one
// end_undo, or the record stays blocked for the life of this object.
bool Core::begin_undo(std::int64_t id) const {
  std::lock_guard lock(undoing_mutex_);
  return undoing_.insert(id).second;
}

void Core::end_undo(std::int64_t id) const {
  std::lock_guard lock(undoing_mutex_);
  undoing_.erase(id);
}

// Claims the record, checks that it can still be undone, runs the undo and marks it done, in that
// order. A refused or failed undo returns before the marking, so the record can be tried again.
FunctionOutcome Core::undo_change(std::int64_t undo_id) const {
  if (!catalog_) return word_error("no_catalog", words::NO_CATALOG);
  const undo::UndoStore store(db_);
  auto record = store.get(undo_id);
  if (!record) return FunctionOutcome::error("db_error", record.error().text());
  // The outer result is the database's answer and the inner optional says whether such a record
  // exists.
  if (!*record) return word_error("unknown_undo", words::NOTHING_TO_UNDO);

  // Nothing else holds a lock from the check to the mark, so a second undo of the same record
  // while the first runs would run the undo twice.
  if (!begin_undo(undo_id)) return word_error("undo_unavailable", words::NO_LONGER_UNDOABLE);
  // Set up only after the claim succeeded, since otherwise a rejected second call would release
  // the claim of the first. From here every return gives the claim back.
  struct Release {
    const Core* core;
    std::int64_t id;
    ~Release() { core->end_undo(id); }
  } release{this, undo_id};

  // Asked after the claim, not before: an undo that finished between reading the record and
  // claiming it is seen here as already done.
  auto available = store.available(undo_id);
  if (!available) return FunctionOutcome::error("db_error", available.error().text());
  if (!*available) return word_error("undo_unavailable", words::NO_LONGER_UNDOABLE);

  const undo::UndoRecord& rec = **record;
  StoreAliasMap alias_map(aliases_);
  auto prepared =
      rt::prepare_undo(catalog_->catalog, runtime_.platform(), runtime_.checker(), rec.function, rec.data, alias_map);
  if (!prepared) return FunctionOutcome::error(std::move(prepared.error().code), std::move(prepared.error().message));

  FunctionOutcome outcome = runtime_.run_undo(*catalog_, *prepared);
  if (!std::holds_alternative<FunctionOutcome::Ok>(outcome.value)) return outcome;

  // The change is already undone at this point, so a failed mark is logged and the outcome stays
  // Ok.
  if (auto marked = store.mark_undone(undo_id); !marked) {
    logger()->warn("could not mark undo {} as done: {}", undo_id, marked.error().text());
  }
  const activity::ActivityLog log(db_);
  const catalog::CatalogFunction* f = catalog_->catalog.function(rec.function);
  // The id stands in for the title when the catalog does not hold the function.
  const std::string name = f != nullptr ? f->in_words_of(kPlatform).title : rec.function;
  // This row gets no undo_id, so the marking by undo id below changes the original rows and leaves
  // this one at "ok". A title "Empty Trash" gives "Undid: empty trash".
  activity::NewActivity row;
  row.problem_id = rec.problem_id;
  row.kind = activity::ActivityKind::Undo;
  row.function = rec.function;
  row.title = "Undid: " + redact::text::unicode_lower(name);
  row.status = "ok";
  (void)log.record(row);
  // Every row of this change, however old.
  (void)log.mark_undone_by_undo_id(undo_id);
  return outcome;
}

// Works on the database alone; the catalog and the device facts held in memory stay as they are.
db::Result<void> Core::clear_local_data() { return db::clear_local_data(db_); }

}  // namespace core
