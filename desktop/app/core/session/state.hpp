#pragma once
// The conversation session's state machine. It does no input or output and starts no thread:
// every input (a service message, a user command, a finished run or control step, a connection
// change) changes the state and returns the effects to carry out, in order. The service client
// owns one instance behind its mutex, calls an operation with the mutex held, releases it and
// only then carries the effects out.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "app/core/control/runner.hpp"
#include "app/core/conversations/conversations.hpp"
#include "app/core/session/connection_state.hpp"
#include "app/core/session/entry.hpp"
#include "app/core/session/views.hpp"
#include "common/clock/clock.hpp"
#include "common/generated/protocol/app_message.hpp"
#include "common/generated/protocol/server_message.hpp"
#include "common/random/random.hpp"
#include "common/runtime/outcome.hpp"

namespace core {
class Core;
}

namespace core::session {

inline constexpr std::string_view log_target = "tovelo_desktop_lib::core::session";

using protocol::AppMessage;
using protocol::ServerMessage;

// ---- ids, drawn before the state's lock is taken ----

// Where new problem and conversation ids come from.
class IdSource {
 public:
  virtual ~IdSource() = default;
  // A version-4 UUID, or the random source's failure text.
  virtual std::expected<std::string, std::string> uuid() = 0;
};

// The system's random source.
class SystemIds final : public IdSource {
 public:
  std::expected<std::string, std::string> uuid() override;
};

// The ids an operation may need. A failed draw gives the command's failure text
// "could not retrieve random bytes for uuid: {}" and the state is left alone.
struct FreshIds {
  std::string problem;
  std::string conversation;
  static std::expected<FreshIds, std::string> draw(IdSource& source);
};

// ---- records of the state ----

struct PendingStart {
  AppMessage message;  // the start_problem as first sent
  std::string problem_id;
  std::vector<AppMessage> held;  // waiting until the service knows the problem
  bool sent = false;             // written on a WebSocket at least once
  bool operator==(const PendingStart&) const = default;
};

struct PendingStop {
  std::string stop_id;
  std::optional<std::string> running_call;      // the action still running when Stop was pressed
  std::optional<std::string> running_function;  // its function id
  std::int64_t seen_seq = 0;
  bool turn_stopped = false;
  bool operator==(const PendingStop&) const = default;
};

// Why the app closed a control session.
enum class ControlClose : std::uint8_t { stop_pressed = 0, declined = 1, took_over = 2, session_ended = 3, open = 255 };

struct PendingControl {
  std::string problem_id;
  std::string entry_id;
  std::string text;
  std::uint64_t run = 0;
  ControlClose closed = ControlClose::open;
  bool operator==(const PendingControl&) const = default;
};

// A function run for the client to start; its outcome comes back through on_outcome.
struct CallRun {
  std::string problem_id;
  std::string call_id;
  std::string function;
  tovelo_common::json::Value params = tovelo_common::json::Value::object();
  bool operator==(const CallRun&) const = default;
};

// One thing for the client to do.
struct Effect {
  struct Screen {
    ScreenEvent event;
    bool operator==(const Screen&) const = default;
  };
  struct Send {
    AppMessage message;
    bool operator==(const Send&) const = default;
  };
  struct RunCall {
    CallRun run;
    bool operator==(const RunCall&) const = default;
  };
  struct Control {
    control::Step step;
    bool operator==(const Control&) const = default;
  };
  // Cancels the screen-control runs up to this number.
  struct StopControl {
    std::uint64_t run = 0;
    bool operator==(const StopControl&) const = default;
  };
  // Starts the catalog-update check for the version the service named.
  struct CheckCatalog {
    std::string version;
    bool operator==(const CheckCatalog&) const = default;
  };
  // Ends the WebSocket session; the connection refreshes the token and reconnects.
  struct RefreshToken {
    bool operator==(const RefreshToken&) const = default;
  };
  // Ends the WebSocket session without reconnecting.
  struct StopConnecting {
    bool operator==(const StopConnecting&) const = default;
  };

  using Variant = std::variant<Screen, Send, RunCall, Control, StopControl, CheckCatalog, RefreshToken, StopConnecting>;
  Variant value;

  template <class T>
    requires std::is_constructible_v<Variant, T&&> && (!std::is_same_v<std::remove_cvref_t<T>, Effect>)
  Effect(T&& effect) : value(std::forward<T>(effect)) {}
  bool operator==(const Effect&) const = default;
};

using Effects = std::vector<Effect>;

// Whether the conversation must be stored after carrying out these effects: a Problem or
// Conversation event, or an Entry event of anything but a still-streaming assistant entry.
bool needs_save(const Effects& effects);

// A new problem: its id and the effects.
struct Started {
  std::string problem_id;
  Effects effects;
};

// ---- helpers of the stored form ----

// The problem's entries for storing, with a closing assistant entry "end" holding the summary of
// an ended problem whose last entry does not already say it.
std::vector<Entry> closing_entries(const ProblemView& problem);
// The entry as stored: id "<n>/<id>", unfinished states closed.
Entry settle_entry(Entry entry, std::uint32_t n);

// The stop entry with the text of its state.
Entry::Stop stop_entry(std::string id, StopState state, std::vector<StopChange> changes,
                       const std::optional<std::string>& running_function);

// The app's immediate reply to a control request.
Effect control_reply_now(const ServerMessage::ControlRequest& request, const control::ReplyResult& result);

// ---- the state machine ----

class ClientState {
 public:
  // `can_control`: screen control is possible on this computer (fixed for the state's life).
  explicit ClientState(bool can_control,
                       std::shared_ptr<const tovelo_common::clock::Clock> clock = tovelo_common::clock::system_clock());

  // The hello message (no effects): resume only for an open, unended, non-local problem whose
  // start has left the app (or is not pending).
  AppMessage hello(std::string token, std::string device_id, std::string_view app_version, std::string_view os_version,
                   std::string_view catalog_version, std::string_view locale) const;

  // ---- problems and service messages ----
  Started start_problem(const FreshIds& ids, std::string_view text, std::vector<protocol::Attachment> attachments,
                        protocol::StartSource source, protocol::AppMessageStartProblemDevice device, const Core& core);
  Effects send_user_message(std::string_view text, std::vector<protocol::Attachment> attachments, const Core& core);
  Effects on_server_message(const ServerMessage& message, const Core& core);
  Effects set_connection(ConnectionState state);
  // The connection wrote a start_problem for this problem id (sets the pending start's `sent`).
  void mark_start_sent(std::string_view problem_id);
  // Whether a start_problem for this problem may still go out (false once the problem ended).
  bool start_wanted(std::string_view problem_id) const;

  // ---- function calls ----
  Effects decide_call(std::string_view call_id, bool approved, bool always_allow, const Core& core);
  Effects answer_call(std::string_view call_id, const tovelo_common::json::Value& result);
  Effects on_outcome(std::string_view call_id, const tovelo_common::runtime::FunctionOutcome& outcome,
                     std::optional<std::int64_t> undo_id);
  Effects user_event(protocol::UserEventKind kind, std::optional<std::string> call_id);

  // ---- stop, end and control ----
  Effects stop_turn();
  Effects end_problem(protocol::EndReason reason);
  Effects on_control_done(const control::Done& done);
  Effects close_control(ControlClose reason);

  // ---- stored conversations ----
  std::optional<conversations::ConversationRecord> conversation_record(std::int64_t now_ms) const;
  Effects open_conversation(const conversations::ConversationRecord& record, const FreshIds& ids);
  Effects continue_conversation(const FreshIds& ids, std::string_view text,
                                std::vector<protocol::Attachment> attachments,
                                protocol::AppMessageStartProblemDevice device, const Core& core);
  void forget_conversation();
  Started start_local_problem(const FreshIds& ids, std::string title);

  // ---- what the screens see ----
  Snapshot snapshot() const;

  // ---- read access ----
  const ConnectionState& connection() const { return connection_; }
  const std::optional<PendingStart>& pending_start() const { return pending_start_; }
  const std::optional<SessionView>& session() const { return session_; }
  const std::optional<ProblemView>& problem() const { return problem_; }
  const std::optional<PendingStop>& pending_stop() const { return pending_stop_; }
  const std::optional<PendingControl>& pending_control() const { return pending_control_; }
  const std::optional<ConversationView>& conversation() const { return conversation_; }
  bool can_control() const { return can_control_; }
  bool conversation_feature() const { return conversation_feature_; }
  // Whether the open problem is the app's own (its messages go to the local rescue).
  bool is_local_problem(std::string_view problem_id) const;

 private:
  void send_or_hold(AppMessage message, Effects& out);
  bool gate(std::string_view problem_id, std::int64_t seq);
  void release_held(Effects& out);
  void push_problem(Effects& out) const;
  void push_entry(const Entry& entry, Effects& out) const;
  void begin_problem(const FreshIds& ids, std::string_view text, std::vector<protocol::Attachment> attachments,
                     protocol::StartSource source, protocol::AppMessageStartProblemDevice device,
                     std::optional<std::vector<protocol::AppMessageStartProblemEarlier>> earlier, const Core& core,
                     Effects& out);
  Entry::User user_entry(std::string_view trimmed, const std::vector<protocol::Attachment>& cleaned);
  void new_conversation(const FreshIds& ids, Effects& out);
  Effects on_hello_ok(const ServerMessage::HelloOk& m, const Core& core);
  Effects on_error(const ServerMessage::Error& m);
  void abandon_problem(std::string_view problem_id, std::string text, Effects& out);
  void on_assistant_text(const ServerMessage::AssistantText& m, Effects& out);
  void on_problem_update(const ServerMessage::ProblemUpdate& m, Effects& out);
  void on_function_call(const ServerMessage::FunctionCall& m, const Core& core, Effects& out);
  void on_call_proceed(const ServerMessage::CallProceed& m, Effects& out);
  void on_call_blocked(const ServerMessage::CallBlocked& m, Effects& out);
  void on_turn_stopped(const ServerMessage::TurnStopped& m, Effects& out);
  void on_control_request(const ServerMessage::ControlRequest& m, Effects& out);
  void close_unanswered(Effects& out);
  CallEntry* find_call(std::string_view call_id);
  StopChange stop_change(const CallEntry& call, std::size_t index) const;
  void give_up_stop(Effects& out);
  void finish_stop(Effects& out);
  void set_stop_entry(const Entry::Stop& entry, Effects& out);
  void set_control_entry(const Entry::Control& entry, Effects& out);
  void running_call_ended(const CallEntry& call, Effects& out);

  void replace_problem(std::optional<ProblemView> problem);
  bool stop_unconfirmed() const { return pending_stop_ && !pending_stop_->turn_stopped; }

  std::shared_ptr<const tovelo_common::clock::Clock> clock_;
  // Lookup shortcuts into the open problem's entries, reset whenever the problem is replaced:
  // the last assistant entry that a delta changed, and where a call still waiting may begin.
  struct Hints {
    std::size_t assistant = SIZE_MAX;
    std::size_t waiting_from = 0;
  } hints_;
  ConnectionState connection_;
  std::optional<PendingStart> pending_start_;
  std::optional<SessionView> session_;
  std::optional<ProblemView> problem_;
  std::optional<PendingStop> pending_stop_;
  std::optional<PendingControl> pending_control_;
  std::optional<ConversationView> conversation_;
  std::uint32_t user_count_ = 0;
  std::uint32_t stop_count_ = 0;
  std::uint32_t control_count_ = 0;
  std::uint64_t control_runs_ = 0;
  bool can_control_ = false;
  bool conversation_feature_ = false;
};

}  // namespace core::session
