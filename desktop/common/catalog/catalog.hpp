#pragma once
// The catalog file ("catalog.json") and the records read from it.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json/reader.hpp"

namespace tovelo_common::catalog {

enum class FunctionKind { Check, Action, Ui };
enum class Risk { None, Low, Medium, High };
enum class Platform { Macos, Windows };
enum class UndoStrategy { Snapshot, Inverse, HoldingFolder, None };

std::string_view word(FunctionKind k);
std::string_view word(Risk r);
std::string_view word(Platform p);
std::string_view word(UndoStrategy s);

// The words of each enumeration in declaration order.
std::span<const std::string_view> function_kind_words();
std::span<const std::string_view> risk_words();
std::span<const std::string_view> platform_words();
std::span<const std::string_view> undo_strategy_words();

struct ImplBuiltin {
  bool operator==(const ImplBuiltin&) const = default;
};
struct ImplScript {
  std::string file;
  std::string sha256;
  bool operator==(const ImplScript&) const = default;
};
// How a function is implemented on one platform (JSON tag "type": "builtin" or "script").
using Impl = std::variant<ImplBuiltin, ImplScript>;

struct Undo {
  UndoStrategy strategy = UndoStrategy::None;
  std::string note;
  std::optional<std::string> note_windows;
  std::optional<nlohmann::json> data;
  std::map<std::string, std::string> aliases;
  bool operator==(const Undo&) const = default;
};

struct CatalogFunction {
  std::string id;
  FunctionKind kind = FunctionKind::Check;
  std::string title;
  std::string summary;
  std::optional<std::string> title_windows;
  std::optional<std::string> summary_windows;
  std::vector<Platform> platforms;
  Risk risk = Risk::None;
  bool needs_admin = false;
  std::optional<bool> needs_admin_windows;
  std::optional<std::string> permission_group;
  nlohmann::json params;
  std::optional<nlohmann::json> params_windows;
  std::map<std::string, std::string> aliases;
  nlohmann::json returns;
  std::optional<Undo> undo;
  std::optional<std::string> verify;
  std::uint32_t timeout_sec = 0;
  std::map<Platform, Impl> impl;

  // The function as platform `p` presents it.
  CatalogFunction in_words_of(Platform p) &&;
  CatalogFunction in_words_of(Platform p) const&;
  // Whether the function must run with administrator rights on `p`.
  bool needs_admin_on(Platform p) const;
  // The implementation for `p`, or nothing.
  const Impl* impl_for(Platform p) const;

  bool operator==(const CatalogFunction&) const = default;
};

struct Catalog {
  std::uint32_t format = 0;
  std::string version;
  std::vector<CatalogFunction> functions;

  // The first function in catalog order whose id equals `id` exactly.
  const CatalogFunction* function(std::string_view id) const;

  bool operator==(const Catalog&) const = default;
};

// Reads the exact bytes of a "catalog.json"; the error is the reader's message with its position.
std::expected<Catalog, std::string> read_catalog(std::string_view bytes);

// Reads an undo section (the value of a stored entry's "undo" member) at the reader's position.
// For use inside a json::read callback; failures are raised as the reader's failures.
Undo read_undo(json::Reader& r);
// Reads one whole undo section text.
std::expected<Undo, std::string> read_undo(std::string_view json_text);

// Writes an undo section as a compact JSON object (members in their fixed order, data with keys in
// byte order, empty aliases left out).
void write_undo(std::string& out, const Undo& undo);

}  // namespace tovelo_common::catalog
