/*
 * Turns the record saved when a change ran back into checked input for its undo. prepare_undo
 * starts from the saved form, in which alias members still hold tokens: it keeps the result
 * members the undo schema names, validates them, restores the aliases and hands the outcome to
 * check_restored_undo. That second stage can also be entered directly with real values; it
 * compares the parameters, checks the result again in the form that will run and builds the final
 * object afresh. Failures travel back as CallError, and those that concern the saved data pass
 * through refuse_undo.
 */
#include "common/runtime/undo_prep.hpp"

#include <fmt/format.h>

#include "common/log/log.hpp"

namespace tovelo_common::runtime {

using catalog::CatalogFunction;
using catalog::Platform;
using nlohmann::json;

namespace {

// Goes to refuse_undo as the reason, so it ends up in the log and not in the returned error.
constexpr std::string_view kNoData = "This catalog doesn't say what this change's undo reads, so it can't be undone.";

// Must hold before `f.undo` is dereferenced, and both callers test it first. It says nothing about
// `undo->data`, which may still be absent and is tested separately.
bool undoable(const CatalogFunction& f) {
  return f.kind == catalog::FunctionKind::Action && f.undo && f.undo->strategy != catalog::UndoStrategy::None;
}

// Unlike refuse_undo this logs nothing and has its own code: the function simply offers no undo,
// whatever was saved.
CallError no_undo() { return CallError{"no_undo", "This change cannot be undone."}; }

}  // namespace

CallError refuse_undo(std::string_view reason) {
  auto logger = log::get("tovelo_common::runtime");
  if (logger->should_log(spdlog::level::warn)) logger->warn("an undo was refused: {}", reason);
  return CallError{"bad_undo_data", "Tovelo can't undo this change, so nothing was changed."};
}

CallError as_undo_refusal(CallError error) {
  if (error.code == "bad_params") return refuse_undo(error.message);
  return error;
}

CallError refuse_undo_data(std::string_view message) { return refuse_undo(fmt::format("/result{}", message)); }

// A function without an undo section gives an empty list and not an error. Declarations that
// alias_kinds rejects come back through as_undo_refusal, so the caller never sees a bare
// bad_params.
std::expected<AliasDecls, CallError> undo_alias_kinds(const CatalogFunction& function) {
  if (!function.undo) return AliasDecls{};
  auto decls = alias_kinds(function.undo->aliases, "/result");
  if (!decls) return std::unexpected(as_undo_refusal(decls.error()));
  return decls;
}

// Copies top-level members only. With a schema naming a and b, the result {"a":1,"c":2} gives
// {"a":1}: c is dropped, and the absence of b is left for schema validation to judge. A schema
// without a "properties" object keeps nothing.
std::expected<json, CallError> undo_data_from_result(const json& schema, const json* result) {
  static const json empty = json::object();
  // An absent result and a JSON null both count as an empty object; other kinds of value are
  // refused below.
  if (!result || result->is_null()) result = &empty;
  if (!result->is_object()) return std::unexpected(refuse_undo("What was saved for this undo is not a change's result."));
  json kept = json::object();
  if (schema.is_object()) {
    auto props = schema.find("properties");
    if (props != schema.end() && props->is_object()) {
      for (auto it = result->begin(); it != result->end(); ++it)
        if (props->contains(it.key())) kept[it.key()] = *it;
    }
  }
  return kept;
}

std::expected<PreparedUndo, CallError> prepare_undo(const catalog::Catalog& catalog, Platform platform,
                                                    ParamChecker& checker, std::string_view function_id,
                                                    const json& saved, AliasMap& aliases) {
  auto found = find_callable(catalog.functions, platform, function_id);
  if (!found) return std::unexpected(found.error());
  const CatalogFunction& f = **found;
  if (!undoable(f)) return std::unexpected(no_undo());
  if (!f.undo->data) return std::unexpected(refuse_undo(kNoData));
  const json& schema = *f.undo->data;
  auto decls = undo_alias_kinds(f);
  if (!decls) return std::unexpected(decls.error());

  if (!saved.is_object() || !saved.contains("params") || !saved.at("params").is_object())
    return std::unexpected(refuse_undo("What was saved for this undo has no parameters."));
  const json params = saved.at("params");
  auto r = saved.find("result");
  // A record without "result" passes nullptr, which has the same effect as an empty result.
  auto chosen = undo_data_from_result(schema, r == saved.end() ? nullptr : &*r);
  if (!chosen) return std::unexpected(chosen.error());
  json data = std::move(*chosen);

  // First in the form that was saved: tokens in the result, checked against the schema as they are.
  if (auto v = checker.validate_part(catalog.version, f.id, Part::UndoData, schema, data); !v)
    return std::unexpected(refuse_undo_data(v.error()));
  // Each kept member is checked, declared as an alias or not; `expected` stays empty when no
  // declaration names the member. This loop finishes before the first alias is restored, so a bad
  // token in a later member stops the work early.
  for (auto it = data.begin(); it != data.end(); ++it) {
    std::optional<AliasKind> expected;
    for (const auto& [name, kind] : *decls)
      if (name == it.key()) expected = kind;
    if (auto t = check_alias_tokens(*it, fmt::format("/result/{}", it.key()), expected); !t)
      return std::unexpected(as_undo_refusal(t.error()));
  }
  // Declared aliases that the saved result lacks are skipped, since the schema has already
  // accepted the data without them.
  for (const auto& [name, kind] : *decls) {
    auto it = data.find(name);
    if (it == data.end()) continue;
    if (auto restored = restore_alias(*it, kind, fmt::format("/result/{}", name), aliases); !restored)
      return std::unexpected(as_undo_refusal(restored.error()));
  }
  json undo_data = json::object();
  undo_data["params"] = params;
  undo_data["result"] = std::move(data);
  // The data now differs from what was validated above, so it goes through the second set of
  // checks before it is returned.
  return check_restored_undo(catalog, platform, checker, function_id, params, undo_data);
}

std::expected<PreparedUndo, CallError> check_restored_undo(const catalog::Catalog& catalog, Platform platform,
                                                           ParamChecker& checker, std::string_view function_id,
                                                           const json& params, const json& undo_data) {
  // Looks the function up by itself, because callers may come here without prepare_undo.
  auto found = find_callable(catalog.functions, platform, function_id);
  if (!found) return std::unexpected(found.error());
  auto rebuilt = check_restored_undo_data(catalog.version, platform, **found, checker, params, undo_data);
  if (!rebuilt) return std::unexpected(rebuilt.error());
  return PreparedUndo{std::move(*rebuilt), *found, params};
}

// Returns a new object and not `undo_data` itself, so members beside "params" and "result", and
// result members the schema does not name, do not reach the undo.
std::expected<json, CallError> check_restored_undo_data(std::string_view version, Platform platform,
                                                        const CatalogFunction& function, ParamChecker& checker,
                                                        const json& params, const json& undo_data) {
  if (!undoable(function)) return std::unexpected(no_undo());
  if (!function.undo->data) return std::unexpected(refuse_undo(kNoData));
  const json& schema = *function.undo->data;
  // Then in the form that will run: the parameters and result members must be what the change had.
  if (!undo_data.is_object() || !undo_data.contains("params") || !undo_data.at("params").is_object() ||
      undo_data.at("params") != params)
    return std::unexpected(refuse_undo("An undo runs with the parameters of the change it undoes, and these are others."));
  if (auto r = check_restored_params(version, platform, function, checker, params); !r)
    return std::unexpected(as_undo_refusal(r.error()));
  auto res = undo_data.find("result");
  auto chosen = undo_data_from_result(schema, res == undo_data.end() ? nullptr : &*res);
  if (!chosen) return std::unexpected(chosen.error());
  auto decls = undo_alias_kinds(function);
  if (!decls) return std::unexpected(decls.error());
  // The checks work on a copy, so `chosen` keeps the real values that are moved into the output at
  // the end. The schema is applied to the copy after check_real_values has had it.
  json token_form = *chosen;
  if (auto r = check_real_values(token_form, *decls, "/result", platform); !r)
    return std::unexpected(as_undo_refusal(r.error()));
  if (auto v = checker.validate_part(version, function.id, Part::UndoData, schema, token_form); !v)
    return std::unexpected(refuse_undo_data(v.error()));
  json out = json::object();
  out["params"] = params;
  out["result"] = std::move(*chosen);
  return out;
}

}  // namespace tovelo_common::runtime
