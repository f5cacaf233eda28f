#pragma once
// What the conversation commands and the event sink need of the service client: the narrow face
// of the client, and the views of the session it hands out (the snapshot and the changes the
// windows hear as "core" events), each with its JSON form.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/core/session/connection_state.hpp"
#include "app/core/session/entry.hpp"
#include "common/generated/protocol/app_message.hpp"
#include "common/generated/protocol/problem_state.hpp"
#include "common/generated/protocol/words.hpp"
#include "common/json/reader.hpp"

namespace shell {

namespace protocol = tovelo_common::generated::protocol;

struct SessionInfo {
  std::string email;
  std::string server_version;
  bool can_stop = false;
  bool operator==(const SessionInfo&) const = default;
  void serialize(std::string& out) const;
};

struct ProblemSummary {
  std::string problem_id;
  protocol::ProblemState status;
  std::optional<std::string> title;
  std::optional<std::string> summary;
  bool ended = false;
  bool local = false;
  bool stopping = false;
  bool operator==(const ProblemSummary&) const = default;
  void serialize(std::string& out) const;
};

// The open problem as the snapshot shows it.
struct ProblemSnapshot {
  ProblemSummary summary;
  std::uint64_t last_seq = 0;
  std::vector<core::session::Entry> entries;
  void serialize(std::string& out) const;
};

struct ConversationInfo {
  std::string id;
  std::optional<std::string> title;
  std::vector<core::session::Entry> earlier;
  std::uint32_t problems = 0;
  std::int64_t started_at = 0;
  void serialize(std::string& out) const;
};

struct Snapshot {
  core::session::ConnectionState connection;
  std::optional<SessionInfo> session;
  std::optional<ProblemSnapshot> problem;
  std::optional<ConversationInfo> conversation;
  std::string to_json() const;
};

struct ConversationRow {
  std::string id;
  std::optional<std::string> title;
  std::int64_t started_at = 0;
  std::int64_t updated_at = 0;
  protocol::ProblemState status;
  std::uint32_t problems = 0;
  void serialize(std::string& out) const;
};
std::string rows_to_json(const std::vector<ConversationRow>& rows);

// The payload of the event "core": one change of the session, tagged by "kind".
struct CoreEvent {
  struct Connection {
    core::session::ConnectionState connection;
  };
  struct Session {
    SessionInfo session;
  };
  struct Problem {
    ProblemSummary problem;
  };
  struct EntryChange {
    std::string problem_id;
    core::session::Entry entry;
  };
  struct Conversation {
    ConversationInfo conversation;
  };
  struct Error {
    std::string code;
    std::string message;
    std::optional<std::string> problem_id;
    bool fatal = false;
  };
  std::variant<Connection, Session, Problem, EntryChange, Conversation, Error> value;
  std::string to_json() const;
};

// Receives every change of the session and of the connection; called from any thread.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(const CoreEvent& event) = 0;
};

// The service client as the commands use it. Every operation locks the client's own state for
// its step; none waits for the service.
class ServiceClient {
 public:
  virtual ~ServiceClient() = default;
  // Starts the connection loop, or wakes the running one.
  virtual void connect() = 0;
  virtual void set_stop_wanted(bool stop) = 0;
  virtual Snapshot snapshot() = 0;
  virtual std::expected<std::vector<ConversationRow>, std::string> conversations(std::uint32_t limit) = 0;
  virtual std::expected<void, std::string> open_conversation(const std::string& id) = 0;
  virtual std::expected<void, std::string> delete_conversation(const std::string& id) = 0;
  virtual std::string start_problem(const std::string& text, std::optional<protocol::StartSource> source,
                                    std::vector<protocol::Attachment> attachments) = 0;
  virtual void send_message(const std::string& text, std::vector<protocol::Attachment> attachments) = 0;
  virtual void decide_call(const std::string& call_id, bool approved, bool always_allow) = 0;
  virtual void answer_call(const std::string& call_id, const tovelo_common::json::Value& result) = 0;
  virtual void end_problem(protocol::EndReason reason) = 0;
  virtual void stop_turn() = 0;
  virtual void user_event(protocol::UserEventKind event, std::optional<std::string> call_id) = 0;
  virtual std::string start_rescue() = 0;
  virtual void decline_control() = 0;
};

}  // namespace shell
