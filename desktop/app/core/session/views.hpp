#pragma once
// What the screens see of the session: the views, the screen events, the snapshot, and putting
// the real names back into texts that may hold privacy aliases before they reach the screens.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/core/session/connection_state.hpp"
#include "app/core/session/entry.hpp"
#include "common/generated/protocol/problem_state.hpp"
#include "common/json/reader.hpp"
#include "common/json/writer.hpp"

namespace core::redact {
class Aliases;
}

namespace core::session {

using protocol::ProblemState;

// The signed-in session as the service's hello answer describes it.
struct SessionView {
  std::string email;
  std::string server_version;
  bool can_stop = false;
  bool operator==(const SessionView&) const = default;
  // {"email","server_version","can_stop"}
  void serialize(std::string& out) const;
};

// The open problem's header, as the Problem event carries it.
struct ProblemSummary {
  std::string id;
  std::optional<std::string> title;
  std::optional<std::string> summary;
  bool ended = false;
  bool local = false;
  bool stopping = false;
  ProblemState status = ProblemState::diagnosing;
  bool operator==(const ProblemSummary&) const = default;
  // {"problem_id","status","title"?,"summary"?,"ended","local"? (true),"stopping"? (true)}
  void serialize(std::string& out) const;
};

// The open problem (kept also after it ended, until another replaces it).
struct ProblemView {
  std::string id;
  std::vector<Entry> entries;
  std::optional<std::string> title;
  std::optional<std::string> summary;
  std::int64_t last_seq = 0;
  std::size_t turn_start = 0;  // index of the entry where the user's current turn begins
  bool ended = false;
  bool local = false;
  bool stopping = false;
  ProblemState status = ProblemState::diagnosing;
  bool operator==(const ProblemView&) const = default;

  ProblemSummary summary_view() const;
  // {"problem_id","status","title"?,"summary"?,"ended","last_seq","entries","local"?,"stopping"?}
  void serialize(std::string& out) const;
};

// The conversation around the open problem.
struct ConversationView {
  std::string id;
  std::vector<Entry> earlier;  // settled entries of the earlier problems, oldest first
  std::optional<std::string> title;
  std::int64_t started_at = 0;
  std::uint32_t problems = 0;  // how many problems `earlier` holds
  bool operator==(const ConversationView&) const = default;
  // {"id","title"?,"earlier","problems","started_at"}
  void serialize(std::string& out) const;
};

// One change for the screens: the payload of the event "core".
struct ScreenEvent {
  struct Connection {
    ConnectionState connection;
    bool operator==(const Connection&) const = default;
  };
  struct Session {
    SessionView session;
    bool operator==(const Session&) const = default;
  };
  struct Problem {
    ProblemSummary problem;
    bool operator==(const Problem&) const = default;
  };
  struct Entry {
    std::string problem_id;
    session::Entry entry;
    bool operator==(const Entry&) const = default;
  };
  struct Conversation {
    ConversationView conversation;
    bool operator==(const Conversation&) const = default;
  };
  struct Error {
    std::string code;
    std::string message;
    std::optional<std::string> problem_id;
    bool fatal = false;
    bool operator==(const Error&) const = default;
  };

  using Variant = std::variant<Connection, Session, Problem, Entry, Conversation, Error>;
  Variant value;

  template <class T>
    requires std::is_constructible_v<Variant, T&&> && (!std::is_same_v<std::remove_cvref_t<T>, ScreenEvent>)
  ScreenEvent(T&& event) : value(std::forward<T>(event)) {}
  bool operator==(const ScreenEvent&) const = default;

  // "connection", "session", "problem", "entry", "conversation" or "error".
  std::string_view kind() const;
  // {"kind":…, and the variant's members}
  void serialize(std::string& out) const;
  std::string to_json() const;
};

// The whole picture for the command `snapshot`.
struct Snapshot {
  ConnectionState connection;
  std::optional<SessionView> session;
  std::optional<ProblemView> problem;
  std::optional<ConversationView> conversation;
  bool operator==(const Snapshot&) const = default;
  // {"connection","session"?,"problem"?,"conversation"?}
  void serialize(std::string& out) const;
  std::string to_json() const;
};

// Member writers.
void serialize_status(tovelo_common::json::ObjectWriter& w, ProblemState status);

// ---- real names back for the screens (never under the session state's lock) ----

// The text with the aliases restored, or the text unchanged when the store cannot be read. With
// `complete` false a token ending exactly at the end stays (the text may still grow).
std::string restore_aliases(const redact::Aliases& aliases, std::string_view text, bool complete);
// Texts in arrays and objects restored; members named "id" below the top level stay.
void restore_in_value(tovelo_common::json::Value& value, const redact::Aliases& aliases);
// Assistant text (complete when done), a call's why and params, a control text; user and stop as is.
Entry entry_for_screens(const Entry& entry, const redact::Aliases& aliases);
ConversationView conversation_for_screens(const ConversationView& view, const redact::Aliases& aliases);
ScreenEvent for_screens(const ScreenEvent& event, const redact::Aliases& aliases);
Snapshot snapshot_for_screens(const Snapshot& snapshot, const redact::Aliases& aliases);

}  // namespace core::session
