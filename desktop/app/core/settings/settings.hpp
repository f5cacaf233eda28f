#pragma once
// Settings: keyed JSON values in the settings table, and the permission mode of each group of
// functions.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/core/db/db.hpp"
#include "common/json/reader.hpp"

namespace core::settings {

// Keys the app uses.
inline constexpr std::string_view key_server_url = "server_url";
inline constexpr std::string_view key_watch_on = "watch_on";
inline constexpr std::string_view key_watch = "watch";
inline constexpr std::string_view key_last_scan = "last_scan";
inline constexpr std::string_view key_language = "language";
inline constexpr std::string_view key_open_at_login_wanted = "open_at_login.wanted";
inline constexpr std::string_view key_open_at_login_show_next_start = "open_at_login.show_next_start";

// The group of functions one permission mode applies to.
class PermissionGroup {
 public:
  enum Value : std::uint8_t { Printer, Network, Power, Cleanup, Apps, Devices, System, Settings };
  constexpr PermissionGroup(Value v) : v_(v) {}  // NOLINT: implicit on purpose
  constexpr operator Value() const { return v_; }  // NOLINT

  // Every group, in order.
  static std::span<const PermissionGroup> all();
  static std::span<const std::string_view> words();
  std::string_view word() const;
  // "permission." followed by the word.
  std::string key() const;

  // The group whose word equals `word` exactly; none otherwise.
  static std::optional<PermissionGroup> parse(std::string_view word);
  // A JSON string holding a word, or a one-member object {"<word>": null}. Inside a reading
  // callback of tovelo_common::json (fails through the reader).
  static PermissionGroup deserialize(tovelo_common::json::Reader& r);
  // The same from an already-read argument value; the failure is the reader's description
  // ("unknown variant `x`, expected one of `printer`, ...").
  static std::expected<PermissionGroup, std::string> deserialize(const tovelo_common::json::Value& v);

 private:
  Value v_;
};

// What the user allows for a group.
class PermissionMode {
 public:
  enum Value : std::uint8_t { Auto, Ask, Never };
  constexpr PermissionMode(Value v) : v_(v) {}  // NOLINT: implicit on purpose
  constexpr operator Value() const { return v_; }  // NOLINT

  static std::span<const std::string_view> words();
  std::string_view word() const;
  static std::optional<PermissionMode> parse(std::string_view word);
  static PermissionMode deserialize(tovelo_common::json::Reader& r);
  static std::expected<PermissionMode, std::string> deserialize(const tovelo_common::json::Value& v);

 private:
  Value v_;
};

// ---- generic reading and writing of one key ----

// The stored JSON text of a key, or none without a row.
db::Result<std::optional<std::string>> get_raw(const db::Db& db, std::string_view key);

// Reads a key and decodes its text with `decode(tovelo_common::json::Reader&)`; the whole text
// must be that one value (white space may follow). A decoding failure is a Json error.
template <class F>
auto get(const db::Db& db, std::string_view key, F&& decode)
    -> db::Result<std::optional<decltype(decode(std::declval<tovelo_common::json::Reader&>()))>> {
  using T = decltype(decode(std::declval<tovelo_common::json::Reader&>()));
  auto raw = get_raw(db, key);
  if (!raw) return std::unexpected(raw.error());
  if (!*raw) return std::optional<T>();
  auto v = tovelo_common::json::read(**raw, decode);
  if (!v) return std::unexpected(db::DbError::json(v.error().message()));
  return std::optional<T>(std::move(*v));
}

db::Result<std::optional<std::string>> get_text(const db::Db& db, std::string_view key);
db::Result<std::optional<bool>> get_flag(const db::Db& db, std::string_view key);
db::Result<std::optional<tovelo_common::json::Value>> get_value(const db::Db& db, std::string_view key);

// Stores already-written compact JSON text under a key (insert or update), stamped with the
// current wall-clock time.
db::Result<void> set_raw(const db::Db& db, std::string_view key, std::string_view json_text);
db::Result<void> set_text(const db::Db& db, std::string_view key, std::string_view text);
db::Result<void> set_flag(const db::Db& db, std::string_view key, bool value);
db::Result<void> set_value(const db::Db& db, std::string_view key, const tovelo_common::json::Value& value);

// The readers that count an unreadable value or a database failure as "no row".
// `watch_on`: only a stored false turns the watch off.
bool watch_on(const db::Db& db);
// `open_at_login.show_next_start`: false unless stored true.
bool show_next_start(const db::Db& db);
// `server_url`: the stored text, else none.
std::optional<std::string> server_url(const db::Db& db);

// The permission operations over the one database connection.
class Settings {
 public:
  explicit Settings(const db::Db& db) : db_(db) {}

  // No row gives ask; a stored value other than one of the words is a Json error.
  db::Result<PermissionMode> permission(PermissionGroup group) const;
  // Every group with its mode, in group order; the first error stops it.
  db::Result<std::vector<std::pair<PermissionGroup, PermissionMode>>> permissions() const;
  db::Result<void> set_permission(PermissionGroup group, PermissionMode mode) const;

 private:
  const db::Db& db_;
};

// The `permissions_get` answer: [["printer","ask"],["network","ask"],...].
std::string permissions_json(const std::vector<std::pair<PermissionGroup, PermissionMode>>& list);

}  // namespace core::settings
