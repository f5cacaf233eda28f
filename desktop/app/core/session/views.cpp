/*
 * Writes the session's views, events and snapshot as JSON, and makes copies of them with real
 * names in place of aliases. Each serialize opens an ObjectWriter on the caller's string, and
 * nested views append to that same string right after their key is written, so a key and its value
 * must stay adjacent. The serializers know nothing of aliases, so a value meant for the screens
 * has to pass through the restoring functions before it is written. Those functions leave their
 * input as it was and all end in restore_aliases.
 */
#include "app/core/session/views.hpp"

#include "app/core/redact/aliases.hpp"

namespace core::session {

namespace json = tovelo_common::json;

void serialize_status(json::ObjectWriter& w, ProblemState status) { w.field("status", status.word()); }

void SessionView::serialize(std::string& out) const {
  json::ObjectWriter w(out);
  w.field("email", email);
  w.field("server_version", server_version);
  w.field("can_stop", can_stop);
  w.end();
}

namespace {

// The members a problem's summary and its whole view share, with the view's own in between.
template <class Between>
void write_problem(json::ObjectWriter& w, const ProblemSummary& p, Between between) {
  w.field("problem_id", p.id);
  serialize_status(w, p.status);
  // An absent title or summary leaves its member out; it is not written as null.
  if (p.title) w.field("title", *p.title);
  if (p.summary) w.field("summary", *p.summary);
  w.field("ended", p.ended);
  // The caller's own members land here, after "ended" and before the flags. The summary passes an
  // empty lambda, the whole view adds "last_seq" and "entries".
  between();
  // Both flags are written only when true, so a consumer has to take a missing member as false.
  if (p.local) w.field("local", true);
  if (p.stopping) w.field("stopping", true);
}

}  // namespace

void ProblemSummary::serialize(std::string& out) const {
  json::ObjectWriter w(out);
  write_problem(w, *this, [] {});
  w.end();
}

// The initialisers go by position in ProblemSummary, whose order differs from ProblemView's. Three
// bools stand side by side (ended, local, stopping), so swapping two of them would still compile
// and report the wrong state.
ProblemSummary ProblemView::summary_view() const { return ProblemSummary{id, title, summary, ended, local, stopping, status}; }

void ProblemView::serialize(std::string& out) const {
  json::ObjectWriter w(out);
  // The temporary summary lives until the whole call returns, so write_problem may hold it by
  // reference. turn_start is not written.
  write_problem(w, summary_view(), [&] {
    w.field("last_seq", last_seq);
    serialize_entries(w, entries);
  });
  w.end();
}

void ConversationView::serialize(std::string& out) const {
  json::ObjectWriter w(out);
  w.field("id", id);
  if (title) w.field("title", *title);
  w.key("earlier");
  write_entries(out, earlier);
  w.field("problems", static_cast<std::uint64_t>(problems));
  w.field("started_at", started_at);
  w.end();
}

std::string_view ScreenEvent::kind() const {
  // Indexed by the variant's alternative, so the words must follow the order of Variant: a Problem
  // has index 2 and gives "problem". A new alternative needs its word at the same position and a
  // larger array.
  static constexpr std::array<std::string_view, 6> kinds{"connection", "session", "problem",
                                                         "entry",      "conversation", "error"};
  return kinds[value.index()];
}

void ScreenEvent::serialize(std::string& out) const {
  json::ObjectWriter w(out);
  w.field("kind", kind());
  // The type names in the branches are ScreenEvent's nested structs, so Entry here is the event
  // with its problem_id, not session::Entry. The last branch takes whatever is not named above it,
  // which today is Error alone.
  std::visit(
      [&](const auto& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, Connection>) {
          serialize_connection(w, e.connection);
        } else if constexpr (std::is_same_v<T, Session>) {
          w.key("session");
          e.session.serialize(out);
        } else if constexpr (std::is_same_v<T, Problem>) {
          w.key("problem");
          e.problem.serialize(out);
        } else if constexpr (std::is_same_v<T, Entry>) {
          w.field("problem_id", e.problem_id);
          w.key("entry");
          e.entry.serialize(out);
        } else if constexpr (std::is_same_v<T, Conversation>) {
          w.key("conversation");
          e.conversation.serialize(out);
        } else {
          w.field("code", e.code);
          w.field("message", e.message);
          if (e.problem_id) w.field("problem_id", *e.problem_id);
          w.field("fatal", e.fatal);
        }
      },
      value);
  w.end();
}

std::string ScreenEvent::to_json() const {
  std::string out;
  serialize(out);
  return out;
}

void Snapshot::serialize(std::string& out) const {
  json::ObjectWriter w(out);
  serialize_connection(w, connection);
  if (session) {
    w.key("session");
    session->serialize(out);
  }
  if (problem) {
    // Here the problem is written with its entries, while a Problem event carries the summary
    // only.
    w.key("problem");
    problem->serialize(out);
  }
  if (conversation) {
    w.key("conversation");
    conversation->serialize(out);
  }
  w.end();
}

std::string Snapshot::to_json() const {
  std::string out;
  serialize(out);
  return out;
}

// ---- real names back ----

std::string restore_aliases(const redact::Aliases& aliases, std::string_view text, bool complete) {
  auto restored = aliases.restore_text(text, complete);
  // When restoring fails the caller gets the text with its aliases still in it and no sign of the
  // failure.
  if (!restored) return std::string(text);
  return std::move(*restored);
}

namespace {

// Walks the value in place, changing string values but no member names. With top true,
// {"id":"a","x":{"id":"b"}} has "a" restored and "b" kept, since the recursion passes false. The
// skip covers the whole value of such an "id", also when it is an object or array.
void restore_nested(json::Value& value, const redact::Aliases& aliases, bool top) {
  if (value.is_string()) {
    value = restore_aliases(aliases, value.get_ref<const std::string&>(), true);
  } else if (value.is_array()) {
    for (auto& element : value) restore_nested(element, aliases, false);
  } else if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (!top && it.key() == "id") continue;
      restore_nested(it.value(), aliases, false);
    }
  }
}

}  // namespace

void restore_in_value(json::Value& value, const redact::Aliases& aliases) { restore_nested(value, aliases, false); }

Entry entry_for_screens(const Entry& entry, const redact::Aliases& aliases) {
  Entry out = entry;
  std::visit(
      [&](auto& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, Entry::Assistant>) {
          // Assistant text may still be growing, so its own done flag decides whether a token at
          // the very end is restored. The other texts are taken as finished and pass true.
          e.text = restore_aliases(aliases, e.text, e.done);
        } else if constexpr (std::is_same_v<T, Entry::Call>) {
          if (e.why) e.why = restore_aliases(aliases, *e.why, true);
          // Every member of params is restored, also one named "id"; below it, "id" members stay.
          restore_nested(e.params, aliases, true);
        } else if constexpr (std::is_same_v<T, Entry::Control>) {
          e.text = restore_aliases(aliases, e.text, true);
        }
      },
      out.value);
  return out;
}

ConversationView conversation_for_screens(const ConversationView& view, const redact::Aliases& aliases) {
  ConversationView out = view;
  if (out.title) out.title = restore_aliases(aliases, *out.title, true);
  for (auto& e : out.earlier) e = entry_for_screens(e, aliases);
  return out;
}

// Connection, Session and Error events come back as plain copies. The get_if calls look into the
// copy, so the caller's event keeps its aliases.
ScreenEvent for_screens(const ScreenEvent& event, const redact::Aliases& aliases) {
  ScreenEvent out = event;
  if (auto* p = std::get_if<ScreenEvent::Problem>(&out.value)) {
    if (p->problem.title) p->problem.title = restore_aliases(aliases, *p->problem.title, true);
    if (p->problem.summary) p->problem.summary = restore_aliases(aliases, *p->problem.summary, true);
  } else if (auto* e = std::get_if<ScreenEvent::Entry>(&out.value)) {
    e->entry = entry_for_screens(e->entry, aliases);
  } else if (auto* c = std::get_if<ScreenEvent::Conversation>(&out.value)) {
    c->conversation = conversation_for_screens(c->conversation, aliases);
  }
  return out;
}

Snapshot snapshot_for_screens(const Snapshot& snapshot, const redact::Aliases& aliases) {
  Snapshot out = snapshot;
  // Restores the same title and summary as for_screens does for a Problem event, plus the entries.
  // A new text member has to be added in both places, or snapshot and event would show different
  // names.
  if (out.problem) {
    if (out.problem->title) out.problem->title = restore_aliases(aliases, *out.problem->title, true);
    if (out.problem->summary) out.problem->summary = restore_aliases(aliases, *out.problem->summary, true);
    for (auto& e : out.problem->entries) e = entry_for_screens(e, aliases);
  }
  if (out.conversation) out.conversation = conversation_for_screens(*out.conversation, aliases);
  return out;
}

}  // namespace core::session
