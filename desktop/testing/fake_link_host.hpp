/*
 * Gives a Link a session side that a test can steer and inspect. The host owns the Link; hello
 * builds the opening message, and handle_text turns each server message into a state change, a
 * stored text or a LinkAction. The last sequence number seen in handle_text goes into the next
 * hello as the resume point. The lists are public, so a test reading them directly while the link
 * runs must hold mu.
 */
#pragma once
// A stand-in for the service client's session side, for the link's tests and benchmarks: hello_ok
// makes it online, a fatal unauthorized asks for a token refresh, other fatal errors block, and
// assistant texts are kept in order behind their sequence numbers. Header-only.

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/core/connection/link.hpp"
#include "common/generated/protocol/server_message.hpp"

namespace tovelo_testing {

using core::connection::ClientConfig;
using core::connection::Executors;
using core::connection::Link;
using core::connection::LinkAction;
using core::session::ConnectionState;
namespace protocol = tovelo_common::generated::protocol;

class FakeHost final : public core::connection::LinkHost {
 public:
  FakeHost(ClientConfig config, std::shared_ptr<core::auth::Auth> auth, Executors ex)
      : link(std::move(config), std::move(auth), std::move(ex)) {}

  ConnectionState connection() override {
    std::lock_guard lock(mu);
    return state;
  }
  void set_connection(ConnectionState s) override {
    std::lock_guard lock(mu);
    state = s;
    history.push_back(std::move(s));
    // Changes made inside handle_text go into history without a time stamp, so history and changes
    // do not match index by index.
    changes.push_back(std::chrono::steady_clock::now());
  }
  protocol::AppMessage hello(const std::string& token, const std::string& device_id) override {
    // Waits before taking mu, so a slow hello does not block connection() or states().
    if (hello_delay.count() > 0) std::this_thread::sleep_for(hello_delay);
    // With crashes_left at 2, two calls throw and the third succeeds; the crashed ones leave
    // nothing in hellos.
    if (crashes_left > 0) {
      --crashes_left;
      throw std::runtime_error("injected crash");
    }
    protocol::AppMessage::Hello h;
    h.token = token;
    h.device_id = device_id;
    h.app_version = "0.4.4";
    h.os_version = "14.5";
    h.catalog_version = "none";
    h.locale = "en";
    std::lock_guard lock(mu);
    // After a text with seq 7 the next hello carries "p1" and 7; before any text it carries no
    // resume.
    if (last_seq > 0) h.resume = protocol::AppMessageHelloResume{"p1", last_seq};
    hellos.push_back(protocol::AppMessage(h).serialize());
    return h;
  }
  LinkAction handle_text(std::string_view text) override {
    auto m = protocol::ServerMessage::deserialize(text);
    std::lock_guard lock(mu);
    // Stored before the parse result is looked at, so unreadable messages are listed too.
    texts.emplace_back(text);
    if (!m) return LinkAction::keep;
    if (std::holds_alternative<protocol::ServerMessage::HelloOk>(m->value)) {
      state = ConnectionState::Online{};
      history.push_back(state);
    } else if (auto* e = std::get_if<protocol::ServerMessage::Error>(&m->value); e && e->fatal) {
      // Returns before Blocked is set, so the state stays as it was while the token is refreshed.
      if (e->code == protocol::ErrorCode::unauthorized) return LinkAction::refresh_token;
      state = ConnectionState::Blocked{std::string(e->code.word()), e->message};
      history.push_back(state);
      return LinkAction::close;
    } else if (auto* t = std::get_if<protocol::ServerMessage::AssistantText>(&m->value)) {
      // Drops texts sent again: with last_seq 5, a seq of 4 or 5 adds nothing and 6 adds its
      // delta. Gaps are accepted, so 9 would be taken as well.
      if (t->seq > last_seq) {
        last_seq = t->seq;
        deltas.push_back(t->delta);
      }
    }
    return LinkAction::keep;
  }
  bool claim_start(const std::string& problem_id) override { return problem_id != "gone"; }

  std::string word() { return std::string(connection().word()); }
  std::optional<core::session::ConnectionTrouble> trouble() {
    // A copy, so the pointers below stay valid after the lock is released.
    auto s = connection();
    if (auto* c = std::get_if<ConnectionState::Connecting>(&s.value)) return c->trouble;
    if (auto* o = std::get_if<ConnectionState::Offline>(&s.value)) return o->trouble;
    return std::nullopt;
  }
  std::vector<ConnectionState> states() {
    std::lock_guard lock(mu);
    return history;
  }

  Link link;
  std::mutex mu;
  ConnectionState state;
  std::vector<ConnectionState> history;
  std::vector<std::chrono::steady_clock::time_point> changes;
  std::vector<std::string> hellos;
  std::vector<std::string> texts;
  std::vector<std::string> deltas;
  std::int64_t last_seq = 0;
  // Atomic because hello counts it down outside mu.
  std::atomic<int> crashes_left{0};
  std::chrono::milliseconds hello_delay{0};
};

}  // namespace tovelo_testing
