/*
 * The builder turns an id, a parameter schema and optional aliases into one macOS check with fixed
 * filler elsewhere, so a test states just what it varies. The alias double answers from a table
 * the test fills, fails on request, and logs its questions in order, so a test can assert what was
 * looked up.
 */
#pragma once
// Small in-memory catalogs and an alias map for the call-check and undo tests.

#include <map>
#include <ostream>
#include <vector>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "common/catalog/catalog.hpp"
#include "common/runtime/call_checks.hpp"

namespace tovelo_common::runtime {
// GoogleTest finds this printer by argument-dependent lookup, so it must stay in the namespace of
// CallError.
inline void PrintTo(const CallError& e, std::ostream* os) { *os << e.code << ": " << e.message; }
}  // namespace tovelo_common::runtime

namespace runtime_checks_test {

inline tovelo_common::catalog::CatalogFunction function(std::string id, nlohmann::json params,
                                                        std::map<std::string, std::string> aliases = {}) {
  tovelo_common::catalog::CatalogFunction f;
  f.id = std::move(id);
  f.kind = tovelo_common::catalog::FunctionKind::Check;
  f.title = "t";
  f.summary = "s";
  f.platforms = {tovelo_common::catalog::Platform::Macos};
  f.params = std::move(params);
  f.aliases = std::move(aliases);
  f.timeout_sec = 10;
  return f;
}

class FakeAliases : public tovelo_common::runtime::AliasMap {
 public:
  std::map<std::pair<tovelo_common::runtime::AliasKind::Value, std::string>, std::string> known;
  std::optional<std::string> failure;
  std::vector<std::pair<tovelo_common::runtime::AliasKind::Value, std::string>> asked;

  // The question is logged before the failure check, so failed lookups show up in asked too. An
  // unknown token gives a successful empty optional, which callers can tell apart from the
  // unexpected string of a failed lookup.
  std::expected<std::optional<std::string>, std::string> real_value(tovelo_common::runtime::AliasKind kind,
                                                                    std::string_view token) override {
    asked.emplace_back(kind, std::string(token));
    if (failure) return std::unexpected(*failure);
    auto it = known.find({kind, std::string(token)});
    if (it == known.end()) return std::optional<std::string>{};
    return it->second;
  }
};

}  // namespace runtime_checks_test
