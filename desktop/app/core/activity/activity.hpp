#pragma once
// The activity log: what the app checked, changed and undid, newest first.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/db/db.hpp"
#include "common/json/reader.hpp"

namespace core::activity {

enum class ActivityKind { Check, Action, Undo, Note };

// "check", "action", "undo", "note".
std::string_view word(ActivityKind k);
// Every word other than "check", "action" and "undo" reads as Note.
ActivityKind kind_from_word(std::string_view w);

// A row to append; the store gives it its id and time.
struct NewActivity {
  std::optional<std::string> problem_id;
  ActivityKind kind = ActivityKind::Note;
  std::optional<std::string> function;
  std::string title;
  std::string status;
  std::optional<tovelo_common::json::Value> detail;
  std::optional<std::int64_t> undo_id;
};

// A row read back.
struct ActivityEntry {
  std::int64_t id = 0;
  std::int64_t at = 0;
  std::optional<std::string> problem_id;
  ActivityKind kind = ActivityKind::Note;
  std::optional<std::string> function;
  std::string title;
  std::string status;
  std::optional<tovelo_common::json::Value> detail;
  std::optional<std::int64_t> undo_id;
  bool operator==(const ActivityEntry&) const = default;
};

// The web UI's form: {"id","at","problem_id","kind","function","title","status","detail",
// "undo_id"} in this order, absent values as null, the detail as JSON itself.
void write_json(std::string& out, const ActivityEntry& e);
// A JSON array of entries in the given order.
std::string to_json(const std::vector<ActivityEntry>& entries);

class ActivityLog {
 public:
  explicit ActivityLog(const db::Db& db) : db_(db) {}

  // Appends a row stamped with the current wall-clock time; gives its id.
  db::Result<std::int64_t> record(const NewActivity& a) const;
  // At most `limit` rows, newest first (by time, then by id).
  db::Result<std::vector<ActivityEntry>> list(std::uint32_t limit) const;
  // Sets one row's status to "undone" and clears its undo id; gives the number of rows changed.
  db::Result<std::int64_t> mark_undone(std::int64_t id) const;
  // The same for every row that names the undo record `undo_id`, however old.
  db::Result<std::int64_t> mark_undone_by_undo_id(std::int64_t undo_id) const;

 private:
  const db::Db& db_;
};

}  // namespace core::activity
