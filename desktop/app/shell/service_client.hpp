#pragma once
// What the conversation commands and the event sink need of the service client: its narrow face.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/core/connection/client.hpp"
#include "app/core/conversations/conversations.hpp"
#include "app/core/session/views.hpp"
#include "common/generated/protocol/app_message.hpp"
#include "common/generated/protocol/problem_state.hpp"
#include "common/generated/protocol/words.hpp"
#include "common/json/reader.hpp"

namespace shell {

namespace protocol = tovelo_common::generated::protocol;

// The payload of the event "core" and the answer of `snapshot` are the session's own views.
using CoreEvent = core::session::ScreenEvent;
using Snapshot = core::session::Snapshot;
using ConversationRow = core::conversations::ConversationSummary;

// Receives every change of the session and of the connection; called from any thread.
using EventSink = core::connection::EventSink;

// The service client as the commands use it (the operations of the service link's client, with
// its signatures). Every operation locks the client's own state for its step; none waits for
// the service.
class ServiceClient {
 public:
  virtual ~ServiceClient() = default;
  // Starts the connection loop, or wakes the running one.
  virtual void connect() = 0;
  // Sets the stop wish: a running connection loop ends its connection and stops.
  virtual void disconnect() = 0;
  virtual Snapshot snapshot() = 0;
  virtual std::expected<std::vector<ConversationRow>, std::string> conversations(std::uint32_t limit) = 0;
  virtual std::expected<void, std::string> open_conversation(std::string_view id) = 0;
  virtual std::expected<void, std::string> delete_conversation(std::string_view id) = 0;
  virtual std::expected<std::string, std::string> start_problem(std::string_view text,
                                                                std::vector<protocol::Attachment> attachments,
                                                                std::optional<protocol::StartSource> source) = 0;
  virtual std::expected<void, std::string> send_message(std::string_view text,
                                                        std::vector<protocol::Attachment> attachments) = 0;
  virtual void decide_call(std::string_view call_id, bool approved, bool always_allow) = 0;
  virtual void answer_call(std::string_view call_id, const tovelo_common::json::Value& result) = 0;
  virtual void end_problem(protocol::EndReason reason) = 0;
  virtual void stop_turn() = 0;
  virtual void user_event(protocol::UserEventKind event, std::optional<std::string> call_id) = 0;
  virtual std::expected<std::string, std::string> start_rescue() = 0;
  virtual void decline_control() = 0;
  // Account deletion: the open conversation is dropped from the session.
  virtual void forget_conversation() {}
  // The session is gone: nothing queued may go out under the next account.
  virtual void clear_outgoing() {}
};

}  // namespace shell
