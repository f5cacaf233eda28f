#pragma once
// The conversations kept on the device: one row per conversation, its entries as one JSON array
// that this store writes and reads through the entry type's own codec without looking inside.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/db/db.hpp"
#include "common/generated/protocol/problem_state.hpp"
#include "common/json/reader.hpp"

namespace core::conversations {

using tovelo_common::generated::protocol::ProblemState;

// Conversations not updated for this long are forgotten when the service client starts.
inline constexpr std::int64_t keep_ms = 7'776'000'000;  // 90 days

// A whole conversation as saved and loaded. `E` is the conversation entry type: it appends its
// JSON object to a text with `serialize(std::string&) const` and reads one at a reader's position
// with `static E deserialize(tovelo_common::json::Reader&)`.
template <class E>
struct BasicConversationRecord {
  std::string id;
  std::optional<std::string> title;
  std::int64_t started_at = 0;
  std::int64_t updated_at = 0;
  ProblemState status = ProblemState::ended;
  std::uint32_t problems = 0;
  std::optional<std::string> last_problem_id;
  std::vector<E> entries;
  bool operator==(const BasicConversationRecord&) const = default;
};

// One line of the list.
struct ConversationSummary {
  std::string id;
  std::optional<std::string> title;
  std::int64_t started_at = 0;
  std::int64_t updated_at = 0;
  ProblemState status = ProblemState::ended;
  std::uint32_t problems = 0;
  bool operator==(const ConversationSummary&) const = default;
};

// {"id","title","started_at","updated_at","status","problems"} in this order, title null when absent.
void write_json(std::string& out, const ConversationSummary& s);
std::string to_json(const std::vector<ConversationSummary>& list);

// A row of (id, title, started_at, updated_at, status, problems) as a summary; an unknown status
// word reads as ended, a column that does not read fails.
db::Result<ConversationSummary> summary_from_row(const db::Statement& st);

// Everything of a stored conversation but its parsed entries.
struct StoredConversation {
  std::optional<std::string> title;
  std::int64_t started_at = 0;
  std::int64_t updated_at = 0;
  ProblemState status = ProblemState::ended;
  std::uint32_t problems = 0;
  std::optional<std::string> last_problem_id;
  std::string entries;  // the JSON array text
};

// The operations that do not depend on the entry type.
class ConversationRows {
 public:
  explicit ConversationRows(const db::Db& db) : db_(db) {}

  // Inserts or updates a row; an existing row keeps its started_at.
  db::Result<void> save_row(std::string_view id, const std::optional<std::string>& title, std::int64_t started_at,
                            std::int64_t updated_at, ProblemState status, std::uint32_t problems,
                            const std::optional<std::string>& last_problem_id, std::string_view entries_json) const;
  db::Result<std::optional<StoredConversation>> load_row(std::string_view id) const;

  // At most `limit` lines, most recently updated first.
  db::Result<std::vector<ConversationSummary>> list(std::uint32_t limit) const;
  // True when a row was deleted.
  db::Result<bool> delete_(std::string_view id) const;
  // Deletes every conversation updated before `instant_ms`; gives how many.
  db::Result<std::int64_t> forget_before(std::int64_t instant_ms) const;

 private:
  const db::Db& db_;
};

template <class E>
class BasicConversations : public ConversationRows {
 public:
  using Record = BasicConversationRecord<E>;
  using ConversationRows::ConversationRows;

  // Writes the entries as one JSON array before taking the lock; a failure saves nothing.
  db::Result<void> save(const Record& r) const {
    std::string entries = "[";
    try {
      for (std::size_t i = 0; i < r.entries.size(); ++i) {
        if (i) entries.push_back(',');
        r.entries[i].serialize(entries);
      }
    } catch (const std::exception& e) {
      return std::unexpected(db::DbError::json(e.what()));
    }
    entries.push_back(']');
    return save_row(r.id, r.title, r.started_at, r.updated_at, r.status, r.problems, r.last_problem_id, entries);
  }

  // None when no row has this id. Entries that do not read as an array of entries fail the
  // whole load with a Json error; the row stays as it is.
  db::Result<std::optional<Record>> load(std::string_view id) const {
    auto row = load_row(id);
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<Record>();
    StoredConversation& s = **row;
    auto entries = tovelo_common::json::read(s.entries, [](tovelo_common::json::Reader& r) {
      std::vector<E> out;
      r.begin_array("a sequence");
      while (r.next_element()) out.push_back(E::deserialize(r));
      return out;
    });
    if (!entries) return std::unexpected(db::DbError::json(entries.error().message()));
    Record rec;
    rec.id = std::string(id);
    rec.title = std::move(s.title);
    rec.started_at = s.started_at;
    rec.updated_at = s.updated_at;
    rec.status = s.status;
    rec.problems = s.problems;
    rec.last_problem_id = std::move(s.last_problem_id);
    rec.entries = std::move(*entries);
    return std::optional<Record>(std::move(rec));
  }
};

}  // namespace core::conversations

// The app's own entry type, once the conversation session provides it.
#if __has_include("app/core/session/entry.hpp")
#include "app/core/session/entry.hpp"
namespace core::conversations {
using ConversationRecord = BasicConversationRecord<core::session::Entry>;
using Conversations = BasicConversations<core::session::Entry>;
}  // namespace core::conversations
#endif
