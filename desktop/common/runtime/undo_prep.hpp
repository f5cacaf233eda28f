#pragma once
// Rebuilding and checking the call that undoes an earlier change, from what was saved when the
// change ran and from the function's undo section. An undo that cannot be prepared safely is
// refused with one fixed message; the reason goes only to the log.

#include <expected>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/catalog/catalog.hpp"
#include "common/runtime/call_checks.hpp"

namespace tovelo_common::runtime {

struct PreparedUndo {
  nlohmann::json undo_data;  // {"params": ..., "result": ...}, real values
  // Inside the loaded catalog; valid while that catalog stays loaded.
  const catalog::CatalogFunction* function = nullptr;
  nlohmann::json params;
};

std::expected<PreparedUndo, CallError> prepare_undo(const catalog::Catalog& catalog, catalog::Platform platform,
                                                    ParamChecker& checker, std::string_view function_id,
                                                    const nlohmann::json& saved, AliasMap& aliases);

std::expected<PreparedUndo, CallError> check_restored_undo(const catalog::Catalog& catalog, catalog::Platform platform,
                                                           ParamChecker& checker, std::string_view function_id,
                                                           const nlohmann::json& params,
                                                           const nlohmann::json& undo_data);

std::expected<nlohmann::json, CallError> check_restored_undo_data(std::string_view version, catalog::Platform platform,
                                                                  const catalog::CatalogFunction& function,
                                                                  ParamChecker& checker, const nlohmann::json& params,
                                                                  const nlohmann::json& undo_data);

// The refusal bad_undo_data; logs the reason as a warning.
CallError refuse_undo(std::string_view reason);
// bad_params becomes the refusal with its message as the reason; any other error is kept.
CallError as_undo_refusal(CallError error);
// The refusal with the reason "/result" followed directly by a schema message.
CallError refuse_undo_data(std::string_view message);

std::expected<AliasDecls, CallError> undo_alias_kinds(const catalog::CatalogFunction& function);

// The members of a saved result that the undo's data schema names; `result` may be absent.
std::expected<nlohmann::json, CallError> undo_data_from_result(const nlohmann::json& schema,
                                                               const nlohmann::json* result);

}  // namespace tovelo_common::runtime
