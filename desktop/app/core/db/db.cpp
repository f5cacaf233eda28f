#include "app/core/db/db.hpp"

#include <array>
#include <climits>

#include <fmt/format.h>
#include <sqlite3.h>

namespace core::db {

// ---- DbError ----

int DbError::sqlite_code() const {
  if (const auto* s = std::get_if<Sqlite>(&v_)) return s->code;
  // Zero equals SQLITE_OK, so this fallback cannot be mistaken for a failure code of SQLite.
  return 0;
}

std::string DbError::text() const {
  return std::visit(
      [](const auto& e) -> std::string {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, Sqlite>) {
          return fmt::format("database error: {}", e.message);
        } else if constexpr (std::is_same_v<E, Json>) {
          return fmt::format("bad JSON in the database: {}", e.message);
        } else if constexpr (std::is_same_v<E, Folder>) {
          return fmt::format("database file folder could not be created: {}", e.error.message());
        } else if constexpr (std::is_same_v<E, AliasMapFull>) {
          return fmt::format("the alias map is full: {}", e.what);
        } else {
          // This branch takes whatever is left, which is Filter alone. A further alternative in
          // the variant would still compile and be reported as a filter failure, so it needs its
          // own branch above.
          return fmt::format("the privacy filter could not search the text: {}", e.message);
        }
      },
      v_);
}

std::optional<std::string> DbError::cause() const {
  // The return type is spelled out because std::visit needs one type for all alternatives, while
  // the branches yield a string or nullopt.
  return std::visit(
      [](const auto& e) -> std::optional<std::string> {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, Sqlite>) {
          return e.message;
        } else if constexpr (std::is_same_v<E, Json>) {
          return e.message;
        } else if constexpr (std::is_same_v<E, Folder>) {
          return e.error.message();
        } else if constexpr (std::is_same_v<E, Filter>) {
          return e.message;
        } else {
          return std::nullopt;
        }
      },
      v_);
}

// ---- Statement ----

Statement::~Statement() {
  // The move constructor nulls stmt_, so only the final holder returns the handle.
  if (stmt_ == nullptr) return;
  if (conn_ != nullptr) {
    conn_->give_back(std::move(sql_), stmt_);
  } else {
    sqlite3_finalize(stmt_);
  }
}

Result<void> Statement::check_bind(int rc) const {
  if (rc == SQLITE_OK) return {};
  return std::unexpected(conn_->error_from(rc));
}

// Reached from the template bind when an unsigned 64-bit value exceeds INT64_MAX, for example
// 9223372036854775808, which the cast would turn negative. SQLite is not called, so code and text
// are made up here.
Result<void> Statement::out_of_range(int index) const {
  return std::unexpected(DbError::sqlite(SQLITE_RANGE, fmt::format("parameter {} is too large for a 64-bit integer", index)));
}

// Index 0 fails with SQLITE_RANGE. A parameter left unbound reads as NULL, also on a cached
// statement, because give_back cleared the values of its previous use.
Result<void> Statement::bind(int index, std::int64_t v) { return check_bind(sqlite3_bind_int64(stmt_, index, v)); }

Result<void> Statement::bind(int index, double v) { return check_bind(sqlite3_bind_double(stmt_, index, v)); }

Result<void> Statement::bind(int index, std::string_view text) {
  // A zero-length text must still bind as text, not NULL: give SQLite a non-null pointer.
  static const char empty = 0;
  const char* p = text.data() != nullptr ? text.data() : &empty;
  // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the viewed string may be gone
  // by the time the statement is stepped. The length is passed along, so the text needs no
  // terminator.
  return check_bind(sqlite3_bind_text64(stmt_, index, p, text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

Result<void> Statement::bind_null(int index) { return check_bind(sqlite3_bind_null(stmt_, index)); }

Result<bool> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // The error is taken before the reset, which is another call on the same connection and could
  // change what error_from finds.
  DbError e = conn_->error_from(rc);
  sqlite3_reset(stmt_);
  return std::unexpected(std::move(e));
}

// A failed step has already reset the statement, so the error can be passed on without further
// clean-up.
Result<void> Statement::run() {
  for (;;) {
    auto r = step();
    if (!r) return std::unexpected(r.error());
    if (!*r) return {};
  }
}

bool Statement::is_null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }

namespace {

std::string_view type_name(int t) {
  switch (t) {
    case SQLITE_INTEGER: return "an integer";
    case SQLITE_FLOAT: return "a real number";
    case SQLITE_TEXT: return "text";
    case SQLITE_BLOB: return "a blob";
    default: return "NULL";
  }
}

}  // namespace

DbError Statement::column_error(int col, std::string_view what) const {
  const char* name = sqlite3_column_name(stmt_, col);
  // SQLite reports no error for a mismatched read, so the code is chosen here. The name can be
  // null, for instance for a column index the statement does not have, hence the "?".
  return DbError::sqlite(SQLITE_MISMATCH,
                         fmt::format("column {} ({}) {}", col, name != nullptr ? name : "?", what));
}

Result<std::int64_t> Statement::int64(int col) const {
  int t = sqlite3_column_type(stmt_, col);
  // The type is checked first because sqlite3_column_int64 converts instead of failing: the text
  // 'abc' would read as 0 and the real number 2.7 as 2.
  if (t != SQLITE_INTEGER) return std::unexpected(column_error(col, fmt::format("holds {}, not an integer", type_name(t))));
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, col));
}

Result<std::optional<std::int64_t>> Statement::opt_int64(int col) const {
  // Only a true NULL becomes nullopt; a value of the wrong type still fails in int64.
  if (is_null(col)) return std::optional<std::int64_t>();
  auto v = int64(col);
  if (!v) return std::unexpected(v.error());
  return std::optional<std::int64_t>(*v);
}

Result<std::uint32_t> Statement::u32(int col) const {
  auto v = int64(col);
  if (!v) return std::unexpected(v.error());
  // Without this check the cast would wrap: -1 would become 4294967295, and 4294967296 would
  // become 0.
  if (*v < 0 || *v > static_cast<std::int64_t>(UINT32_MAX)) {
    return std::unexpected(column_error(col, fmt::format("value {} is out of range for an unsigned 32-bit number", *v)));
  }
  return static_cast<std::uint32_t>(*v);
}

Result<std::string> Statement::text(int col) const {
  int t = sqlite3_column_type(stmt_, col);
  if (t != SQLITE_TEXT) return std::unexpected(column_error(col, fmt::format("holds {}, not text", type_name(t))));
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  // The byte count is asked for after sqlite3_column_text, so that it is the length of the UTF-8
  // form just produced. Using it, rather than a terminator, keeps text with embedded NUL bytes
  // whole.
  const int n = sqlite3_column_bytes(stmt_, col);
  if (p == nullptr) return std::string();
  return std::string(p, static_cast<std::size_t>(n));
}

Result<std::optional<std::string>> Statement::opt_text(int col) const {
  // An empty text is not NULL: it comes back as an engaged optional holding an empty string.
  if (is_null(col)) return std::optional<std::string>();
  auto v = text(col);
  if (!v) return std::unexpected(v.error());
  return std::optional<std::string>(std::move(*v));
}

// ---- Connection ----

Result<std::unique_ptr<Connection>> Connection::open(const std::filesystem::path& path, int flags, int busy_timeout_ms) {
  const std::string& native = path.native();
  if (native.find('\0') != std::string::npos) {
    return std::unexpected(DbError::sqlite(SQLITE_MISUSE, "the database path holds a NUL byte"));
  }
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(native.c_str(), &raw, flags, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually hands out a handle even when opening fails. Message and code are copied from
    // it before it is closed; with no handle, the text for the bare code has to do.
    std::string msg = raw != nullptr ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
    int code = raw != nullptr ? sqlite3_extended_errcode(raw) : rc;
    sqlite3_close_v2(raw);
    return std::unexpected(DbError::sqlite(code, std::move(msg)));
  }
  // From here the Connection owns the handle, so the early return below closes it too.
  std::unique_ptr<Connection> c(new Connection(raw));
  sqlite3_extended_result_codes(raw, 1);
  if (int b = sqlite3_busy_timeout(raw, busy_timeout_ms); b != SQLITE_OK) return std::unexpected(c->error_from(b));
  return c;
}

Connection::~Connection() {
  // Cached statements are finalized before the close, because sqlite3_close_v2 keeps the database
  // open behind the scenes while any statement on it remains.
  for (auto& [sql, stmt] : cache_) sqlite3_finalize(stmt);
  cache_.clear();
  sqlite3_close_v2(db_);
}

DbError Connection::last_error() const {
  return DbError::sqlite(sqlite3_extended_errcode(db_), sqlite3_errmsg(db_));
}

DbError Connection::error_from(int rc) const {
  // sqlite3_errmsg describes the most recent failure of this connection; when it does not match
  // the code we were given (a bind failure, say), SQLite's text for the code is the better one.
  const int last = sqlite3_extended_errcode(db_);
  // The low byte is the primary code and the higher bits refine it. Given rc 19
  // (SQLITE_CONSTRAINT) and last 2067 (SQLITE_CONSTRAINT_UNIQUE), 2067 & 0xff is 19, so the more
  // exact 2067 is reported with its message.
  if ((last & 0xff) == (rc & 0xff) && last != SQLITE_OK) return DbError::sqlite(last, sqlite3_errmsg(db_));
  return DbError::sqlite(rc, sqlite3_errstr(rc));
}

namespace {

bool only_space(const char* p) {
  if (p == nullptr) return true;
  for (; *p != 0; ++p) {
    if (*p != ' ' && *p != '\n' && *p != '\t' && *p != '\r' && *p != '\f' && *p != '\v') return false;
  }
  return true;
}

// Counts idle statements only, since prepare takes a statement out of the cache while it is in
// use.
constexpr std::size_t max_cached = 64;

}  // namespace

Result<Statement> Connection::prepare(std::string_view sql) {
  std::string key(sql);
  if (auto it = cache_.find(key); it != cache_.end()) {
    sqlite3_stmt* s = it->second;
    // Removing the entry gives this caller sole use of the handle. A nested prepare of the same
    // SQL finds nothing and compiles a second one, so two loops cannot disturb each other's
    // position or bindings.
    cache_.erase(it);
    return Statement(this, s, std::move(key));
  }
  if (sql.size() > static_cast<std::size_t>(INT_MAX)) return std::unexpected(DbError::sqlite(SQLITE_TOOBIG, "statement too long"));
  sqlite3_stmt* s = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v2(db_, key.c_str(), static_cast<int>(key.size()), &s, &tail);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(s);
    return std::unexpected(error_from(rc));
  }
  // SQLite reports success with a null statement when the text holds only white space or a
  // comment.
  if (s == nullptr) return std::unexpected(DbError::sqlite(SQLITE_MISUSE, "empty statement"));
  // The tail points into key, so it has to be examined before key is moved into the Statement.
  // "SELECT 1; " passes, while "SELECT 1; SELECT 2" is refused instead of silently dropping the
  // second part.
  if (!only_space(tail)) {
    sqlite3_finalize(s);
    return std::unexpected(DbError::sqlite(SQLITE_MISUSE, "more than one statement given where one was expected"));
  }
  return Statement(this, s, std::move(key));
}

void Connection::give_back(std::string sql, sqlite3_stmt* stmt) {
  // The reset ends any unfinished read, and clearing drops the bound values, before the handle can
  // be reused. When two statements with the same SQL were live, the first one back is cached and
  // the second finalized.
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  if (cache_.size() < max_cached && !cache_.contains(sql)) {
    cache_.emplace(std::move(sql), stmt);
  } else {
    sqlite3_finalize(stmt);
  }
}

// Each statement is compiled only after the one before it has run, so a CREATE INDEX can refer to
// a table created earlier in the same text. No transaction is opened here: without one around the
// call, statements before a failure stay in effect.
Result<void> Connection::batch(std::string_view sql) {
  std::string text(sql);
  const char* p = text.c_str();
  const char* end = p + text.size();
  while (p < end) {
    sqlite3_stmt* s = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(db_, p, static_cast<int>(end - p), &s, &tail);
    if (rc != SQLITE_OK) {
      sqlite3_finalize(s);
      return std::unexpected(error_from(rc));
    }
    p = tail;
    if (s == nullptr) continue;  // white space or a comment
    for (;;) {
      rc = sqlite3_step(s);
      if (rc == SQLITE_ROW) continue;
      break;
    }
    if (rc != SQLITE_DONE) {
      // Captured before the finalize for the same reason as in Statement::step.
      DbError e = error_from(rc);
      sqlite3_finalize(s);
      return std::unexpected(std::move(e));
    }
    sqlite3_finalize(s);
  }
  return {};
}

void Connection::rollback_quietly() {
  // SQLite ends the transaction by itself on some failures, such as a full disk; a ROLLBACK would
  // then fail with nothing to undo.
  if (!in_transaction()) return;
  (void)batch("ROLLBACK");
}

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }

// SQLite leaves autocommit mode at BEGIN and returns to it at COMMIT or ROLLBACK.
bool Connection::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

// ---- schema ----

namespace {

// A file that has passed this step never runs it again, so later changes to these tables belong in
// a new step. In aliases a value has one alias per kind, while an alias is unique across kinds.
constexpr std::string_view step1 =
    "CREATE TABLE settings (\n"
    "  key TEXT PRIMARY KEY,\n"
    "  value TEXT NOT NULL,\n"
    "  updated_at INTEGER NOT NULL\n"
    ");\n"
    "CREATE TABLE activity (\n"
    "  id INTEGER PRIMARY KEY,\n"
    "  at INTEGER NOT NULL,\n"
    "  problem_id TEXT,\n"
    "  kind TEXT NOT NULL,\n"
    "  function TEXT,\n"
    "  title TEXT NOT NULL,\n"
    "  status TEXT NOT NULL,\n"
    "  detail TEXT,\n"
    "  undo_id INTEGER\n"
    ");\n"
    "CREATE INDEX activity_at_idx ON activity(at DESC);\n"
    "CREATE TABLE undo (\n"
    "  id INTEGER PRIMARY KEY,\n"
    "  at INTEGER NOT NULL,\n"
    "  problem_id TEXT,\n"
    "  function TEXT NOT NULL,\n"
    "  strategy TEXT NOT NULL,\n"
    "  data TEXT NOT NULL,\n"
    "  undone_at INTEGER,\n"
    "  expires_at INTEGER\n"
    ");\n"
    "CREATE TABLE aliases (\n"
    "  kind TEXT NOT NULL,\n"
    "  value TEXT NOT NULL,\n"
    "  alias TEXT NOT NULL UNIQUE,\n"
    "  created_at INTEGER NOT NULL,\n"
    "  PRIMARY KEY (kind, value)\n"
    ");\n";

// The column allows NULL because rows already stored get no value for it; SQLite refuses to add a
// NOT NULL column without a default.
constexpr std::string_view step2 = "ALTER TABLE aliases ADD COLUMN shown TEXT;\n";

constexpr std::string_view step3 = "ALTER TABLE aliases ADD COLUMN in_text INTEGER;\n";

constexpr std::string_view step4 =
    "CREATE TABLE conversations (\n"
    "  id TEXT PRIMARY KEY,\n"
    "  title TEXT,\n"
    "  started_at INTEGER NOT NULL,\n"
    "  updated_at INTEGER NOT NULL,\n"
    "  status TEXT NOT NULL,\n"
    "  problems INTEGER NOT NULL,\n"
    "  last_problem_id TEXT,\n"
    "  entries TEXT NOT NULL\n"
    ");\n"
    "CREATE INDEX conversations_updated_idx ON conversations(updated_at DESC);\n";

// Entry n - 1 leads to version n. Grow this list together with schema_version: an extra entry does
// not compile, but a missing one becomes an empty step that still raises the version.
constexpr std::array<std::string_view, schema_version> steps = {step1, step2, step3, step4};

}  // namespace

std::span<const std::string_view> migration_steps() { return steps; }

// A new file reads as 0, so migrate runs every step on it. The statement is reset when it goes out
// of scope, so no read is left open when migrate begins its transaction.
Result<std::uint32_t> user_version(Connection& c) {
  auto st = c.prepare("PRAGMA user_version");
  if (!st) return std::unexpected(st.error());
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(DbError::sqlite(SQLITE_ERROR, "PRAGMA user_version gave no row"));
  auto v = st->int64(0);
  if (!v) return std::unexpected(v.error());
  if (*v < 0 || *v > static_cast<std::int64_t>(UINT32_MAX)) {
    return std::unexpected(DbError::sqlite(SQLITE_MISMATCH, fmt::format("user_version {} is not an unsigned 32-bit number", *v)));
  }
  return static_cast<std::uint32_t>(*v);
}

Result<void> migrate(Connection& c) {
  auto version = user_version(c);
  if (!version) return std::unexpected(version.error());
  // A file at version 2 runs steps[2] and steps[3] and ends at 4; a file at 4 skips the loop.
  for (std::uint32_t n = *version + 1; n <= schema_version; ++n) {
    // The version number is our own constant; a pragma takes no bound parameters.
    const std::string set_version = fmt::format("PRAGMA user_version = {}", n);
    Result<void> r = c.batch("BEGIN DEFERRED");
    // Each stage runs only if the one before succeeded. The version is written inside the
    // transaction, so an interruption cannot leave new tables with the old number, which would
    // make the next start repeat the step and fail.
    if (r) r = c.batch(steps[n - 1]);
    if (r) r = c.batch(set_version);
    if (r) r = c.batch("COMMIT");
    if (!r) {
      c.rollback_quietly();
      return r;
    }
  }
  return {};
}

// ---- Db ----

Result<Db> Db::open(const std::filesystem::path& path, std::shared_ptr<const tovelo_common::clock::Clock> clock) {
  const std::filesystem::path parent = path.parent_path();
  // A bare file name has an empty parent and needs no folder. An existing folder is not an error.
  if (!parent.empty() && path.has_filename()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return std::unexpected(DbError::folder(ec));
  }
  auto conn = Connection::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, 5000);
  if (!conn) return std::unexpected(conn.error());
  Connection& c = **conn;
  // journal_mode answers with a row holding the mode in force; it is read and ignored.
  if (auto r = c.batch("PRAGMA journal_mode = WAL"); !r) return std::unexpected(r.error());
  // With the write-ahead log, NORMAL syncs at checkpoints instead of at every commit: a crash of
  // the app loses nothing and the file stays consistent; a power cut may lose the last commits.
  // A streamed conversation is saved once per finished message, and a sync each time would cost
  // more than the message itself.
  if (auto r = c.batch("PRAGMA synchronous = NORMAL"); !r) return std::unexpected(r.error());
  // This setting belongs to the connection, not the file, so each open repeats it. SQLite ignores
  // it inside a transaction, hence its place before migrate.
  if (auto r = c.batch("PRAGMA foreign_keys = ON"); !r) return std::unexpected(r.error());
  if (auto r = migrate(c); !r) return std::unexpected(r.error());
  // The state lives on the heap because a mutex cannot be moved; moving a Db only passes the
  // pointer on.
  auto state = std::make_unique<State>();
  state->conn = std::move(*conn);
  // An explicitly passed null clock falls back to the system clock, so now_ms can rely on one
  // being there.
  state->clock = clock ? std::move(clock) : tovelo_common::clock::system_clock();
  return Db(std::move(state));
}

std::int64_t Db::now_ms() const {
  const std::int64_t ms = state_->clock->wall_ms();
  return ms < 0 ? 0 : ms;
}

Result<void> clear_local_data(Db& db) {
  // The work must go through c: calling db.with again in here would lock the same non-recursive
  // mutex twice.
  return db.with([](Connection& c) {
    return c.transaction([&]() -> Result<void> {
      return c.batch("DELETE FROM activity; DELETE FROM undo; DELETE FROM aliases; DELETE FROM conversations;");
    });
  });
}

}  // namespace core::db
