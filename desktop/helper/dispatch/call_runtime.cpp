// The helper's use of the catalog runtime: its call checks and its script runner, which starts
// exactly the bytes whose hash it checked.

#include "helper/dispatch/call_runtime.hpp"

#include "common/runtime/call_checks.hpp"
#include "common/runtime/script_runner.hpp"
#include "common/runtime/undo_prep.hpp"

namespace tovelo_helper::dispatch {

namespace catalog = tovelo_common::catalog;
namespace catalog_loader = tovelo_common::catalog_loader;
namespace runtime = tovelo_common::runtime;

namespace {

// Copies both fields as they come, since refusal_from_error in dispatch answers differently when
// the code is absent.
CheckFailure failure(const runtime::CallError& e) { return CheckFailure{e.code, e.message}; }

// Forwards the calls to the shared runtime, the three checks with the platform fixed to Macos, and
// turns their errors into CheckFailure. It has no fields, so one instance can serve many
// connection threads; the compiled schemas come in through `checker`.
class CatalogRuntime final : public CallRuntime {
 public:
  std::expected<const catalog::CatalogFunction*, CheckFailure> find_callable(
      const catalog_loader::LoadedCatalog& loaded, std::string_view id) override {
    auto f = runtime::find_callable(loaded.catalog.functions, catalog::Platform::Macos, id);
    if (!f) return std::unexpected(failure(f.error()));
    // A plain pointer without ownership: callers keep `loaded` alive for as long as they use it.
    return *f;
  }

  std::expected<void, CheckFailure> check_params(const catalog_loader::LoadedCatalog& loaded,
                                                 runtime::ParamChecker& checker,
                                                 const catalog::CatalogFunction& function,
                                                 const nlohmann::json& params) override {
    auto ok = runtime::check_restored_params(loaded.catalog.version, catalog::Platform::Macos, function, checker, params);
    if (!ok) return std::unexpected(failure(ok.error()));
    // Success carries no value, because the caller goes on with the very params it passed in,
    // unlike after check_undo.
    return {};
  }

  std::expected<UndoRun, CheckFailure> check_undo(const catalog_loader::LoadedCatalog& loaded,
                                                  runtime::ParamChecker& checker, std::string_view id,
                                                  const nlohmann::json& params, const nlohmann::json& undo) override {
    auto u = runtime::check_restored_undo(loaded.catalog, catalog::Platform::Macos, checker, id, params, undo);
    if (!u) return std::unexpected(failure(u.error()));
    // An undo has to run with these returned values, not with the request's own.
    return UndoRun{std::move(u->params), std::move(u->undo_data)};
  }

  runtime::FunctionOutcome run_script(const catalog_loader::LoadedCatalog::ScriptRef& script,
                                      const nlohmann::json& params, const std::optional<UndoRun>& undo,
                                      std::uint32_t timeout_sec, std::chrono::steady_clock::time_point start) override {
    // The runner takes only the undo's data from `undo`; the undo's params must already be in
    // `params`, as dispatch_request passes them. Without an undo `data` stays empty.
    std::optional<nlohmann::json> data;
    if (undo) data = undo->data;
    return runtime::run_script(script, params, data, std::chrono::seconds(timeout_sec), start);
  }
};

}  // namespace

std::shared_ptr<CallRuntime> catalog_runtime() { return std::make_shared<CatalogRuntime>(); }

}  // namespace tovelo_helper::dispatch
