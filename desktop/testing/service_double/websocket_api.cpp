/*
 * Plays the service's end of the WebSocket endpoint. Each connection is reported through opened,
 * text_arrived and closed, and frames go back through the Sender given when it opened. A
 * connection must say hello before its messages reach the responder; tests can also push frames of
 * their own. Frames that belong to a problem are numbered and recorded, so that a later hello can
 * resume from them. mu_ guards the shared state, changed_ wakes waiting tests, and senders are
 * called without the lock.
 */
#include "testing/service_double/websocket_api.hpp"

namespace tovelo_testing {

using json = nlohmann::json;

json WebSocketApi::Received::json() const {
  auto v = json::parse(text, nullptr, false);
  return v.is_discarded() ? json() : v;
}

void WebSocketApi::set_user_of(std::function<std::string(const std::string&)> user_of) {
  std::lock_guard lock(mu_);
  user_of_ = std::move(user_of);
}

void WebSocketApi::set_token_check(std::function<bool(const std::string&)> check) {
  std::lock_guard lock(mu_);
  token_check_ = std::move(check);
}

void WebSocketApi::set_knobs(Knobs knobs) {
  std::lock_guard lock(mu_);
  knobs_ = std::move(knobs);
}

WebSocketApi::Knobs WebSocketApi::knobs() const {
  std::lock_guard lock(mu_);
  return knobs_;
}

void WebSocketApi::on_message(Responder responder) {
  std::lock_guard lock(mu_);
  responder_ = std::move(responder);
}

// The caller must hold mu_. Errors, control requests and frames without a string problem_id pass
// through unnumbered and unrecorded. With next_seq 5, a frame without seq gets 5 and the next is
// 6; a frame that brings seq 9 moves it to 10, and a later one with seq 2 leaves it at 10.
json WebSocketApi::stamp(json frame) {
  if (frame.is_object() && frame.contains("problem_id") && frame["problem_id"].is_string() &&
      frame.value("type", "") != "error" && frame.value("type", "") != "control_request") {
    Problem& p = problems_[frame["problem_id"].get<std::string>()];
    if (!frame.contains("seq")) frame["seq"] = p.next_seq;
    if (frame["seq"].is_number_integer()) p.next_seq = std::max(p.next_seq, frame["seq"].get<std::int64_t>() + 1);
    p.sent.push_back(frame);
  }
  return frame;
}

bool WebSocketApi::send_out(Out out) {
  Sender sender;
  {
    std::lock_guard lock(mu_);
    if (open_.empty()) return false;
    // Takes the last entry of open_, so with several connections open the frame goes to just one.
    // The sender is copied out to be called unlocked; one that called back into this object under
    // mu_ would deadlock.
    sender = open_.rbegin()->second;
  }
  sender(std::move(out));
  return true;
}

bool WebSocketApi::send(json frame) {
  {
    std::lock_guard lock(mu_);
    // Checked before stamping, so a frame sent with nobody connected uses up no number and is not
    // recorded for replay.
    if (open_.empty()) return false;
    frame = stamp(std::move(frame));
  }
  return send_out(Out{Out::Kind::text, frame.dump(), std::nullopt});
}

// Skips stamp, so the text need not be JSON, gets no seq and is never replayed.
bool WebSocketApi::send_raw(std::string text) { return send_out(Out{Out::Kind::text, std::move(text), std::nullopt}); }
bool WebSocketApi::send_binary(std::string bytes) {
  return send_out(Out{Out::Kind::binary, std::move(bytes), std::nullopt});
}
bool WebSocketApi::ping(std::string payload) { return send_out(Out{Out::Kind::ping, std::move(payload), std::nullopt}); }
bool WebSocketApi::close(std::optional<std::uint16_t> code) { return send_out(Out{Out::Kind::close, {}, code}); }
bool WebSocketApi::drop() { return send_out(Out{Out::Kind::drop, {}, std::nullopt}); }

std::vector<WebSocketApi::Received> WebSocketApi::received() const {
  std::lock_guard lock(mu_);
  return received_;
}

std::vector<json> WebSocketApi::received_of_type(const std::string& type) const {
  std::vector<json> out;
  // received() returns a copy, so the parsing below runs without holding up arriving frames.
  for (const auto& r : received()) {
    auto j = r.json();
    if (j.is_object() && j.value("type", "") == type) out.push_back(j);
  }
  return out;
}

bool WebSocketApi::wait_for(const std::function<bool(const std::vector<Received>&)>& pred,
                            std::chrono::milliseconds limit) const {
  std::unique_lock lock(mu_);
  // The predicate runs with mu_ held, so it must judge by the vector it is given and not call this
  // object's locking methods. On timeout the result is its last verdict.
  return changed_.wait_for(lock, limit, [&] { return pred(received_); });
}

std::uint64_t WebSocketApi::upgrades() const {
  std::lock_guard lock(mu_);
  return upgrades_;
}

bool WebSocketApi::connected() const {
  std::lock_guard lock(mu_);
  return !open_.empty();
}

WebSocketApi::Upgrade WebSocketApi::decide_upgrade() {
  std::lock_guard lock(mu_);
  // Counted before the knobs are read, so upgrades() includes attempts that they turn away.
  ++upgrades_;
  return Upgrade{knobs_.upgrade_status, knobs_.reset_on_upgrade};
}

void WebSocketApi::opened(std::uint64_t connection, Sender sender) {
  std::lock_guard lock(mu_);
  open_[connection] = std::move(sender);
  changed_.notify_all();
}

void WebSocketApi::closed(std::uint64_t connection) {
  std::lock_guard lock(mu_);
  open_.erase(connection);
  said_hello_.erase(connection);
  changed_.notify_all();
}

// Runs with mu_ held by text_arrived, so the token check and user lookup must not call back into
// this object. The checks go in order and the first failure yields a single fatal error frame,
// with no hello_ok after it.
std::vector<WebSocketApi::Out> WebSocketApi::answer_hello(const json& hello) {
  std::vector<Out> out;
  if (knobs_.silent_before_hello_ok) return out;
  auto error = [&](const std::string& code, const std::string& message) {
    out.push_back(Out{Out::Kind::text,
                      json{{"type", "error"}, {"code", code}, {"message", message}, {"fatal", true}}.dump(),
                      std::nullopt});
  };
  if (hello.value("protocol", 0) != 1) {
    error("unsupported_protocol", "This protocol is not supported.");
    return out;
  }
  if (hello.value("app_version", "").empty()) {
    error("app_too_old", "Please update Tovelo.");
    return out;
  }
  const std::string token = hello.value("token", "");
  // With no check set, every token is refused.
  if (!token_check_ || !token_check_(token)) {
    error("unauthorized", "The token is not valid.");
    return out;
  }
  // Comes after the real checks, so the forced error shows only for a hello that would otherwise
  // be accepted.
  if (knobs_.hello_error) {
    error(*knobs_.hello_error, knobs_.hello_error_message);
    return out;
  }
  const std::string email = user_of_ ? user_of_(token) : "ada@example.com";
  json ok{{"type", "hello_ok"}, {"protocol", 1}, {"server_version", "test-1"}, {"user", {{"email", email}}}};
  if (knobs_.catalog_version) ok["catalog_version"] = *knobs_.catalog_version;
  std::vector<json> replay;
  if (hello.contains("resume") && hello["resume"].is_object()) {
    const std::string id = hello["resume"].value("problem_id", "");
    // Without last_seq this is 0, which replays every recorded frame numbered above 0. With
    // last_seq 4 and recorded frames 3 to 6, frames 5 and 6 are sent again.
    const std::int64_t last = hello["resume"].value("last_seq", std::int64_t{0});
    if (auto it = problems_.find(id); it != problems_.end()) {
      ok["resumed_problem_id"] = id;
      for (const auto& f : it->second.sent)
        if (f.contains("seq") && f["seq"].is_number_integer() && f["seq"].get<std::int64_t>() > last) replay.push_back(f);
    }
  }
  // hello_ok must lead, since it tells the client which problem the following frames resume.
  // Replayed frames keep their old seq and skip stamp, so they are not recorded twice. Pings come
  // last: a knob of 2 gives "p1" and "p2".
  out.push_back(Out{Out::Kind::text, ok.dump(), std::nullopt});
  for (const auto& f : replay) out.push_back(Out{Out::Kind::text, f.dump(), std::nullopt});
  for (int i = 1; i <= knobs_.pings_after_hello; ++i)
    out.push_back(Out{Out::Kind::ping, "p" + std::to_string(i), std::nullopt});
  return out;
}

void WebSocketApi::text_arrived(std::uint64_t connection, const std::string& text) {
  std::vector<Out> out;
  Sender sender;
  Responder responder;
  json message;
  bool answer_with_responder = false;
  {
    std::lock_guard lock(mu_);
    // Recorded before anything is decided, so tests also see frames that get no answer or lead to
    // a drop.
    received_.push_back(Received{connection, text});
    changed_.notify_all();
    auto it = open_.find(connection);
    if (it == open_.end()) return;
    sender = it->second;
    // The hello counts too: with drop_after_frames 2 it is still answered, and the second frame
    // drops the connection.
    const int n = ++frames_on_[connection];
    if (knobs_.drop_after_frames && n >= *knobs_.drop_after_frames) {
      out.push_back(Out{Out::Kind::drop, {}, std::nullopt});
    } else {
      message = json::parse(text, nullptr, false);
      if (!said_hello_[connection]) {
        if (message.is_object() && message.value("type", "") == "hello") {
          // Set before the hello is judged, so even a refused one counts and later messages go to
          // the responder. Anything else sent first is left unanswered, and the connection goes on
          // waiting for a hello.
          said_hello_[connection] = true;
          out = answer_hello(message);
        }
      } else if (responder_) {
        responder = responder_;
        answer_with_responder = true;
      }
    }
  }
  // Text that is not JSON never reaches the responder, though it has been recorded.
  if (answer_with_responder && !message.is_discarded()) {
    // The responder runs without the lock, so it may call back into this object.
    std::vector<json> frames = responder(message);
    // Taken again because stamp changes the shared numbering. It is released at the end of this
    // block, before the senders run.
    std::lock_guard lock(mu_);
    for (auto& f : frames) out.push_back(Out{Out::Kind::text, stamp(std::move(f)).dump(), std::nullopt});
  }
  for (auto& o : out) sender(std::move(o));
}

}  // namespace tovelo_testing
