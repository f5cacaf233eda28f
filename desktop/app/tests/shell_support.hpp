/*
 * Lets shell tests observe calls to the service without a service: each call on the client becomes
 * one line of text plus the calling thread, and the answers come from preset fields. Every
 * override goes through one private method, which runs the test's hook and then appends under a
 * mutex, so calls may come from several threads while a test reads copies. The hook and the preset
 * answers have no lock, so set them before other threads call in. A second type covers background
 * work that is accepted and then lost.
 */
#pragma once
// A recording service client and task runners for the shell's tests.

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/service_client.hpp"
#include "app/shell/tasks.hpp"

namespace shell_test {

// Records each operation with its arguments and the thread it ran on.
class RecordingClient final : public shell::ServiceClient {
 public:
  struct Op {
    std::string what;
    std::thread::id thread;
  };
  shell::Snapshot snap{core::session::ConnectionState::Online{}, {}, {}, {}};
  std::function<void()> before;  // runs at the start of every operation (may throw)
  // Success by default. Once it holds an error, the calls that return an expected fail with it,
  // yet they are still recorded, since each notes itself before looking here.
  std::expected<void, std::string> store_result;

  std::vector<Op> ops() const {
    std::lock_guard lock(mu_);
    return ops_;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    // ops() returns a copy, so the mutex is not held while the names are built.
    for (const Op& o : ops()) out.push_back(o.what);
    return out;
  }

  void connect() override { note("connect"); }
  void disconnect() override { note("disconnect"); }
  shell::Snapshot snapshot() override {
    note("snapshot");
    return snap;
  }
  std::expected<std::vector<shell::ConversationRow>, std::string> conversations(std::uint32_t limit) override {
    note("conversations " + std::to_string(limit));
    if (!store_result) return std::unexpected(store_result.error());
    return std::vector<shell::ConversationRow>{};
  }
  std::expected<void, std::string> open_conversation(std::string_view id) override {
    note("open " + std::string(id));
    return store_result;
  }
  std::expected<void, std::string> delete_conversation(std::string_view id) override {
    note("delete " + std::string(id));
    return store_result;
  }
  std::expected<std::string, std::string> start_problem(std::string_view text,
                                                        std::vector<shell::protocol::Attachment> attachments,
                                                        std::optional<shell::protocol::StartSource> source) override {
    // A missing optional is written as a dash: the text "hi" with no source and no attachments
    // gives "start hi source=- attachments=0".
    std::string what = "start " + std::string(text) + " source=" + (source ? std::string(source->word()) : "-") +
                       " attachments=" + std::to_string(attachments.size());
    for (const auto& a : attachments) {
      what += " [" + std::string(a.kind.word()) + " " + (a.mime ? std::string(a.mime->word()) : "-") + " " +
              a.data_base64.value_or("-") + " " + a.text.value_or("-") + "]";
    }
    note(what);
    if (!store_result) return std::unexpected(store_result.error());
    return std::string("p_1");
  }
  std::expected<void, std::string> send_message(std::string_view text,
                                                std::vector<shell::protocol::Attachment> a) override {
    note("send " + std::string(text) + " attachments=" + std::to_string(a.size()));
    return store_result;
  }
  void decide_call(std::string_view id, bool approved, bool always) override {
    note("decide " + std::string(id) + " " + (approved ? "yes" : "no") + " " + (always ? "always" : "once"));
  }
  void answer_call(std::string_view id, const tovelo_common::json::Value& r) override {
    note("answer " + std::string(id) + " " + r.dump());
  }
  void end_problem(shell::protocol::EndReason r) override { note("end " + std::string(r.word())); }
  void stop_turn() override { note("stop_turn"); }
  void user_event(shell::protocol::UserEventKind e, std::optional<std::string> id) override {
    note("user_event " + std::string(e.word()) + " " + id.value_or("-"));
  }
  std::expected<std::string, std::string> start_rescue() override {
    note("rescue");
    if (!store_result) return std::unexpected(store_result.error());
    return std::string("local_1");
  }
  void decline_control() override { note("decline_control"); }
  void forget_conversation() override { note("forget_conversation"); }
  void clear_outgoing() override { note("clear_outgoing"); }

 private:
  void note(std::string what) {
    // Called before the lock is taken, so the hook may itself read ops() without a deadlock. If it
    // throws, the operation is not recorded and the exception reaches the caller.
    if (before) before();
    std::lock_guard lock(mu_);
    ops_.push_back({std::move(what), std::this_thread::get_id()});
  }
  mutable std::mutex mu_;
  std::vector<Op> ops_;
};

// Accepts tasks and never runs them (a runtime that is shutting down).
class DroppingRunner final : public shell::TaskRunner {
 public:
  void spawn(std::function<void()>) override {}
  // Unlike spawn, this runs the work on the calling thread and returns once it has ended.
  void run_blocking(std::function<void()> work) override { work(); }
};

}  // namespace shell_test
