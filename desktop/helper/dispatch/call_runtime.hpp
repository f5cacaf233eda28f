#pragma once
// The catalog runtime's call checks and script runner as the helper uses them: a narrow seam so
// dispatch is written once and tested with the real runtime underneath.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/catalog/catalog.hpp"
#include "common/catalog_loader/catalog_loader.hpp"
#include "common/runtime/call_checks.hpp"
#include "common/runtime/outcome.hpp"

namespace tovelo_helper::dispatch {

// A failed call check: with a code and a message, or (code absent) a failure of another kind.
struct CheckFailure {
  std::optional<std::string> code;
  std::string message;
};

// What an undo runs with, as the undo check returns it.
struct UndoRun {
  nlohmann::json params = nlohmann::json::object();
  nlohmann::json data;
};

class CallRuntime {
 public:
  virtual ~CallRuntime() = default;
  virtual std::expected<const tovelo_common::catalog::CatalogFunction*, CheckFailure> find_callable(
      const tovelo_common::catalog_loader::LoadedCatalog& loaded, std::string_view id) = 0;
  virtual std::expected<void, CheckFailure> check_params(const tovelo_common::catalog_loader::LoadedCatalog& loaded,
                                                         tovelo_common::runtime::ParamChecker& checker,
                                                         const tovelo_common::catalog::CatalogFunction& function,
                                                         const nlohmann::json& params) = 0;
  virtual std::expected<UndoRun, CheckFailure> check_undo(const tovelo_common::catalog_loader::LoadedCatalog& loaded,
                                                          tovelo_common::runtime::ParamChecker& checker,
                                                          std::string_view id, const nlohmann::json& params,
                                                          const nlohmann::json& undo) = 0;
  virtual tovelo_common::runtime::FunctionOutcome run_script(
      const tovelo_common::catalog_loader::LoadedCatalog::ScriptRef& script, const nlohmann::json& params,
      const std::optional<UndoRun>& undo, std::uint32_t timeout_sec, std::chrono::steady_clock::time_point start) = 0;
};

// The catalog runtime's own checks (with the schema cache of the catalog checked against) and its
// script runner.
std::shared_ptr<CallRuntime> catalog_runtime();

}  // namespace tovelo_helper::dispatch
