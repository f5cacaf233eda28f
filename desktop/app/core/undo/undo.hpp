#pragma once
// The undo store: what reversing a change needs, and whether it can still be reversed.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/db/db.hpp"
#include "common/catalog/catalog.hpp"
#include "common/json/reader.hpp"

namespace core::undo {

using tovelo_common::catalog::UndoStrategy;

struct UndoRecord {
  std::int64_t id = 0;
  std::int64_t at = 0;
  std::optional<std::string> problem_id;
  std::string function;
  UndoStrategy strategy = UndoStrategy::None;
  tovelo_common::json::Value data;
  std::optional<std::int64_t> undone_at;
  std::optional<std::int64_t> expires_at;
  bool operator==(const UndoRecord&) const = default;
};

// Whether a record can still be undone at `now_ms`: not undone, a strategy other than none, and
// no expiry or `now_ms` strictly before it.
bool is_available(const UndoRecord& r, std::int64_t now_ms);

class UndoStore {
 public:
  explicit UndoStore(const db::Db& db) : db_(db) {}

  // Saves a record stamped with the current time; gives its id. `expires_at` none: never.
  db::Result<std::int64_t> save(const std::optional<std::string>& problem_id, std::string_view function,
                                UndoStrategy strategy, const tovelo_common::json::Value& data,
                                std::optional<std::int64_t> expires_at) const;
  // The record with this id, or none. A stored strategy or data that does not read is a Json error.
  db::Result<std::optional<UndoRecord>> get(std::int64_t id) const;
  // False for an unknown id; errors of `get` are passed on.
  db::Result<bool> available(std::int64_t id) const;
  // True when this call marked the record undone; a record already undone keeps its first time.
  db::Result<bool> mark_undone(std::int64_t id) const;

 private:
  const db::Db& db_;
};

}  // namespace core::undo
