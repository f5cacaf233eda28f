/*
 * Puts the connection client behind the ServiceClient interface and gives it threads to run on.
 * The commands' calls pass straight through to the client, while its changes travel back through
 * the sink handed over at construction. One object owns both the client and three thread pools, so
 * their lifetimes are tied together and teardown has a fixed order.
 */
#include "app/shell/service_link.hpp"

#include <boost/asio/thread_pool.hpp>

#include "app/core/control/desktop.hpp"

namespace shell {

namespace {

class LinkedClient final : public ServiceClient {
 public:
  LinkedClient(std::shared_ptr<core::Core> core, std::shared_ptr<core::connection::EventSink> sink,
               core::connection::ClientConfig config) {
    core::connection::Client::Parts parts;
    parts.core = std::move(core);
    parts.sink = std::move(sink);
    parts.config = std::move(config);
    // The pools are member-initialised before this body runs, so their executors are already
    // usable. The client gets only executors; the pools stay owned by this object.
    parts.executors = {tasks_.get_executor(), http_.get_executor(), blocking_.get_executor()};
    parts.runner = core::control::desktop_runner_factory();
    // Read after the runner is set: an empty runner means that the client is told it cannot
    // control the desktop.
    parts.can_control = static_cast<bool>(parts.runner);
    client_ = core::connection::Client::new_(std::move(parts));
  }
  // The stop wish goes out first, while the pools can still run the client's work. stop() does not
  // wait: it drops work that has not begun, and the pools' own destructors join the threads
  // afterwards. Members go in reverse order, so this object's hold on the client is released
  // before any pool is destroyed.
  ~LinkedClient() override {
    client_->disconnect();
    tasks_.stop();
    http_.stop();
    blocking_.stop();
  }

  void connect() override { client_->connect(); }
  void disconnect() override { client_->disconnect(); }
  Snapshot snapshot() override { return client_->snapshot(); }
  std::expected<std::vector<ConversationRow>, std::string> conversations(std::uint32_t limit) override {
    return client_->conversations(limit);
  }
  std::expected<void, std::string> open_conversation(std::string_view id) override {
    return client_->open_conversation(id);
  }
  std::expected<void, std::string> delete_conversation(std::string_view id) override {
    return client_->delete_conversation(id);
  }
  std::expected<std::string, std::string> start_problem(std::string_view text,
                                                        std::vector<protocol::Attachment> attachments,
                                                        std::optional<protocol::StartSource> source) override {
    // The attachments were taken by value, so they are moved on rather than copied a second time.
    return client_->start_problem(text, std::move(attachments), source);
  }
  std::expected<void, std::string> send_message(std::string_view text,
                                                std::vector<protocol::Attachment> attachments) override {
    return client_->send_message(text, std::move(attachments));
  }
  void decide_call(std::string_view id, bool approved, bool always) override {
    client_->decide_call(id, approved, always);
  }
  void answer_call(std::string_view id, const tovelo_common::json::Value& result) override {
    client_->answer_call(id, result);
  }
  void end_problem(protocol::EndReason reason) override { client_->end_problem(reason); }
  void stop_turn() override { client_->stop_turn(); }
  void user_event(protocol::UserEventKind event, std::optional<std::string> call_id) override {
    client_->user_event(event, std::move(call_id));
  }
  std::expected<std::string, std::string> start_rescue() override { return client_->start_rescue(); }
  void decline_control() override { client_->decline_control(); }
  void forget_conversation() override { client_->forget_conversation(); }
  void clear_outgoing() override { client_->clear_outgoing(); }

 private:
  // Declared before the client, so they outlive it.
  boost::asio::thread_pool tasks_{2};
  // Separate pools keep one kind of work from starving another: eight long blocking runs fill
  // blocking_ but leave the threads of http_ and tasks_ free.
  boost::asio::thread_pool http_{4};
  boost::asio::thread_pool blocking_{8};
  std::shared_ptr<core::connection::Client> client_;
};

}  // namespace

// Callers see only the interface, so the pools and their sizes can change here without touching
// them. The pools live until the last shared pointer to the result is gone.
std::shared_ptr<ServiceClient> make_service_client(std::shared_ptr<core::Core> core,
                                                   std::shared_ptr<core::connection::EventSink> sink,
                                                   core::connection::ClientConfig config) {
  return std::make_shared<LinkedClient>(std::move(core), std::move(sink), std::move(config));
}

}  // namespace shell
