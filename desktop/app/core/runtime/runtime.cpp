/*
 * Runs catalog functions and their undos. run() and run_undo() settle which function is meant, and
 * dispatch() sends it to the admin helper, to a builtin registered under its id, or to a script
 * for the platform. Failures found on the way come back as error outcomes with a code and a
 * message. Builtins have to be registered before the call, or the function is reported as not
 * implemented.
 */
#include "app/core/runtime/runtime.hpp"

#include <chrono>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "app/core/words/words.hpp"
#include "common/runtime/script_runner.hpp"

namespace core::runtime {

namespace catalog = tovelo_common::catalog;
namespace rt = tovelo_common::runtime;

namespace {

const catalog::CatalogFunction* function_of(const tovelo_common::catalog_loader::LoadedCatalog& loaded,
                                            const catalog::CatalogFunction* prepared, std::string_view id) {
  // The function fixed when the call was prepared wins; the catalog is searched by id only without
  // one.
  return prepared != nullptr ? prepared : loaded.catalog.function(id);
}

}  // namespace

// This base version refuses whatever data it gets, and dispatch() passes the code and message on
// as an error outcome.
BuiltinResult Builtin::undo(const nlohmann::json& /*undo_data*/) const {
  return std::unexpected(BuiltinError{"no_undo", std::string(core::words::now()[core::words::CANNOT_BE_UNDONE])});
}

Runtime::Runtime(catalog::Platform platform, core::helper_client::HelperClient helper)
    : platform_(platform), helper_(std::move(helper)), checker_(std::make_unique<rt::ParamChecker>()) {}

Runtime Runtime::new_(catalog::Platform platform) { return Runtime(platform, core::helper_client::HelperClient()); }

Runtime Runtime::new_(catalog::Platform platform, core::helper_client::HelperClient helper) {
  return Runtime(platform, std::move(helper));
}

void Runtime::register_(std::string_view function_id, std::unique_ptr<Builtin> builtin) {
  // Registering an id again replaces and destroys the earlier builtin.
  auto it = builtins_.find(function_id);
  if (it != builtins_.end()) {
    it->second = std::move(builtin);
  } else {
    builtins_.emplace(std::string(function_id), std::move(builtin));
  }
}

bool Runtime::is_registered(std::string_view function_id) const { return builtins_.contains(function_id); }

FunctionOutcome Runtime::run(const tovelo_common::catalog_loader::LoadedCatalog& loaded,
                             const rt::PreparedCall& call) const {
  const catalog::CatalogFunction* f = function_of(loaded, call.function, call.function_id);
  if (f == nullptr) {
    return FunctionOutcome::error("unknown_function", fmt::format("{} is not in the catalog.", call.function_id));
  }
  return dispatch(loaded, *f, call.params, std::nullopt);
}

FunctionOutcome Runtime::run_undo(const tovelo_common::catalog_loader::LoadedCatalog& loaded,
                                  const rt::PreparedUndo& undo) const {
  // A prepared undo always names its function; an empty one is refused rather than guessed at.
  if (undo.function == nullptr) return FunctionOutcome::error("unknown_function", "The undo names no function.");
  return dispatch(loaded, *undo.function, undo.params, undo.undo_data);
}

FunctionOutcome Runtime::dispatch(const tovelo_common::catalog_loader::LoadedCatalog& loaded,
                                  const catalog::CatalogFunction& function, const nlohmann::json& params,
                                  const std::optional<nlohmann::json>& undo_data) const {
  // The helper clips and times its own runs.
  if (function.needs_admin_on(platform_)) return helper_.run(loaded, function.id, params, undo_data);

  // Taken before the lookup, so the reported time covers all the work done here, and run_script()
  // gets the same starting point.
  const auto start = std::chrono::steady_clock::now();
  const catalog::Impl* impl = function.impl_for(platform_);
  if (impl == nullptr) return FunctionOutcome::error("wrong_platform", "This function does not run on this platform.");

  if (std::holds_alternative<catalog::ImplBuiltin>(*impl)) {
    auto it = builtins_.find(function.id);
    if (it == builtins_.end()) {
      return FunctionOutcome::error("not_implemented", fmt::format("{} is not built into this version yet.", function.id));
    }
    // The presence of undo data alone decides between undo and run, and an undo gets only that
    // data, not the params.
    BuiltinResult r = undo_data ? it->second->undo(*undo_data) : it->second->run(params);
    if (!r) return FunctionOutcome::error(std::move(r.error().code), std::move(r.error().message));
    // Checked before clipping, so that an array, a bare value or an object that cannot be stored
    // ends as an error rather than a result.
    if (!r->is_object() || !rt::storable(*r)) {
      return FunctionOutcome::error("bad_result", "The function did not return a JSON object.");
    }
    return FunctionOutcome{FunctionOutcome::Ok{rt::clip(std::move(*r)), rt::elapsed(start)}};
  }

  // An implementation that is not a builtin is taken to be a script, which runs under the
  // function's own time limit in seconds.
  auto script = loaded.script(function.id, platform_);
  if (!script) return FunctionOutcome::error("not_implemented", "No script for this platform.");
  return rt::run_script(*script, params, undo_data, std::chrono::seconds(function.timeout_sec), start);
}

}  // namespace core::runtime
