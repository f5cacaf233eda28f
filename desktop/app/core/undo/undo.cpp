/*
 * Keeps undo records in the database's undo table and decides whether one can still be used. A
 * record is saved as open, read back by id, and closed once by mark_undone. The strategy is stored
 * as a word and the data as compact JSON, so get has to turn both back and fails on text it does
 * not know. Creation, expiry and undo times are all judged by the database object's clock.
 */
#include "app/core/undo/undo.hpp"

#include "common/json/writer.hpp"

namespace core::undo {

namespace json = tovelo_common::json;
namespace catalog = tovelo_common::catalog;

bool is_available(const UndoRecord& r, std::int64_t now_ms) {
  if (r.undone_at) return false;
  if (r.strategy == UndoStrategy::None) return false;
  // The expiry moment itself is already too late: with expires_at 1000, 999 is available and 1000
  // is not. No expiry means no time limit.
  return !r.expires_at || now_ms < *r.expires_at;
}

db::Result<std::int64_t> UndoStore::save(const std::optional<std::string>& problem_id, std::string_view function,
                                         UndoStrategy strategy, const json::Value& data,
                                         std::optional<std::int64_t> expires_at) const {
  std::string data_text;
  try {
    // Rendered before the database is entered, so data that cannot be written as JSON leaves no
    // row behind.
    data_text = json::to_compact(data);
  } catch (const std::exception& e) {
    return std::unexpected(db::DbError::json(e.what()));
  }
  const std::string_view strategy_word = catalog::word(strategy);
  return db_.with([&](db::Connection& c) -> db::Result<std::int64_t> {
    auto st = c.prepare(
        "INSERT INTO undo (at, problem_id, function, strategy, data, undone_at, expires_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, NULL, ?6)");
    if (!st) return std::unexpected(st.error());
    // The values follow the order of ?1 to ?6. undone_at has no placeholder; each new record
    // starts with NULL there.
    if (auto b = st->bind_all(db_.now_ms(), problem_id, function, strategy_word, data_text, expires_at); !b) {
      return std::unexpected(b.error());
    }
    if (auto r = st->run(); !r) return std::unexpected(r.error());
    // Has to be read on this connection before another insert, since it tells only the latest one.
    return c.last_insert_rowid();
  });
}

namespace {

// Holds a row with its strategy and data still as text, so that decoding happens after the
// database callback has returned.
struct RawRecord {
  UndoRecord record;
  std::string strategy;
  std::string data;
};

}  // namespace

db::Result<std::optional<UndoRecord>> UndoStore::get(std::int64_t id) const {
  auto raw = db_.with([&](db::Connection& c) -> db::Result<std::optional<RawRecord>> {
    auto st = c.prepare("SELECT id, at, problem_id, function, strategy, data, undone_at, expires_at FROM undo WHERE id = ?1");
    if (!st) return std::unexpected(st.error());
    if (auto b = st->bind_all(id); !b) return std::unexpected(b.error());
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    // No row is a success with an empty value, not an error.
    if (!*row) return std::optional<RawRecord>();
    auto rid = st->int64(0);
    auto at = st->int64(1);
    auto problem_id = st->opt_text(2);
    auto function = st->text(3);
    auto strategy = st->text(4);
    auto data = st->text(5);
    auto undone_at = st->opt_int64(6);
    auto expires_at = st->opt_int64(7);
    // The columns are checked together here; the dereferences below rely on it.
    if (const auto* err = db::first_error(rid, at, problem_id, function, strategy, data, undone_at, expires_at)) {
      return std::unexpected(*err);
    }
    RawRecord r;
    r.record.id = *rid;
    r.record.at = *at;
    r.record.problem_id = std::move(*problem_id);
    r.record.function = std::move(*function);
    r.record.undone_at = *undone_at;
    r.record.expires_at = *expires_at;
    r.strategy = std::move(*strategy);
    r.data = std::move(*data);
    return std::optional<RawRecord>(std::move(r));
  });
  if (!raw) return std::unexpected(raw.error());
  if (!*raw) return std::optional<UndoRecord>();
  RawRecord& r = **raw;
  const auto words = catalog::undo_strategy_words();
  bool known = false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i] == r.strategy) {
      // The position in the word list is taken as the enum value, so the list must keep the
      // enumerators' order.
      r.record.strategy = static_cast<UndoStrategy>(i);
      known = true;
    }
  }
  // An unknown word is an error rather than UndoStrategy::None, which would quietly pass for a
  // record without an undo.
  if (!known) return std::unexpected(db::DbError::json(json::unknown_variant(r.strategy, words)));
  auto data = json::read_value(r.data);
  if (!data) return std::unexpected(db::DbError::json(data.error().message()));
  r.record.data = std::move(*data);
  return std::optional<UndoRecord>(std::move(r.record));
}

db::Result<bool> UndoStore::available(std::int64_t id) const {
  auto r = get(id);
  if (!r) return std::unexpected(r.error());
  // A missing record is simply not available; only a failed read or decode is an error.
  if (!*r) return false;
  return is_available(**r, db_.now_ms());
}

db::Result<bool> UndoStore::mark_undone(std::int64_t id) const {
  return db_.with([&](db::Connection& c) -> db::Result<bool> {
    // The NULL test and the write are one statement, so of two calls for the same id only the
    // first changes the row, and its time is kept. Expiry is not tested here.
    auto st = c.prepare("UPDATE undo SET undone_at = ?1 WHERE id = ?2 AND undone_at IS NULL");
    if (!st) return std::unexpected(st.error());
    if (auto b = st->bind_all(db_.now_ms(), id); !b) return std::unexpected(b.error());
    if (auto r = st->run(); !r) return std::unexpected(r.error());
    // False means the id does not exist or the record was already undone; the two are not told
    // apart.
    return c.changes() == 1;
  });
}

}  // namespace core::undo
