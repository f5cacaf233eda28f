#pragma once
// The conversations kept on the device: one row per conversation, its entries as one JSON array
// that this store writes and reads through the entries' own codec without looking inside them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/db/db.hpp"
#include "app/core/session/entry.hpp"
#include "common/generated/protocol/problem_state.hpp"
#include "common/json/reader.hpp"

namespace core::conversations {

using tovelo_common::generated::protocol::ProblemState;

// Conversations not updated for this long are forgotten when the service client starts.
inline constexpr std::int64_t keep_ms = 7'776'000'000;  // 90 days

// A whole conversation as saved and loaded; only its entries are kept as JSON.
struct ConversationRecord {
  std::string id;
  std::optional<std::string> title;
  std::int64_t started_at = 0;
  std::int64_t updated_at = 0;
  ProblemState status = ProblemState::ended;
  std::uint32_t problems = 0;
  std::optional<std::string> last_problem_id;
  std::vector<core::session::Entry> entries;
  bool operator==(const ConversationRecord&) const = default;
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

class Conversations {
 public:
  explicit Conversations(const db::Db& db) : db_(db) {}

  // Inserts or updates the row; an existing row keeps its started_at. The entries are written as
  // one JSON array before the lock is taken.
  db::Result<void> save(const ConversationRecord& r) const;
  // At most `limit` lines, most recently updated first.
  db::Result<std::vector<ConversationSummary>> list(std::uint32_t limit) const;
  // None when no row has this id. Entries that do not read as an array of entries fail the whole
  // load with a Json error; the row stays as it is.
  db::Result<std::optional<ConversationRecord>> load(std::string_view id) const;
  // True when a row was deleted.
  db::Result<bool> delete_(std::string_view id) const;
  // Deletes every conversation updated before `instant_ms`; gives how many.
  db::Result<std::int64_t> forget_before(std::int64_t instant_ms) const;

 private:
  const db::Db& db_;
};

}  // namespace core::conversations
