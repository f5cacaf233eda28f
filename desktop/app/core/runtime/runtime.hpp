#pragma once
// The function registry: runs a prepared call, or the undo of a recorded change, the way the
// catalog says the function is implemented on this platform — through the admin helper, a
// registered built-in function or the script runner.

#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/core/helper_client/helper_client.hpp"
#include "common/catalog/catalog.hpp"
#include "common/catalog_loader/catalog_loader.hpp"
#include "common/runtime/call_checks.hpp"
#include "common/runtime/outcome.hpp"
#include "common/runtime/undo_prep.hpp"

namespace core::runtime {

using tovelo_common::runtime::FunctionOutcome;

// The error of a built-in function: a machine code in snake_case and a human message.
struct BuiltinError {
  std::string code;
  std::string message;
  bool operator==(const BuiltinError&) const = default;
};

// A result object, or the error pair.
using BuiltinResult = std::expected<nlohmann::json, BuiltinError>;

// A function built into the app. Implementations keep no state and may be called from several
// threads at once.
class Builtin {
 public:
  virtual ~Builtin() = default;
  // The call's parameters hold real values and have passed the catalog's parameter schema.
  virtual BuiltinResult run(const nlohmann::json& params) const = 0;
  // `undo_data` is {"params": ..., "result": ...}. By default a change cannot be undone:
  // "no_undo" with the current UI language's text.
  virtual BuiltinResult undo(const nlohmann::json& undo_data) const;
};

class Runtime {
 public:
  // A registry for `platform` with no built-in function yet, and the admin helper client of this
  // process (the socket path as it is now, the daemon's restart and approval check).
  static Runtime new_(tovelo_common::catalog::Platform platform);
  // The same with a given helper client.
  static Runtime new_(tovelo_common::catalog::Platform platform, core::helper_client::HelperClient helper);

  Runtime(Runtime&&) noexcept = default;
  Runtime& operator=(Runtime&&) noexcept = default;

  // Registers `builtin` under `function_id`; a second registration under the same id replaces
  // (and destroys) the first. Only during start-up, before the registry is shared.
  void register_(std::string_view function_id, std::unique_ptr<Builtin> builtin);
  bool is_registered(std::string_view function_id) const;

  // Never fail other than as an error outcome. Safe to call from many threads at once.
  FunctionOutcome run(const tovelo_common::catalog_loader::LoadedCatalog& catalog,
                      const tovelo_common::runtime::PreparedCall& call) const;
  FunctionOutcome run_undo(const tovelo_common::catalog_loader::LoadedCatalog& catalog,
                           const tovelo_common::runtime::PreparedUndo& undo) const;

  tovelo_common::catalog::Platform platform() const { return platform_; }
  // The cache of compiled parameter schemas; it serialises its users on its own lock.
  tovelo_common::runtime::ParamChecker& checker() const { return *checker_; }
  const core::helper_client::HelperClient& helper() const { return helper_; }

 private:
  Runtime(tovelo_common::catalog::Platform platform, core::helper_client::HelperClient helper);
  FunctionOutcome dispatch(const tovelo_common::catalog_loader::LoadedCatalog& catalog,
                           const tovelo_common::catalog::CatalogFunction& function, const nlohmann::json& params,
                           const std::optional<nlohmann::json>& undo_data) const;

  tovelo_common::catalog::Platform platform_;
  core::helper_client::HelperClient helper_;
  std::map<std::string, std::unique_ptr<Builtin>, std::less<>> builtins_;
  std::unique_ptr<tovelo_common::runtime::ParamChecker> checker_;
};

}  // namespace core::runtime
