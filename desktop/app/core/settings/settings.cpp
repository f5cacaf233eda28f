/*
 * Keeps settings as JSON text, one row per key, and builds the permission modes on top of that.
 * Reads go from get_raw through the get template, which decodes the text; the setters encode their
 * value and end in set_raw. A permission is the word of its mode, stored under a key made from the
 * word of its group, so the word tables are part of the stored format. Failures travel back as
 * results, except in watch_on, show_next_start and server_url, which fall back to a default.
 */
#include "app/core/settings/settings.hpp"

#include "common/json/writer.hpp"

namespace core::settings {

namespace json = tovelo_common::json;

namespace {

// Indexed by PermissionGroup::Value, so this table, groups and the enum must share one order:
// Power is 2, group_words[2] is "power" and groups[2] is Power. The words also form the stored
// keys; after renaming one, the old row is no longer found and the group falls back to ask.
constexpr std::array<std::string_view, 8> group_words = {"printer", "network", "power", "cleanup",
                                                         "apps",    "devices", "system", "settings"};
constexpr std::array<PermissionGroup, 8> groups = {
    PermissionGroup::Printer, PermissionGroup::Network, PermissionGroup::Power,  PermissionGroup::Cleanup,
    PermissionGroup::Apps,    PermissionGroup::Devices, PermissionGroup::System, PermissionGroup::Settings};
// Indexed by PermissionMode::Value. These words are the stored values, so a renamed word makes
// existing rows fail to decode.
constexpr std::array<std::string_view, 3> mode_words = {"auto", "ask", "never"};

// Exact, case-sensitive match that gives the position in the table: "power" gives 2 in
// group_words, "Power" gives none.
std::optional<std::size_t> find_word(std::span<const std::string_view> words, std::string_view w) {
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i] == w) return i;
  }
  return std::nullopt;
}

template <class T>
std::expected<T, std::string> from_value(const json::Value& v, T (*read)(json::Reader&)) {
  // Writing the value out and reading it again sends it through the same reader function as stored
  // text, so both routes accept the same forms.
  const std::string text = json::to_compact(v);
  auto r = json::read(text, read);
  if (!r) return std::unexpected(r.error().description);
  return *r;
}

}  // namespace

// ---- PermissionGroup ----

std::span<const PermissionGroup> PermissionGroup::all() { return groups; }
std::span<const std::string_view> PermissionGroup::words() { return group_words; }
std::string_view PermissionGroup::word() const { return group_words[v_]; }
std::string PermissionGroup::key() const { return std::string("permission.").append(word()); }

std::optional<PermissionGroup> PermissionGroup::parse(std::string_view word) {
  auto i = find_word(group_words, word);
  if (!i) return std::nullopt;
  return groups[*i];
}

PermissionGroup PermissionGroup::deserialize(json::Reader& r) {
  return groups[r.read_unit_variant(group_words, "enum PermissionGroup")];
}

std::expected<PermissionGroup, std::string> PermissionGroup::deserialize(const json::Value& v) {
  // deserialize is overloaded; the parameter type of from_value picks the Reader version, so this
  // does not call itself.
  return from_value<PermissionGroup>(v, &PermissionGroup::deserialize);
}

// ---- PermissionMode ----

std::span<const std::string_view> PermissionMode::words() { return mode_words; }
std::string_view PermissionMode::word() const { return mode_words[v_]; }

std::optional<PermissionMode> PermissionMode::parse(std::string_view word) {
  auto i = find_word(mode_words, word);
  if (!i) return std::nullopt;
  // There is no table of modes, the position itself becomes the enum value: "ask" is at 1, and Ask
  // is 1.
  return PermissionMode(static_cast<Value>(*i));
}

PermissionMode PermissionMode::deserialize(json::Reader& r) {
  return PermissionMode(static_cast<Value>(r.read_unit_variant(mode_words, "enum PermissionMode")));
}

std::expected<PermissionMode, std::string> PermissionMode::deserialize(const json::Value& v) {
  return from_value<PermissionMode>(v, &PermissionMode::deserialize);
}

// ---- one key ----

db::Result<std::optional<std::string>> get_raw(const db::Db& db, std::string_view key) {
  return db.with([&](db::Connection& c) -> db::Result<std::optional<std::string>> {
    auto st = c.prepare("SELECT value FROM settings WHERE key = ?1");
    if (!st) return std::unexpected(st.error());
    if (auto b = st->bind_all(key); !b) return std::unexpected(b.error());
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    // A missing row is a success holding an empty optional, which keeps it apart from a database
    // error.
    if (!*row) return std::optional<std::string>();
    auto v = st->text(0);
    if (!v) return std::unexpected(v.error());
    return std::optional<std::string>(std::move(*v));
  });
}

db::Result<std::optional<std::string>> get_text(const db::Db& db, std::string_view key) {
  return get(db, key, [](json::Reader& r) { return r.read_string(); });
}

db::Result<std::optional<bool>> get_flag(const db::Db& db, std::string_view key) {
  return get(db, key, [](json::Reader& r) { return r.read_bool(); });
}

db::Result<std::optional<json::Value>> get_value(const db::Db& db, std::string_view key) {
  return get(db, key, [](json::Reader& r) { return r.read_value(); });
}

db::Result<void> set_raw(const db::Db& db, std::string_view key, std::string_view json_text) {
  return db.with([&](db::Connection& c) -> db::Result<void> {
    // One statement inserts or overwrites, so callers need not check for the row first; "excluded"
    // is the row that was to be inserted. The text is not checked here: malformed JSON would be
    // stored and fail only when a later get decodes it.
    auto st = c.prepare(
        "INSERT INTO settings (key, value, updated_at) VALUES (?1, ?2, ?3) "
        "ON CONFLICT(key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at");
    if (!st) return std::unexpected(st.error());
    if (auto b = st->bind_all(key, json_text, db.now_ms()); !b) return std::unexpected(b.error());
    return st->run();
  });
}

db::Result<void> set_text(const db::Db& db, std::string_view key, std::string_view text) {
  std::string out;
  // Adds the quotes and escapes that read_string expects, so ask is stored as "ask" with its
  // quotes.
  json::write_string(out, text);
  return set_raw(db, key, out);
}

db::Result<void> set_flag(const db::Db& db, std::string_view key, bool value) {
  return set_raw(db, key, value ? "true" : "false");
}

db::Result<void> set_value(const db::Db& db, std::string_view key, const json::Value& value) {
  std::string out;
  // Writing the value may throw. That becomes a Json error before set_raw is reached, so the old
  // row stays.
  try {
    json::write_value(out, value);
  } catch (const std::exception& e) {
    return std::unexpected(db::DbError::json(e.what()));
  }
  return set_raw(db, key, out);
}

bool watch_on(const db::Db& db) {
  auto v = get_flag(db, key_watch_on);
  // The three tests ask in turn whether the read worked, a row exists and its value is true. An
  // error, no row and a stored true all give true.
  return !(v && *v && !**v);
}

bool show_next_start(const db::Db& db) {
  auto v = get_flag(db, key_open_at_login_show_next_start);
  return v && *v && **v;
}

std::optional<std::string> server_url(const db::Db& db) {
  auto v = get_text(db, key_server_url);
  if (!v) return std::nullopt;
  // On success *v is itself an optional, so a missing row also gives none.
  return std::move(*v);
}

// ---- permissions ----

db::Result<PermissionMode> Settings::permission(PermissionGroup group) const {
  // The lambda is needed because an overloaded deserialize cannot be passed to the template by
  // name.
  auto v = get(db_, group.key(), [](json::Reader& r) { return PermissionMode::deserialize(r); });
  if (!v) return std::unexpected(v.error());
  // Only a missing row becomes ask; a failed read was returned above and does not pass for a mode.
  return v->value_or(PermissionMode::Ask);
}

db::Result<std::vector<std::pair<PermissionGroup, PermissionMode>>> Settings::permissions() const {
  std::vector<std::pair<PermissionGroup, PermissionMode>> out;
  out.reserve(groups.size());
  for (PermissionGroup g : groups) {
    // One separate read per group. An error drops the modes gathered so far, so callers never get
    // a partial list.
    auto m = permission(g);
    if (!m) return std::unexpected(m.error());
    out.emplace_back(g, *m);
  }
  return out;
}

db::Result<void> Settings::set_permission(PermissionGroup group, PermissionMode mode) const {
  return set_text(db_, group.key(), mode.word());
}

std::string permissions_json(const std::vector<std::pair<PermissionGroup, PermissionMode>>& list) {
  std::string out = "[";
  for (std::size_t i = 0; i < list.size(); ++i) {
    // The comma goes before each pair but the first, so an empty list gives [] and one pair gives
    // [["power","never"]].
    if (i) out.push_back(',');
    out.push_back('[');
    json::write_string(out, list[i].first.word());
    out.push_back(',');
    json::write_string(out, list[i].second.word());
    out.push_back(']');
  }
  out.push_back(']');
  return out;
}

}  // namespace core::settings
