/*
 * Writes the session's views, the conversation rows and the core events as JSON by appending to a
 * string. An outer object passes w.key(name) to a nested serialize, which writes its own object at
 * that place in the same string. Each ObjectWriter is closed with end() only after its nested
 * values are finished, so the nesting follows the order of the calls. Absent optional values
 * mostly leave out their key.
 */
#include "app/shell/service_client.hpp"

#include "common/json/writer.hpp"

namespace shell {

using tovelo_common::json::ObjectWriter;

namespace {

// Does not call end(), so that ProblemSummary and ProblemSnapshot can share these leading keys and
// add their own after them.
void summary_fields(ObjectWriter& w, const ProblemSummary& p) {
  w.field("problem_id", p.problem_id);
  w.field("status", p.status.word());
  if (p.title) w.field("title", *p.title);
  if (p.summary) w.field("summary", *p.summary);
  w.field("ended", p.ended);
}

// A missing flag means false. Kept apart from summary_fields because a snapshot puts last_seq and
// its entries in between.
void flag_fields(ObjectWriter& w, const ProblemSummary& p) {
  if (p.local) w.field("local", true);
  if (p.stopping) w.field("stopping", true);
}

}  // namespace

void SessionInfo::serialize(std::string& out) const {
  ObjectWriter w(out);
  w.field("email", email).field("server_version", server_version).field("can_stop", can_stop);
  w.end();
}

void ProblemSummary::serialize(std::string& out) const {
  ObjectWriter w(out);
  summary_fields(w, *this);
  flag_fields(w, *this);
  w.end();
}

void ProblemSnapshot::serialize(std::string& out) const {
  ObjectWriter w(out);
  summary_fields(w, summary);
  w.field("last_seq", last_seq);
  core::session::serialize_entries(w, entries);
  flag_fields(w, summary);
  w.end();
}

void ConversationInfo::serialize(std::string& out) const {
  ObjectWriter w(out);
  w.field("id", id);
  if (title) w.field("title", *title);
  core::session::write_entries(w.key("earlier"), earlier);
  w.field("problems", problems);
  w.field("started_at", started_at);
  w.end();
}

std::string Snapshot::to_json() const {
  std::string out;
  ObjectWriter w(out);
  core::session::serialize_connection(w, connection);
  if (session) session->serialize(w.key("session"));
  if (problem) problem->serialize(w.key("problem"));
  if (conversation) conversation->serialize(w.key("conversation"));
  w.end();
  return out;
}

void ConversationRow::serialize(std::string& out) const {
  ObjectWriter w(out);
  w.field("id", id);
  if (title) {
    w.field("title", *title);
  } else {
    // Unlike in ConversationInfo, the key stays and holds null when a row has no title.
    w.null_field("title");
  }
  w.field("started_at", started_at).field("updated_at", updated_at);
  w.field("status", status.word()).field("problems", problems);
  w.end();
}

std::string rows_to_json(const std::vector<ConversationRow>& rows) {
  std::string out = "[";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // The comma goes before every row but the first, so no rows give [] and two rows give
    // [{…},{…}].
    if (i) out.push_back(',');
    rows[i].serialize(out);
  }
  out.push_back(']');
  return out;
}

// The alternative held in value picks the overload, which writes its kind first and then its
// payload into the one shared writer. An alternative without an overload does not compile.
std::string CoreEvent::to_json() const {
  std::string out;
  ObjectWriter w(out);
  struct Visit {
    ObjectWriter& w;
    void operator()(const Connection& e) {
      w.field("kind", "connection");
      // Takes the open writer rather than a key, so the connection's fields land beside kind.
      core::session::serialize_connection(w, e.connection);
    }
    void operator()(const Session& e) {
      w.field("kind", "session");
      e.session.serialize(w.key("session"));
    }
    void operator()(const Problem& e) {
      w.field("kind", "problem");
      e.problem.serialize(w.key("problem"));
    }
    void operator()(const EntryChange& e) {
      w.field("kind", "entry").field("problem_id", e.problem_id);
      e.entry.serialize(w.key("entry"));
    }
    void operator()(const Conversation& e) {
      w.field("kind", "conversation");
      e.conversation.serialize(w.key("conversation"));
    }
    void operator()(const Error& e) {
      w.field("kind", "error").field("code", e.code).field("message", e.message);
      if (e.problem_id) w.field("problem_id", *e.problem_id);
      w.field("fatal", e.fatal);
    }
  };
  std::visit(Visit{w}, value);
  w.end();
  return out;
}

}  // namespace shell
