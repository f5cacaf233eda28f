#pragma once
// Checks of a function call against the loaded catalog: the function must be callable here, its
// parameters must meet the function's JSON Schema, alias tokens may stand only where the catalog
// declares a private name of their kind, and once the tokens are swapped for real values those
// values must keep the rules of their kind.

#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/catalog/catalog.hpp"
#include "common/schema/schema.hpp"

namespace tovelo_common::runtime {

// A failed check: a machine code in snake_case and a human message.
struct CallError {
  std::string code;
  std::string message;
  bool operator==(const CallError&) const = default;
};

// The kind of private value that a parameter may carry as an alias token.
class AliasKind {
 public:
  enum Value : std::uint8_t { Wifi, Printer };
  constexpr AliasKind(Value v) : value_(v) {}  // NOLINT: used like the enumeration it wraps
  constexpr operator Value() const { return value_; }

  // "wifi" / "printer"
  std::string_view word() const;
  // "WIFI" / "PRINTER"
  std::string_view prefix() const;
  // Why `value` cannot be a real name of this kind, or nothing when it can.
  std::optional<std::string> check_real(std::string_view value, bool on_windows) const;

 private:
  Value value_;
};

// Declared aliases: (parameter or member name, kind), in ascending name order.
using AliasDecls = std::vector<std::pair<std::string, AliasKind>>;

// Gives the real value behind an alias token. Implemented by the alias store.
class AliasMap {
 public:
  virtual ~AliasMap() = default;
  // An error text when the store cannot answer; nothing when no alias of that kind has the token.
  virtual std::expected<std::optional<std::string>, std::string> real_value(AliasKind kind, std::string_view token) = 0;
};

struct Call {
  std::string call_id;
  std::string function_id;
  std::optional<std::string> problem_id;
  nlohmann::json params = nlohmann::json::object();
};

struct PreparedCall {
  std::string call_id;
  std::string function_id;
  std::optional<std::string> problem_id;
  nlohmann::json params;  // alias tokens replaced by real values
  // Inside the loaded catalog; valid while that catalog stays loaded.
  const catalog::CatalogFunction* function = nullptr;
};

enum class Part { Params, UndoData };

// One compiled schema, with what it was compiled from.
struct Compiled {
  std::string version;
  nlohmann::json schema;
  schema::Validator validator;
};

// The cache of compiled schemas, one per (function id, part), shared by every thread that checks
// calls. Compiling is far dearer than validating, so a schema is compiled again only when the
// catalog version or the schema itself changed.
class ParamChecker {
 public:
  std::expected<void, std::string> validate(std::string_view version, const catalog::CatalogFunction& function,
                                            const nlohmann::json& params);
  std::expected<void, std::string> validate_part(std::string_view version, std::string_view function_id, Part part,
                                                 const nlohmann::json& schema, const nlohmann::json& value);
  // How many schemas have been compiled so far.
  std::uint64_t compilations() const;

 private:
  struct KeyHash {
    std::size_t operator()(const std::pair<std::string, Part>& k) const noexcept {
      return std::hash<std::string>{}(k.first) * 31 + static_cast<std::size_t>(k.second);
    }
  };
  mutable std::mutex mutex_;
  std::unordered_map<std::pair<std::string, Part>, Compiled, KeyHash> cache_;
  std::uint64_t compilations_ = 0;
};

std::expected<const catalog::CatalogFunction*, CallError> find_callable(
    std::span<const catalog::CatalogFunction> functions, catalog::Platform platform, std::string_view function_id);

std::expected<const catalog::CatalogFunction*, CallError> check_call(const catalog::Catalog& catalog,
                                                                     catalog::Platform platform, ParamChecker& checker,
                                                                     const Call& call);

std::expected<PreparedCall, CallError> prepare_call(const catalog::Catalog& catalog, catalog::Platform platform,
                                                    ParamChecker& checker, const Call& call, AliasMap& aliases);

std::expected<void, CallError> check_restored_params(std::string_view version, catalog::Platform platform,
                                                     const catalog::CatalogFunction& function, ParamChecker& checker,
                                                     const nlohmann::json& params);

// The prefix word of an alias token ("WIFI" in "WIFI_2"), or nothing when the text is no token.
std::optional<std::string_view> alias_prefix(std::string_view text);

std::expected<AliasDecls, CallError> alias_kinds(const std::map<std::string, std::string>& aliases,
                                                 std::string_view path_prefix);

std::expected<void, CallError> check_alias_tokens(const nlohmann::json& value, std::string_view path,
                                                  std::optional<AliasKind> expected);

std::expected<void, CallError> restore_alias(nlohmann::json& value, AliasKind kind, std::string_view path,
                                             AliasMap& aliases);

std::expected<void, CallError> check_real_values(nlohmann::json& object, const AliasDecls& decls,
                                                 std::string_view path_prefix, catalog::Platform platform);

}  // namespace tovelo_common::runtime
