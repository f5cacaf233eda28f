/*
 * Turns catalog JSON into typed records, looks up and adapts those records for a platform, and
 * writes undo sections back as JSON. read_catalog walks the top-level object and passes each
 * element of its functions array to read_function, which calls read_undo and read_impl_map for the
 * nested parts. They all share one Reader, so each must leave it just past its own value or the
 * caller would go on from the wrong place. Enumerations go through the word tables in both
 * directions.
 */
#include "common/catalog/catalog.hpp"

#include <array>

#include <fmt/format.h>

#include "common/json/writer.hpp"

namespace tovelo_common::catalog {

namespace {

// The position of a word is the numeric value of its enumerator, in this table and the next three.
// Reading casts the index to the enumeration and word() casts it back, so "ui" at index 2 is
// FunctionKind::Ui. Reordering a table or its enumeration alone would silently change meanings.
constexpr std::array<std::string_view, 3> kind_words{"check", "action", "ui"};
constexpr std::array<std::string_view, 4> risk_words_{"none", "low", "medium", "high"};
constexpr std::array<std::string_view, 2> platform_words_{"macos", "windows"};
constexpr std::array<std::string_view, 4> strategy_words{"snapshot", "inverse", "holding-folder", "none"};
constexpr std::array<std::string_view, 2> impl_words{"builtin", "script"};

using json::Reader;

// Reads a map of text to text whose repeated keys keep their last value.
std::map<std::string, std::string> read_text_map(Reader& r) {
  std::map<std::string, std::string> m;
  r.begin_object("a map");
  while (auto key = r.next_key()) {
    m.insert_or_assign(std::move(*key), r.read_string());
  }
  return m;
}

// The key has already been consumed when it is matched here, so the caller passes its offset and
// an unknown platform is reported at the key, not at the value after it. The key "windows" matches
// index 1 and gives Platform::Windows.
Platform read_platform_key(Reader& r, const std::string& key, std::size_t key_offset) {
  for (std::size_t i = 0; i < platform_words_.size(); ++i) {
    if (platform_words_[i] == key) return static_cast<Platform>(i);
  }
  r.fail_at(json::unknown_variant(key, platform_words_), key_offset);
}

// An implementation object: the "type" member decides the variant, wherever it stands.
Impl read_impl(Reader& r) {
  // Works in two passes because "type" may come after the members it governs. The first pass only
  // notes where each value starts and skips it; the second seeks back and reads the values the
  // chosen variant needs.
  r.begin_object("internally tagged enum Impl");
  std::optional<std::size_t> type_at;
  std::vector<std::pair<std::string, std::size_t>> members;
  while (auto key = r.next_key()) {
    r.peek();
    // Taken before skip_value, so that seeking here later reads this same value again.
    std::size_t at = r.offset();
    if (*key == "type") {
      if (type_at) r.fail("duplicate field `type`");
      type_at = at;
    } else {
      members.emplace_back(std::move(*key), at);
    }
    r.skip_value();
  }
  // The position after the whole object, kept because the seeks below move the reader back. Errors
  // about missing members point one byte before it, at the object's end.
  const std::size_t end = r.offset();
  if (!type_at) r.fail_at("missing field `type`", end - 1);
  r.seek(*type_at);
  std::size_t variant = r.read_word(impl_words);
  Impl result;
  // Index 0 in impl_words is "builtin", which has no members, so any others found are ignored,
  // even a "file". The only other index is "script".
  if (variant == 0) {
    result = ImplBuiltin{};
  } else {
    ImplScript s;
    bool have_file = false, have_sha = false;
    for (auto& [key, at] : members) {
      // Only these two members are read and checked for repeats; other names are passed over.
      if (key == "file" || key == "sha256") {
        bool& have = key == "file" ? have_file : have_sha;
        if (have) r.fail_at(fmt::format("duplicate field `{}`", key), at);
        have = true;
        r.seek(at);
        (key == "file" ? s.file : s.sha256) = r.read_string();
      }
    }
    if (!have_file) r.fail_at("missing field `file`", end - 1);
    if (!have_sha) r.fail_at("missing field `sha256`", end - 1);
    result = std::move(s);
  }
  // Without this the caller would continue from the last value read, in the middle of the object.
  r.seek(end);
  return result;
}

std::map<Platform, Impl> read_impl_map(Reader& r) {
  std::map<Platform, Impl> m;
  // A null counts as an empty map, the same result as leaving "impl" out.
  if (r.take_null()) return m;
  r.begin_object("a map");
  while (auto key = r.next_key()) {
    Platform p = read_platform_key(r, *key, r.key_offset());
    // A platform given twice keeps its last implementation, though the earlier one must still be
    // well formed to get this far.
    m.insert_or_assign(p, read_impl(r));
  }
  return m;
}

}  // namespace

// These four overloads index without a bounds check, so the argument must be a declared
// enumerator.
std::string_view word(FunctionKind k) { return kind_words[static_cast<std::size_t>(k)]; }
std::string_view word(Risk x) { return risk_words_[static_cast<std::size_t>(x)]; }
std::string_view word(Platform p) { return platform_words_[static_cast<std::size_t>(p)]; }
std::string_view word(UndoStrategy s) { return strategy_words[static_cast<std::size_t>(s)]; }
std::span<const std::string_view> function_kind_words() { return kind_words; }
std::span<const std::string_view> risk_words() { return risk_words_; }
std::span<const std::string_view> platform_words() { return platform_words_; }
std::span<const std::string_view> undo_strategy_words() { return strategy_words; }

Undo read_undo(Reader& r) {
  r.begin_object("struct Undo");
  json::ObjectFields f(r, {"strategy", "note", "note_windows", "data", "aliases"});
  Undo u;
  while (auto key = r.next_key()) {
    // A member not listed above is ignored, but its value must still be skipped so that the next
    // call to next_key starts at a key.
    if (!f.take(*key)) {
      r.skip_value();
    } else if (*key == "strategy") {
      u.strategy = static_cast<UndoStrategy>(r.read_word(strategy_words));
    } else if (*key == "note") {
      u.note = r.read_string();
    } else if (*key == "note_windows") {
      json::read_optional(r, u.note_windows, [&] { return r.read_string(); });
    } else if (*key == "data") {
      json::read_optional(r, u.data, [&] { return r.read_value(); });
    } else if (*key == "aliases") {
      u.aliases = read_text_map(r);
    }
  }
  // Can only run after the loop, once every member has been seen. The Windows note, data and
  // aliases may be absent and then keep their empty defaults.
  f.require({"strategy", "note"});
  return u;
}

std::expected<Undo, std::string> read_undo(std::string_view json_text) {
  // The lambda picks the Reader overload, which raises failures through the reader; json::read
  // turns them into an error whose message is returned here.
  auto r = json::read(json_text, [](Reader& rd) { return read_undo(rd); });
  if (!r) return std::unexpected(r.error().message());
  return std::move(*r);
}

namespace {

CatalogFunction read_function(Reader& r) {
  r.begin_object("struct CatalogFunction");
  json::ObjectFields f(r, {"id", "kind", "title", "summary", "title_windows", "summary_windows", "platforms",
                           "risk", "needs_admin", "needs_admin_windows", "permission_group", "params",
                           "params_windows", "aliases", "returns", "undo", "verify", "timeout_sec", "impl"});
  CatalogFunction fn;
  while (auto key = r.next_key()) {
    const std::string& k = *key;
    if (!f.take(k)) {
      r.skip_value();
    } else if (k == "id") {
      fn.id = r.read_string();
    } else if (k == "kind") {
      fn.kind = static_cast<FunctionKind>(r.read_word(kind_words));
    } else if (k == "title") {
      fn.title = r.read_string();
    } else if (k == "summary") {
      fn.summary = r.read_string();
    } else if (k == "title_windows") {
      json::read_optional(r, fn.title_windows, [&] { return r.read_string(); });
    } else if (k == "summary_windows") {
      json::read_optional(r, fn.summary_windows, [&] { return r.read_string(); });
    } else if (k == "platforms") {
      r.begin_array("a sequence");
      while (r.next_element()) fn.platforms.push_back(static_cast<Platform>(r.read_word(platform_words_)));
    } else if (k == "risk") {
      fn.risk = static_cast<Risk>(r.read_word(risk_words_));
    } else if (k == "needs_admin") {
      fn.needs_admin = r.read_bool();
    } else if (k == "needs_admin_windows") {
      json::read_optional(r, fn.needs_admin_windows, [&] { return r.read_bool(); });
    } else if (k == "permission_group") {
      json::read_optional(r, fn.permission_group, [&] { return r.read_string(); });
    } else if (k == "params") {
      fn.params = r.read_value();
    } else if (k == "params_windows") {
      json::read_optional(r, fn.params_windows, [&] {
        // peek looks at the value without consuming it, so anything but an object is refused here
        // and read_value can still read the whole object. Plain "params" has no such check.
        if (r.peek() != json::Token::Object) r.invalid_type("a map");
        return r.read_value();
      });
    } else if (k == "aliases") {
      fn.aliases = read_text_map(r);
    } else if (k == "returns") {
      fn.returns = r.read_value();
    } else if (k == "undo") {
      json::read_optional(r, fn.undo, [&] { return read_undo(r); });
    } else if (k == "verify") {
      json::read_optional(r, fn.verify, [&] { return r.read_string(); });
    } else if (k == "timeout_sec") {
      fn.timeout_sec = r.read_u32();
    } else if (k == "impl") {
      fn.impl = read_impl_map(r);
    }
  }
  // Members left out of this list fall back to the defaults in CatalogFunction: needs_admin is
  // false, impl is empty and undo is absent.
  f.require({"id", "kind", "title", "summary", "platforms", "risk", "params", "returns", "timeout_sec"});
  return fn;
}

}  // namespace

// The format number is stored but not judged here; verify_catalog_files decides which formats are
// supported.
std::expected<Catalog, std::string> read_catalog(std::string_view bytes) {
  auto r = json::read(bytes, [](Reader& rd) {
    rd.begin_object("struct Catalog");
    json::ObjectFields f(rd, {"format", "version", "functions"});
    Catalog c;
    while (auto key = rd.next_key()) {
      if (!f.take(*key)) {
        rd.skip_value();
      } else if (*key == "format") {
        c.format = rd.read_u32();
      } else if (*key == "version") {
        c.version = rd.read_string();
      } else if (*key == "functions") {
        rd.begin_array("a sequence");
        while (rd.next_element()) c.functions.push_back(read_function(rd));
      }
    }
    f.require({"format", "version", "functions"});
    return c;
  });
  if (!r) return std::unexpected(r.error().message());
  return std::move(*r);
}

// A linear search that returns null when no id matches. The pointer refers into the functions
// vector, so it must not be used after that vector is changed or destroyed.
const CatalogFunction* Catalog::function(std::string_view id) const {
  for (const auto& f : functions) {
    if (f.id == id) return &f;
  }
  return nullptr;
}

// For macOS the record is returned as it is, with its Windows variants still in place. For Windows
// each variant that is present replaces the general text and is then cleared, so applying this a
// second time changes nothing. needs_admin_windows is left alone, since needs_admin_on reads it
// directly.
CatalogFunction CatalogFunction::in_words_of(Platform p) && {
  if (p == Platform::Macos) return std::move(*this);
  CatalogFunction f = std::move(*this);
  if (f.title_windows) {
    f.title = std::move(*f.title_windows);
    f.title_windows.reset();
  }
  if (f.summary_windows) {
    f.summary = std::move(*f.summary_windows);
    f.summary_windows.reset();
  }
  if (f.undo && f.undo->note_windows) {
    f.undo->note = std::move(*f.undo->note_windows);
    f.undo->note_windows.reset();
  }
  if (f.params_windows) {
    nlohmann::json windows = std::move(*f.params_windows);
    f.params_windows.reset();
    if (f.params.is_object()) {
      auto props = f.params.find("properties");
      if (props != f.params.end() && props->is_object() && windows.is_object()) {
        for (auto& [name, schema] : windows.items()) {
          auto slot = props->find(name);
          // Replaces the whole schema of a parameter that already exists and adds no new ones.
          // With properties "path" and "depth" and Windows entries "path" and "drive", "path" is
          // replaced, "depth" stays and "drive" is dropped.
          if (slot != props->end()) *slot = schema;
        }
      }
    }
  }
  return f;
}

CatalogFunction CatalogFunction::in_words_of(Platform p) const& {
  CatalogFunction copy = *this;
  // Works on the copy through the rvalue overload, so both overloads follow the same rules and the
  // original keeps its variants.
  return std::move(copy).in_words_of(p);
}

bool CatalogFunction::needs_admin_on(Platform p) const {
  // A Windows value that is present wins even when it is false: needs_admin true with
  // needs_admin_windows false gives false on Windows and true on macOS.
  if (p == Platform::Windows && needs_admin_windows) return *needs_admin_windows;
  return needs_admin;
}

const Impl* CatalogFunction::impl_for(Platform p) const {
  auto it = impl.find(p);
  return it == impl.end() ? nullptr : &it->second;
}

// Uses the member names that read_undo expects, and leaves out absent optionals, which read_undo
// accepts as missing.
void write_undo(std::string& out, const Undo& undo) {
  json::ObjectWriter w(out);
  w.field("strategy", word(undo.strategy));
  w.field("note", undo.note);
  if (undo.note_windows) w.field("note_windows", *undo.note_windows);
  if (undo.data) w.json_field("data", *undo.data);
  if (!undo.aliases.empty()) {
    // The nested writer appends to the string that key() returns, so it must be ended before the
    // outer object gets another member or is closed.
    std::string& o = w.key("aliases");
    json::ObjectWriter a(o);
    for (const auto& [k, v] : undo.aliases) a.field(k, v);
    a.end();
  }
  w.end();
}

}  // namespace tovelo_common::catalog
