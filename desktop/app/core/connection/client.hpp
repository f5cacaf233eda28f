#pragma once
// The service client: the one object through which the screens' commands and the connection task
// reach the conversation session. It owns the session state behind a mutex, the queue of messages
// for the service, the screen-control runner, the local network rescue and the link's switches.
// Every operation that changes the session carries out the effects the state returns after the
// state's mutex is released.

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/connection/link.hpp"
#include "app/core/control/runner.hpp"
#include "app/core/conversations/conversations.hpp"
#include "app/core/rescue/rescue.hpp"
#include "app/core/session/state.hpp"
#include "app/core/session/views.hpp"

namespace core {
class Core;
}

namespace core::connection {

namespace protocol = tovelo_common::generated::protocol;

// Receives every screen event, in effect order, with no lock of the client held.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(const session::ScreenEvent& event) = 0;
};

// The outcome of one function run with the undo record this very run wrote.
struct BlockingRun {
  tovelo_common::runtime::FunctionOutcome outcome;
  std::optional<std::int64_t> undo_id;
};
BlockingRun run_call_blocking(const session::CallRun& call, const Core& core);

class Client final : public LinkHost, public std::enable_shared_from_this<Client> {
 public:
  struct Parts {
    std::shared_ptr<Core> core;
    std::shared_ptr<EventSink> sink;
    ClientConfig config;
    Executors executors;
    control::RunnerFactory runner;
    std::shared_ptr<session::IdSource> ids = std::make_shared<session::SystemIds>();
    // Screen control is possible on this computer.
    bool can_control = false;
  };
  // Forgets stored conversations older than 90 days.
  static std::shared_ptr<Client> new_(Parts parts);

  void connect();
  // Ends the link (the `disconnect` command, sign-out and account deletion).
  void disconnect();
  // Sign-out and account deletion: nothing queued for one account goes out under the next.
  void clear_outgoing();

  session::ConnectionState connection() override;
  void set_connection(session::ConnectionState state) override;
  LinkAction handle_text(std::string_view text) override;
  tovelo_common::generated::protocol::AppMessage hello(const std::string& token, const std::string& device_id) override;
  bool claim_start(const std::string& problem_id) override;

  std::expected<std::string, std::string> start_problem(std::string_view text,
                                                        std::vector<protocol::Attachment> attachments,
                                                        std::optional<protocol::StartSource> source);
  std::expected<void, std::string> send_message(std::string_view text, std::vector<protocol::Attachment> attachments);
  std::expected<std::string, std::string> start_rescue();
  void decide_call(std::string_view call_id, bool approved, bool always_allow);
  void answer_call(std::string_view call_id, const tovelo_common::json::Value& result);
  void user_event(protocol::UserEventKind kind, std::optional<std::string> call_id);
  void stop_turn();
  void end_problem(protocol::EndReason reason);
  void decline_control();
  session::Snapshot snapshot();
  std::expected<std::vector<conversations::ConversationSummary>, std::string> conversations(std::uint32_t limit);
  std::expected<void, std::string> open_conversation(std::string_view id);
  std::expected<void, std::string> delete_conversation(std::string_view id);
  void forget_conversation();

  // Carries the effects out in order; answers what the connection loop should do.
  LinkAction apply_effects(session::Effects effects);
  // A message the app makes itself (the rescue's) enters the session as if the service sent it.
  LinkAction deliver(const protocol::ServerMessage& message);

  Link& link() { return link_; }
  const std::shared_ptr<Core>& core() const { return core_; }
  // Whether a rescue is kept now (for tests and the screens).
  bool rescue_running();

 private:
  explicit Client(Parts& parts);
  void run_call(session::CallRun call);
  static void control_done(const std::weak_ptr<Client>& self, control::Done done);
  // Runs `op` on the state under its mutex and carries out what it returns.
  template <class Op>
  LinkAction with_state(Op op);

  std::shared_ptr<Core> core_;
  std::shared_ptr<EventSink> sink_;
  std::shared_ptr<session::IdSource> ids_;
  Link link_;
  control::CancelMark cancel_mark_;
  std::unique_ptr<control::Runner> runner_;
  std::mutex state_mu_;
  session::ClientState state_;
  std::mutex rescue_mu_;
  std::optional<rescue::Rescue> rescue_;
};

}  // namespace core::connection
