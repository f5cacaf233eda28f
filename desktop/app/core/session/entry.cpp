/*
 * Converts conversation entries to and from their JSON form. Writing starts the object with the
 * tag "kind" and then picks the write_fields overload for the variant held; reading finds the tag
 * first, wherever it stands, and hands its index to read_variant, which fills the matching type.
 * The tag words, the variant's alternatives and the cases of read_variant share one order and must
 * change together. Read failures are raised through the shared Reader and become an error value at
 * the json::read calls.
 */
#include "app/core/session/entry.hpp"

#include <array>

namespace core::session {

namespace {


namespace json = tovelo_common::json;
namespace catalog = tovelo_common::catalog;
using json::ObjectFields;
using json::ObjectWriter;
using json::Reader;
using json::Token;

// The position is both the variant's index when writing and the case number in read_variant when
// reading, so "call" is 2 in all three places.
constexpr std::array<std::string_view, 5> kind_words{"user", "assistant", "call", "stop", "control"};

// ---- writing ----

void write_fields(ObjectWriter& w, const Entry::User& e) {
  w.field("id", e.id);
  w.field("text", e.text);
  if (!e.attachments.empty()) {
    // w.key returns the string being written to, so the array is built in place by hand. It has to
    // be closed before the next member is written to w.
    std::string& out = w.key("attachments");
    out.push_back('[');
    for (std::size_t i = 0; i < e.attachments.size(); ++i) {
      if (i) out.push_back(',');
      ObjectWriter o(out);
      o.field("kind", e.attachments[i].kind.word());
      o.field("bytes", e.attachments[i].bytes);
      o.end();
    }
    out.push_back(']');
  }
}

void write_fields(ObjectWriter& w, const Entry::Assistant& e) {
  w.field("id", e.id);
  w.field("text", e.text);
  w.field("done", e.done);
}

// Optional members are left out when empty rather than written as null. The members written
// without a condition are the ones read_variant requires, so making one conditional here means
// taking it off the required list too.
void write_fields(ObjectWriter& w, const CallEntry& e) {
  w.field("id", e.id);
  w.field("function", e.function);
  w.field("title", e.title);
  w.field("summary", e.summary);
  w.field("function_kind", catalog::word(e.function_kind));
  w.field("risk", catalog::word(e.risk));
  w.field("needs_admin", e.needs_admin);
  if (e.permission_group) w.field("permission_group", *e.permission_group);
  w.json_field("params", e.params);
  if (e.why) w.field("why", *e.why);
  if (e.undo) catalog::write_undo(w.key("undo"), *e.undo);
  w.field("phase", e.phase.word());
  if (e.blocked_reason) w.field("blocked_reason", *e.blocked_reason);
  if (e.result) w.json_field("result", *e.result);
  // This call gets the writer itself, not the string from w.key, so no member name is written
  // here. Reading expects the pair under "error".
  if (e.error) protocol::ErrorInfo::serialize(w, *e.error);
  if (e.undo_id) w.field("undo_id", *e.undo_id);
  if (e.duration_ms) w.field("duration_ms", *e.duration_ms);
}

void write_fields(ObjectWriter& w, const Entry::Stop& e) {
  w.field("id", e.id);
  w.field("state", e.state.word());
  w.field("text", e.text);
  w.field("done", e.done);
  if (!e.changes.empty()) {
    std::string& out = w.key("changes");
    out.push_back('[');
    for (std::size_t i = 0; i < e.changes.size(); ++i) {
      if (i) out.push_back(',');
      const StopChange& c = e.changes[i];
      ObjectWriter o(out);
      o.field("call_id", c.call_id);
      o.field("title", c.title);
      // A change without an undo id is still listed, just without this member, and read_change
      // does not require it.
      if (c.undo_id) o.field("undo_id", *c.undo_id);
      o.field("text", c.text);
      o.end();
    }
    out.push_back(']');
  }
}

void write_fields(ObjectWriter& w, const Entry::Control& e) {
  w.field("id", e.id);
  w.field("state", e.state.word());
  if (e.permissions) e.permissions->serialize(w.key("permissions"));
  w.field("text", e.text);
  w.field("done", e.done);
}

// ---- reading ----

template <class W>
W word(Reader& r) {
  // read_word gives the position in W::words, which is cast straight to the enum. The words and
  // the enumerators must therefore be in the same order: for StopState "stopped" is position 1 and
  // becomes StopState::stopped.
  return W(static_cast<typename W::Value>(r.read_word(W::words)));
}

json::Value object(Reader& r) {
  // Peeking does not consume the token, so read_value still starts at the opening brace. The check
  // keeps arrays, numbers and null out of members that must hold an object.
  if (r.peek() != Token::Object) r.invalid_type("a map");
  return r.read_value();
}

// Walks a record's members; the tag "kind" may appear once in all.
template <class F>
void read_members(Reader& r, bool kind_seen, std::initializer_list<std::string_view> names,
                  std::initializer_list<std::string_view> required, F&& on_field) {
  tovelo_common::json::read_tagged_members(r, "kind", kind_seen, names, required, std::forward<F>(on_field));
}

// The elements of an array member; null reads as an empty list.
template <class T, class F>
std::vector<T> list(Reader& r, F&& read_one) {
  std::vector<T> out;
  // As the writers omit empty lists, a null, a missing member and [] all end up as the same empty
  // vector and are written back alike.
  if (r.take_null()) return out;
  r.begin_array("a sequence");
  while (r.next_element()) out.push_back(read_one());
  return out;
}

AttachmentNote read_note(Reader& r) {
  AttachmentNote n;
  r.begin_object("struct AttachmentNote");
  ObjectFields fields(r, {"kind", "bytes"});
  while (auto key = r.next_key()) {
    // A member that is not taken must still have its value skipped, or the reader would not stand
    // at the next key.
    if (!fields.take(*key)) {
      r.skip_value();
    } else if (*key == "kind") {
      n.kind = word<protocol::AttachmentKind>(r);
    } else {
      n.bytes = r.read_u64();
    }
  }
  // Checked after the loop, since members may come in any order and a missing one is known only at
  // the closing brace.
  fields.require({"kind", "bytes"});
  return n;
}

StopChange read_change(Reader& r) {
  StopChange c;
  r.begin_object("struct StopChange");
  ObjectFields fields(r, {"call_id", "title", "undo_id", "text"});
  while (auto key = r.next_key()) {
    if (!fields.take(*key)) {
      r.skip_value();
    } else if (*key == "call_id") {
      c.call_id = r.read_string();
    } else if (*key == "title") {
      c.title = r.read_string();
    } else if (*key == "undo_id") {
      tovelo_common::json::read_optional(r, c.undo_id, [&] { return r.read_i64(); });
    } else {
      // The last branch stands for "text" alone. A name added to the list above needs its own
      // branch, or its value would be read into this field.
      c.text = r.read_string();
    }
  }
  fields.require({"call_id", "title", "text"});
  return c;
}

protocol::ErrorInfo read_error(Reader& r) {
  protocol::ErrorInfo e;
  r.begin_object("struct ErrorInfo");
  ObjectFields fields(r, {"code", "message"});
  while (auto key = r.next_key()) {
    if (!fields.take(*key)) {
      r.skip_value();
    } else if (*key == "code") {
      e.code = r.read_string();
    } else {
      e.message = r.read_string();
    }
  }
  fields.require({"code", "message"});
  return e;
}

// `kind` is an index into kind_words. With `kind_seen` true the reader is past the tag and its
// value; with false it is at the start of the members and will meet the tag again.
Entry read_variant(Reader& r, std::size_t kind, bool kind_seen) {
  switch (kind) {
    case 0: {
      Entry::User e;
      // The first list names the known members, the second those that must be present. Attachments
      // may be missing, since the writer drops an empty list.
      read_members(r, kind_seen, {"id", "text", "attachments"}, {"id", "text"}, [&](std::string_view k) {
        if (k == "id") {
          e.id = r.read_string();
        } else if (k == "text") {
          e.text = r.read_string();
        } else {
          e.attachments = list<AttachmentNote>(r, [&] { return read_note(r); });
        }
      });
      return e;
    }
    case 1: {
      Entry::Assistant e;
      read_members(r, kind_seen, {"id", "text", "done"}, {"id", "text", "done"}, [&](std::string_view k) {
        if (k == "id") {
          e.id = r.read_string();
        } else if (k == "text") {
          e.text = r.read_string();
        } else {
          e.done = r.read_bool();
        }
      });
      return e;
    }
    case 2: {
      CallEntry e;
      // The members missing from the second list are the optional ones, and they keep their empty
      // default when absent. A new member needs its name in the first list, a branch below and a
      // line in write_fields; the final else takes whatever listed name has no branch, today just
      // duration_ms.
      read_members(r, kind_seen,
                   {"id", "function", "title", "summary", "function_kind", "risk", "needs_admin", "permission_group",
                    "params", "why", "undo", "phase", "blocked_reason", "result", "error", "undo_id", "duration_ms"},
                   {"id", "function", "title", "summary", "function_kind", "risk", "needs_admin", "params", "phase"},
                   [&](std::string_view k) {
                     if (k == "id") {
                       e.id = r.read_string();
                     } else if (k == "function") {
                       e.function = r.read_string();
                     } else if (k == "title") {
                       e.title = r.read_string();
                     } else if (k == "summary") {
                       e.summary = r.read_string();
                     } else if (k == "function_kind") {
                       // The position in the catalog's word list is cast to the enum, so this
                       // relies on both having the same order. The same holds for risk below.
                       e.function_kind = static_cast<catalog::FunctionKind>(r.read_word(catalog::function_kind_words()));
                     } else if (k == "risk") {
                       e.risk = static_cast<catalog::Risk>(r.read_word(catalog::risk_words()));
                     } else if (k == "needs_admin") {
                       e.needs_admin = r.read_bool();
                     } else if (k == "permission_group") {
                       tovelo_common::json::read_optional(r, e.permission_group, [&] { return r.read_string(); });
                     } else if (k == "params") {
                       e.params = object(r);
                     } else if (k == "why") {
                       tovelo_common::json::read_optional(r, e.why, [&] { return r.read_string(); });
                     } else if (k == "undo") {
                       tovelo_common::json::read_optional(r, e.undo, [&] { return catalog::read_undo(r); });
                     } else if (k == "phase") {
                       e.phase = word<CallPhase>(r);
                     } else if (k == "blocked_reason") {
                       tovelo_common::json::read_optional(r, e.blocked_reason, [&] { return r.read_string(); });
                     } else if (k == "result") {
                       tovelo_common::json::read_optional(r, e.result, [&] { return object(r); });
                     } else if (k == "error") {
                       tovelo_common::json::read_optional(r, e.error, [&] { return read_error(r); });
                     } else if (k == "undo_id") {
                       tovelo_common::json::read_optional(r, e.undo_id, [&] { return r.read_i64(); });
                     } else {
                       tovelo_common::json::read_optional(r, e.duration_ms, [&] { return r.read_u64(); });
                     }
                   });
      return e;
    }
    case 3: {
      Entry::Stop e;
      read_members(r, kind_seen, {"id", "state", "text", "done", "changes"}, {"id", "state", "text", "done"},
                   [&](std::string_view k) {
                     if (k == "id") {
                       e.id = r.read_string();
                     } else if (k == "state") {
                       e.state = word<StopState>(r);
                     } else if (k == "text") {
                       e.text = r.read_string();
                     } else if (k == "done") {
                       e.done = r.read_bool();
                     } else {
                       e.changes = list<StopChange>(r, [&] { return read_change(r); });
                     }
                   });
      return e;
    }
    // Reached with index 4, the last word of kind_words. A sixth word without its own case would
    // land here and be read as a control entry.
    default: {
      Entry::Control e;
      read_members(r, kind_seen, {"id", "state", "permissions", "text", "done"}, {"id", "state", "text", "done"},
                   [&](std::string_view k) {
                     if (k == "id") {
                       e.id = r.read_string();
                     } else if (k == "state") {
                       e.state = word<ControlState>(r);
                     } else if (k == "permissions") {
                       tovelo_common::json::read_optional(r, e.permissions, [&] { return control::Permissions::read(r); });
                     } else if (k == "text") {
                       e.text = r.read_string();
                     } else {
                       e.done = r.read_bool();
                     }
                   });
      return e;
    }
  }
}

}  // namespace

AttachmentNote AttachmentNote::of(const protocol::Attachment& attachment) {
  AttachmentNote n{attachment.kind, 0};
  if (attachment.kind == protocol::AttachmentKind::screenshot) {
    // Four base64 characters carry three bytes, and multiplying first keeps the remainder: 10
    // characters give 30 / 4 = 7, where dividing first would give 6. Padding is counted, so 4
    // characters ending in "==" give 3 although they hold one byte. Without data the size stays 0.
    if (attachment.data_base64) n.bytes = static_cast<std::uint64_t>(attachment.data_base64->size()) * 3 / 4;
  } else if (attachment.text) {
    n.bytes = attachment.text->size();
  }
  return n;
}

std::string_view Entry::kind() const { return kind_words[value.index()]; }

const std::string& Entry::id() const {
  // The explicit return type matters: without it the lambda would return a copy, and the function
  // a reference to a destroyed string. The reference points into this entry and is valid until the
  // entry is changed or destroyed. Each alternative needs a member `id` for this to compile.
  return std::visit([](const auto& e) -> const std::string& { return e.id; }, value);
}

void Entry::serialize(std::string& out) const {
  ObjectWriter w(out);
  w.field("kind", kind());
  // Overload resolution picks the writer by the alternative's type, so a new alternative does not
  // compile until it has a write_fields of its own.
  std::visit([&](const auto& e) { write_fields(w, e); }, value);
  w.end();
}

Entry Entry::deserialize(Reader& r) {
  if (r.peek() != Token::Object) r.invalid_type("an entry");
  // Taken before the opening brace is consumed, so that seeking back here allows begin_object to
  // be called again.
  const std::size_t open = r.offset();
  r.begin_object("an entry");
  auto first = r.next_key();
  if (!first) r.fail("missing field `kind`");
  // The usual case, as serialize writes the tag first: the members are read in a single pass.
  if (*first == "kind") {
    const std::size_t kind = r.read_word(kind_words);
    return read_variant(r, kind, true);
  }
  // "kind" comes later: find it first, then read the members from the start.
  std::optional<std::size_t> kind;
  // The first key has been consumed already, so its value must be skipped before the loop asks for
  // the next key.
  r.skip_value();
  while (auto key = r.next_key()) {
    if (*key == "kind") {
      // This pass sees the tag itself, so it has to catch a repeated one; otherwise the later word
      // would silently win.
      if (kind) r.fail("duplicate field `kind`");
      kind = r.read_word(kind_words);
    } else {
      r.skip_value();
    }
  }
  if (!kind) r.fail("missing field `kind`");
  // For {"id":"a","kind":"user","text":"x"} the first pass finds index 0 and skips the other
  // values. The reader then returns to the brace and reads id and text, passing the tag on the
  // way, hence `false` below.
  r.seek(open);
  r.begin_object("an entry");
  return read_variant(r, *kind, false);
}

std::expected<Entry, json::ReadError> Entry::deserialize(std::string_view text) {
  // The lambda names the Reader overload's argument type, so this does not call itself. A failure
  // raised inside comes back as the ReadError.
  return json::read(text, [](Reader& r) { return Entry::deserialize(r); });
}

void write_entries(std::string& out, const std::vector<Entry>& entries) {
  out.push_back('[');
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i) out.push_back(',');
    entries[i].serialize(out);
  }
  out.push_back(']');
}

std::string entries_to_json(const std::vector<Entry>& entries) {
  std::string out;
  write_entries(out, entries);
  return out;
}

std::expected<std::vector<Entry>, json::ReadError> read_entries(std::string_view text) {
  // All elements are read through one reader over the whole text, so an error's position counts
  // from the start of the array text, not of the entry.
  return json::read(text, [](Reader& r) {
    std::vector<Entry> out;
    r.begin_array("a sequence of entries");
    while (r.next_element()) out.push_back(Entry::deserialize(r));
    return out;
  });
}

void serialize_entries(ObjectWriter& w, const std::vector<Entry>& entries) { write_entries(w.key("entries"), entries); }

}  // namespace core::session
