/*
 * Saves, loads, lists and deletes conversation rows through prepared statements, each run inside a
 * db_.with callback, and turns list rows into JSON. Errors come back as results at every stage:
 * prepare, bind, step and column reading. The entries are converted to and from JSON outside the
 * callback, so a long conversation does not hold the database during that work. Listing never
 * reads the entries column, so a row whose entries cannot be parsed still shows up in the list.
 */
#include "app/core/conversations/conversations.hpp"

#include "common/json/writer.hpp"

namespace core::conversations {

namespace json = tovelo_common::json;

namespace {

// Used by both load and list, so they agree on a row with an unknown word. Saving such a loaded
// record writes the word for ended over the unknown one.
ProblemState state_from_word(std::string_view w) { return ProblemState::variant_from_str(w).value_or(ProblemState::ended); }

}  // namespace

void write_json(std::string& out, const ConversationSummary& s) {
  json::ObjectWriter w(out);
  w.field("id", s.id);
  // The key is written even without a title, so readers find the same six keys in each object.
  if (s.title) w.field("title", *s.title); else w.null_field("title");
  w.field("started_at", s.started_at);
  w.field("updated_at", s.updated_at);
  w.field("status", s.status.word());
  w.field("problems", static_cast<std::uint64_t>(s.problems));
  w.end();
}

// The comma goes before each item but the first: no items give [], two give [{...},{...}].
std::string to_json(const std::vector<ConversationSummary>& list) {
  std::string out = "[";
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out.push_back(',');
    write_json(out, list[i]);
  }
  out.push_back(']');
  return out;
}

// Column numbers follow the SELECT in list, so the two must change together.
db::Result<ConversationSummary> summary_from_row(const db::Statement& st) {
  auto id = st.text(0);
  auto title = st.opt_text(1);
  auto started_at = st.int64(2);
  auto updated_at = st.int64(3);
  auto status = st.text(4);
  auto problems = st.u32(5);
  // Every column is checked before one is dereferenced, as reading the value of a failed result is
  // undefined.
  if (const auto* err = db::first_error(id, title, started_at, updated_at, status, problems)) return std::unexpected(*err);
  return ConversationSummary{std::move(*id), std::move(*title), *started_at, *updated_at, state_from_word(*status), *problems};
}

db::Result<void> Conversations::save(const ConversationRecord& r) const {
  std::string entries;
  // The entry writer may throw, while callers expect a result, so the exception becomes a Json
  // error here. No statement has run yet, so a stored row is untouched.
  try {
    core::session::write_entries(entries, r.entries);
  } catch (const std::exception& e) {
    return std::unexpected(db::DbError::json(e.what()));
  }
  return db_.with([&](db::Connection& c) -> db::Result<void> {
    // started_at is missing from the update list, which is how the first value survives: saved
    // with 100 and then again with 200, the row keeps 100. updated_at takes the new value even if
    // it is lower.
    auto st = c.prepare(
        "INSERT INTO conversations (id, title, started_at, updated_at, status, problems, last_problem_id, entries) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) "
        "ON CONFLICT(id) DO UPDATE SET title = excluded.title, updated_at = excluded.updated_at, "
        "status = excluded.status, problems = excluded.problems, last_problem_id = excluded.last_problem_id, "
        "entries = excluded.entries");
    if (!st) return std::unexpected(st.error());
    // The order must match ?1 to ?8. The status is stored as its word, which state_from_word reads
    // back.
    if (auto b = st->bind_all(r.id, r.title, r.started_at, r.updated_at, r.status.word(), r.problems, r.last_problem_id,
                              entries);
        !b) {
      return std::unexpected(b.error());
    }
    return st->run();
  });
}

db::Result<std::optional<ConversationRecord>> Conversations::load(std::string_view id) const {
  // Everything but the parsed entries, read under the lock.
  struct Row {
    std::optional<std::string> title;
    std::int64_t started_at;
    std::int64_t updated_at;
    std::string status;
    std::uint32_t problems;
    std::optional<std::string> last_problem_id;
    std::string entries;
  };
  // The row is copied out as plain values because the statement and connection are used only
  // inside the callback, while parsing happens after it.
  auto row = db_.with([&](db::Connection& c) -> db::Result<std::optional<Row>> {
    auto st = c.prepare(
        "SELECT title, started_at, updated_at, status, problems, last_problem_id, entries FROM conversations WHERE id = ?1");
    if (!st) return std::unexpected(st.error());
    if (auto b = st->bind_all(id); !b) return std::unexpected(b.error());
    auto more = st->step();
    if (!more) return std::unexpected(more.error());
    // A missing row is a success holding an empty optional, so callers can tell it from a database
    // error.
    if (!*more) return std::optional<Row>();
    // The id is not selected, so these numbers are one lower than in summary_from_row: status is
    // column 3 here and 4 there.
    auto title = st->opt_text(0);
    auto started_at = st->int64(1);
    auto updated_at = st->int64(2);
    auto status = st->text(3);
    auto problems = st->u32(4);
    auto last_problem_id = st->opt_text(5);
    auto entries = st->text(6);
    if (const auto* err = db::first_error(title, started_at, updated_at, status, problems, last_problem_id, entries)) {
      return std::unexpected(*err);
    }
    return std::optional<Row>(Row{std::move(*title), *started_at, *updated_at, std::move(*status), *problems,
                                  std::move(*last_problem_id), std::move(*entries)});
  });
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<ConversationRecord>();
  Row& r = **row;
  // A parse failure is turned into a database error, so load has one error type for both causes.
  auto entries = core::session::read_entries(r.entries);
  if (!entries) return std::unexpected(db::DbError::json(entries.error().message()));
  // The id comes from the argument, since the query matched on it; the other strings are moved out
  // of the row, which is not used again.
  return std::optional<ConversationRecord>(ConversationRecord{std::string(id), std::move(r.title), r.started_at,
                                                              r.updated_at, state_from_word(r.status), r.problems,
                                                              std::move(r.last_problem_id), std::move(*entries)});
}

db::Result<std::vector<ConversationSummary>> Conversations::list(std::uint32_t limit) const {
  return db_.with([&](db::Connection& c) -> db::Result<std::vector<ConversationSummary>> {
    auto st = c.prepare(
        "SELECT id, title, started_at, updated_at, status, problems FROM conversations ORDER BY updated_at DESC LIMIT ?1");
    if (!st) return std::unexpected(st.error());
    if (auto b = st->bind_all(limit); !b) return std::unexpected(b.error());
    std::vector<ConversationSummary> out;
    // One row with an unreadable column fails the whole list, and the rows gathered so far are
    // dropped. A table without rows gives an empty list.
    for (;;) {
      auto more = st->step();
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      auto s = summary_from_row(*st);
      if (!s) return std::unexpected(s.error());
      out.push_back(std::move(*s));
    }
    return out;
  });
}

db::Result<bool> Conversations::delete_(std::string_view id) const {
  return db_.with([&](db::Connection& c) -> db::Result<bool> {
    auto st = c.prepare("DELETE FROM conversations WHERE id = ?1");
    if (!st) return std::unexpected(st.error());
    if (auto b = st->bind_all(id); !b) return std::unexpected(b.error());
    if (auto r = st->run(); !r) return std::unexpected(r.error());
    // The count belongs to the latest statement on the connection, so it is read right after the
    // run, inside the same callback. An unknown id is no error and gives false.
    return c.changes() > 0;
  });
}

db::Result<std::int64_t> Conversations::forget_before(std::int64_t instant_ms) const {
  return db_.with([&](db::Connection& c) -> db::Result<std::int64_t> {
    // The comparison is strict. With a time of 10,000,000,000 less keep_ms, the limit is
    // 2,224,000,000: a row updated exactly then stays, and one from a millisecond earlier goes.
    auto st = c.prepare("DELETE FROM conversations WHERE updated_at < ?1");
    if (!st) return std::unexpected(st.error());
    if (auto b = st->bind_all(instant_ms); !b) return std::unexpected(b.error());
    if (auto r = st->run(); !r) return std::unexpected(r.error());
    return c.changes();
  });
}

}  // namespace core::conversations
