/*
 * Stores activity rows in SQLite and turns them into JSON for the web UI. A row goes in through
 * record, which serialises its detail to text and stamps the time, and comes back through list,
 * which reads raw columns under the database lock and parses the details afterwards. The two
 * update methods later flip a row's status to undone and cut its link to the undo record. Each
 * database step returns its error at once, so a caller gets either a full result or the first
 * failure.
 */
#include "app/core/activity/activity.hpp"

#include "common/json/writer.hpp"

namespace core::activity {

namespace json = tovelo_common::json;

// The inverse of kind_from_word for the four kinds. The switch has no default, so a compiler can
// warn when a new kind is added without a word; until then such a value would be written as "note"
// and read back as Note.
std::string_view word(ActivityKind k) {
  switch (k) {
    case ActivityKind::Check: return "check";
    case ActivityKind::Action: return "action";
    case ActivityKind::Undo: return "undo";
    case ActivityKind::Note: break;
  }
  return "note";
}

ActivityKind kind_from_word(std::string_view w) {
  if (w == "check") return ActivityKind::Check;
  if (w == "action") return ActivityKind::Action;
  if (w == "undo") return ActivityKind::Undo;
  return ActivityKind::Note;
}

void write_json(std::string& out, const ActivityEntry& e) {
  json::ObjectWriter w(out);
  w.field("id", e.id);
  w.field("at", e.at);
  if (e.problem_id) w.field("problem_id", *e.problem_id); else w.null_field("problem_id");
  w.field("kind", word(e.kind));
  if (e.function) w.field("function", *e.function); else w.null_field("function");
  w.field("title", e.title);
  w.field("status", e.status);
  if (e.detail) w.json_field("detail", *e.detail); else w.null_field("detail");
  if (e.undo_id) w.field("undo_id", *e.undo_id); else w.null_field("undo_id");
  w.end();
}

std::string to_json(const std::vector<ActivityEntry>& entries) {
  std::string out = "[";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // The comma goes before each entry but the first, so no entries give "[]" and two give
    // "[{...},{...}]".
    if (i) out.push_back(',');
    write_json(out, entries[i]);
  }
  out.push_back(']');
  return out;
}

db::Result<std::int64_t> ActivityLog::record(const NewActivity& a) const {
  std::optional<std::string> detail;
  if (a.detail) {
    // Done before the database is entered: a detail that cannot be serialised becomes a JSON error
    // with no row written, and the lock is not held for the work.
    try {
      detail = json::to_compact(*a.detail);
    } catch (const std::exception& e) {
      return std::unexpected(db::DbError::json(e.what()));
    }
  }
  return db_.with([&](db::Connection& c) -> db::Result<std::int64_t> {
    auto st = c.prepare(
        "INSERT INTO activity (at, problem_id, kind, function, title, status, detail, undo_id) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
    if (!st) return std::unexpected(st.error());
    if (auto b = st->bind_all(db_.now_ms(), a.problem_id, word(a.kind), a.function, a.title, a.status, detail, a.undo_id); !b) {
      return std::unexpected(b.error());
    }
    if (auto r = st->run(); !r) return std::unexpected(r.error());
    // Read inside the same callback as the insert, since SQLite keeps this id per connection and a
    // later insert on it would replace the value.
    return c.last_insert_rowid();
  });
}

namespace {

// A row between the two halves of list: entry.detail stays empty while detail holds the text still
// to be parsed.
struct RawRow {
  ActivityEntry entry;
  std::optional<std::string> detail;
};

}  // namespace

// All or nothing: one failed column read or one detail that is not valid JSON fails the whole
// list, not just its row.
db::Result<std::vector<ActivityEntry>> ActivityLog::list(std::uint32_t limit) const {
  auto rows = db_.with([&](db::Connection& c) -> db::Result<std::vector<RawRow>> {
    auto st = c.prepare(
        "SELECT id, at, problem_id, kind, function, title, status, detail, undo_id FROM activity "
        "ORDER BY at DESC, id DESC LIMIT ?1");
    if (!st) return std::unexpected(st.error());
    if (auto b = st->bind_all(limit); !b) return std::unexpected(b.error());
    std::vector<RawRow> out;
    for (;;) {
      auto more = st->step();
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      RawRow row;
      ActivityEntry& e = row.entry;
      auto id = st->int64(0);
      auto at = st->int64(1);
      auto problem_id = st->opt_text(2);
      auto kind = st->text(3);
      auto function = st->opt_text(4);
      auto title = st->text(5);
      auto status = st->text(6);
      auto detail = st->opt_text(7);
      auto undo_id = st->opt_int64(8);
      // The dereferences below rely on this check of all nine columns; a new column has to be
      // added here as well.
      if (const auto* err = db::first_error(id, at, problem_id, kind, function, title, status, detail, undo_id)) {
        return std::unexpected(*err);
      }
      e.id = *id;
      e.at = *at;
      e.problem_id = std::move(*problem_id);
      e.kind = kind_from_word(*kind);
      e.function = std::move(*function);
      e.title = std::move(*title);
      e.status = std::move(*status);
      row.detail = std::move(*detail);
      e.undo_id = *undo_id;
      out.push_back(std::move(row));
    }
    return out;
  });
  if (!rows) return std::unexpected(rows.error());
  // The details are parsed after the lock is released.
  std::vector<ActivityEntry> out;
  out.reserve(rows->size());
  for (RawRow& row : *rows) {
    if (row.detail) {
      auto v = json::read_value(*row.detail);
      if (!v) return std::unexpected(db::DbError::json(v.error().message()));
      row.entry.detail = std::move(*v);
    }
    out.push_back(std::move(row.entry));
  }
  return out;
}

// An unknown id is no error and gives 0. SQLite counts matched rows, so repeating the call for an
// existing row gives 1 again.
db::Result<std::int64_t> ActivityLog::mark_undone(std::int64_t id) const {
  return db_.with([&](db::Connection& c) -> db::Result<std::int64_t> {
    auto st = c.prepare("UPDATE activity SET status = 'undone', undo_id = NULL WHERE id = ?1");
    if (!st) return std::unexpected(st.error());
    if (auto b = st->bind_all(id); !b) return std::unexpected(b.error());
    if (auto r = st->run(); !r) return std::unexpected(r.error());
    return c.changes();
  });
}

// Clearing undo_id also removes the rows from this WHERE, so if two rows name record 9 the first
// call gives 2 and a repeat gives 0.
db::Result<std::int64_t> ActivityLog::mark_undone_by_undo_id(std::int64_t undo_id) const {
  return db_.with([&](db::Connection& c) -> db::Result<std::int64_t> {
    auto st = c.prepare("UPDATE activity SET status = 'undone', undo_id = NULL WHERE undo_id = ?1");
    if (!st) return std::unexpected(st.error());
    if (auto b = st->bind_all(undo_id); !b) return std::unexpected(b.error());
    if (auto r = st->run(); !r) return std::unexpected(r.error());
    return c.changes();
  });
}

}  // namespace core::activity
