#pragma once
// The app's one SQLite connection, its schema migrations, and the error every store returns.
//
// A thin RAII layer over the SQLite C API: `Connection` (prepared-statement cache, batches,
// transactions), `Statement` (bound parameters, typed column reads). `Db` owns the connection
// behind one mutex; a store locks it for one statement, one query with its row reads, or one batch:
//
//   auto id = db.with([&](core::db::Connection& c) -> core::db::Result<std::int64_t> {
//     auto st = c.prepare("INSERT INTO t (a) VALUES (?1)");
//     if (!st) return std::unexpected(st.error());
//     if (auto r = st->bind_all(a); !r) return std::unexpected(r.error());
//     if (auto r = st->run(); !r) return std::unexpected(r.error());
//     return c.last_insert_rowid();
//   });
//
// Text never goes into SQL: every value is a bound parameter.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>

#include "common/clock/clock.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace core::db {

// The storage layer's error. Its text is what callers show or log.
class DbError {
 public:
  // An error of the SQLite library (open, prepare, bind, step, column read, transaction):
  // the extended result code and SQLite's own text.
  struct Sqlite {
    int code = 0;
    std::string message;
  };
  // A stored value that does not read or write as the JSON its store expects.
  struct Json {
    std::string message;
  };
  // The operating system's error while creating the database file's folder.
  struct Folder {
    std::error_code error;
  };
  // Every alias of a kind and number of digits is taken (made by the alias store).
  struct AliasMapFull {
    std::string what;
  };
  // The privacy filter's search failed inside the expression engine, so a text could not be
  // filtered (made by the filter, which shares the alias store's error).
  struct Filter {
    std::string message;
  };
  using Variant = std::variant<Sqlite, Json, Folder, AliasMapFull, Filter>;

  DbError(Variant v) : v_(std::move(v)) {}  // NOLINT: implicit on purpose

  static DbError sqlite(int code, std::string message) { return DbError(Sqlite{code, std::move(message)}); }
  static DbError json(std::string message) { return DbError(Json{std::move(message)}); }
  static DbError folder(std::error_code error) { return DbError(Folder{error}); }
  static DbError alias_map_full(std::string what) { return DbError(AliasMapFull{std::move(what)}); }
  static DbError filter(std::string message) { return DbError(Filter{std::move(message)}); }

  const Variant& variant() const { return v_; }
  bool is_sqlite() const { return std::holds_alternative<Sqlite>(v_); }
  bool is_json() const { return std::holds_alternative<Json>(v_); }
  bool is_folder() const { return std::holds_alternative<Folder>(v_); }
  bool is_alias_map_full() const { return std::holds_alternative<AliasMapFull>(v_); }
  bool is_filter() const { return std::holds_alternative<Filter>(v_); }
  // The SQLite extended result code, or 0 for the other variants.
  int sqlite_code() const;

  // "database error: {}", "bad JSON in the database: {}",
  // "database file folder could not be created: {}", "the alias map is full: {}",
  // "the privacy filter could not search the text: {}".
  std::string text() const;
  // The underlying cause's own text (SQLite's, the JSON reader's, the operating system's);
  // none for AliasMapFull; the engine's text for Filter.
  std::optional<std::string> cause() const;

 private:
  Variant v_;
};

template <class T>
using Result = std::expected<T, DbError>;

// The first failure among several results, or null when all succeeded:
//   if (auto* e = first_error(a, b, c)) return std::unexpected(*e);
template <class... R>
const DbError* first_error(const R&... r) {
  const DbError* e = nullptr;
  ((e = e != nullptr ? e : (r ? nullptr : &r.error())), ...);
  return e;
}

class Connection;

// One prepared statement. Parameters are numbered from 1, columns from 0. Going away, it is
// reset and handed back to its connection's cache. It lives inside the `Db::with` call that
// prepared it, so it is only ever used under the lock.
class Statement {
 public:
  Statement(Statement&& o) noexcept : conn_(std::exchange(o.conn_, nullptr)), stmt_(std::exchange(o.stmt_, nullptr)), sql_(std::move(o.sql_)) {}
  Statement& operator=(Statement&&) = delete;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  Result<void> bind(int index, std::int64_t v);
  Result<void> bind(int index, double v);
  Result<void> bind(int index, std::string_view text);
  Result<void> bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  Result<void> bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  Result<void> bind(int index, std::nullopt_t) { return bind_null(index); }
  Result<void> bind_null(int index);
  template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, std::int64_t>)
  Result<void> bind(int index, T v) {
    if constexpr (std::is_unsigned_v<T> && sizeof(T) >= sizeof(std::int64_t)) {
      if (v > static_cast<T>(INT64_MAX)) return out_of_range(index);
    }
    return bind(index, static_cast<std::int64_t>(v));
  }
  template <class T>
  Result<void> bind(int index, const std::optional<T>& v) {
    if (!v) return bind_null(index);
    return bind(index, *v);
  }
  // Binds the values to ?1, ?2, ... in order.
  template <class... A>
  Result<void> bind_all(const A&... a) {
    Result<void> r;
    int i = 0;
    ((r = r ? bind(++i, a) : r), ...);
    return r;
  }

  // Steps once: true when a row is ready to read, false when the statement is done.
  Result<bool> step();
  // Steps until the statement is done (rows are skipped).
  Result<void> run();

  // Typed reads of the current row. A NULL, a value of another type or an out-of-range number
  // fails with a Sqlite error naming the column.
  bool is_null(int col) const;
  Result<std::int64_t> int64(int col) const;
  Result<std::optional<std::int64_t>> opt_int64(int col) const;
  Result<std::uint32_t> u32(int col) const;
  Result<std::string> text(int col) const;
  Result<std::optional<std::string>> opt_text(int col) const;

 private:
  friend class Connection;
  Statement(Connection* conn, sqlite3_stmt* stmt, std::string sql) : conn_(conn), stmt_(stmt), sql_(std::move(sql)) {}
  Result<void> check_bind(int rc) const;
  DbError column_error(int col, std::string_view what) const;
  Result<void> out_of_range(int index) const;

  Connection* conn_;
  sqlite3_stmt* stmt_;
  std::string sql_;
};

// One open SQLite connection. Not thread-safe on its own: `Db` serialises every use.
class Connection {
 public:
  // Opens a file with the given SQLite open flags, extended result codes on and the given busy
  // time-out. Fails with Sqlite (also for a path holding a NUL byte).
  static Result<std::unique_ptr<Connection>> open(const std::filesystem::path& path, int flags, int busy_timeout_ms);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Prepares exactly one statement (text after it other than white space is refused). Statements
  // are cached by their text, so a store that prepares the same SQL again gets it ready-made.
  Result<Statement> prepare(std::string_view sql);
  // Executes every statement of the text in order; stops at the first failure.
  Result<void> batch(std::string_view sql);
  // Runs f() between "BEGIN IMMEDIATE" and "COMMIT"; when f fails (or throws), or the commit
  // fails, rolls back and passes the failure on. f returns Result<T>.
  template <class F>
  auto transaction(F&& f) -> decltype(f());

  std::int64_t last_insert_rowid() const;
  // Rows changed by the last INSERT, UPDATE or DELETE.
  std::int64_t changes() const;
  bool in_transaction() const;
  // The last error of this connection as a Sqlite DbError.
  DbError last_error() const;
  DbError error_from(int rc) const;
  // Rolls back an open transaction, ignoring a failure of the rollback itself.
  void rollback_quietly();

 private:
  friend class Statement;
  explicit Connection(sqlite3* db) : db_(db) {}
  void give_back(std::string sql, sqlite3_stmt* stmt);

  sqlite3* db_;
  std::unordered_map<std::string, sqlite3_stmt*> cache_;
};

template <class F>
auto Connection::transaction(F&& f) -> decltype(f()) {
  using R = decltype(f());
  if (auto b = batch("BEGIN IMMEDIATE"); !b) return R(std::unexpected(b.error()));
  struct Guard {
    Connection* c;
    ~Guard() {
      if (c) c->rollback_quietly();
    }
  } guard{this};
  R r = f();
  if (!r) return r;
  if (auto c = batch("COMMIT"); !c) return R(std::unexpected(c.error()));
  guard.c = nullptr;
  return r;
}

// The single connection of the process, behind one lock.
class Db {
 public:
  // Creates the file's folder, opens the file (read-write, create, URI names, no SQLite mutex,
  // extended codes, 5,000 ms busy time-out), turns on WAL and foreign keys, and migrates it to
  // `schema_version`. The clock gives the stores' time stamps.
  static Result<Db> open(const std::filesystem::path& path,
                         std::shared_ptr<const tovelo_common::clock::Clock> clock = tovelo_common::clock::system_clock());

  Db(Db&&) noexcept = default;
  Db& operator=(Db&&) noexcept = default;

  // Runs f(Connection&) with the lock held, and returns what f returns.
  template <class F>
  auto with(F&& f) const -> decltype(f(std::declval<Connection&>())) {
    std::lock_guard lock(state_->mutex);
    return f(*state_->conn);
  }

  // Wall-clock milliseconds since the Unix epoch; 0 when the clock reads before 1970.
  std::int64_t now_ms() const;
  const std::shared_ptr<const tovelo_common::clock::Clock>& clock() const { return state_->clock; }

 private:
  struct State {
    std::mutex mutex;
    std::unique_ptr<Connection> conn;
    std::shared_ptr<const tovelo_common::clock::Clock> clock;
  };
  explicit Db(std::unique_ptr<State> s) : state_(std::move(s)) {}
  std::unique_ptr<State> state_;
};

inline constexpr std::uint32_t schema_version = 4;

// The statements of migration step N (1-based) as one batch.
std::span<const std::string_view> migration_steps();

// Brings the schema to `schema_version`: each missing step in its own transaction together with
// its `user_version`; a failed step is rolled back and stops the run. A file whose version is
// already that or newer is left unchanged.
Result<void> migrate(Connection& c);

// Reads `user_version` as an unsigned 32-bit number.
Result<std::uint32_t> user_version(Connection& c);

// Empties the activity, undo, aliases and conversations tables in one transaction, so a failure
// leaves every table as it was. Settings stay.
Result<void> clear_local_data(Db& db);

}  // namespace core::db
