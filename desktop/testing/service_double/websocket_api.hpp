#pragma once
// The service's WebSocket endpoint "/ws" as a test double: hello checks, scripted answers to the
// app's messages, resume with replay of the frames the app has not seen, and fault knobs.
//
// The server (LoopbackServer) carries the frames; this class decides what to answer. Frames for a
// problem get the problem's next sequence number when they carry none, and are kept so that a
// resume replays those with a sequence number above the app's `last_seq`.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tovelo_testing {

class WebSocketApi {
 public:
  struct Out {
    enum class Kind { text, binary, ping, close, drop };
    Kind kind = Kind::text;
    std::string data;
    // For close: the code, or none for a Close frame without one.
    std::optional<std::uint16_t> code;
  };
  using Sender = std::function<void(Out)>;

  struct Knobs {
    // Answer the upgrade with this HTTP status instead of switching.
    std::optional<unsigned> upgrade_status;
    // Reset the TCP connection instead of answering the upgrade.
    bool reset_on_upgrade = false;
    // Never answer hello (silence before hello_ok).
    bool silent_before_hello_ok = false;
    // Answer hello with this error code instead of hello_ok (fatal).
    std::optional<std::string> hello_error;
    std::string hello_error_message = "Refused by the test service.";
    // Pings sent right after hello_ok, each with the payload "p<n>".
    int pings_after_hello = 0;
    // Reset the connection once this many frames came from the app on one connection.
    std::optional<int> drop_after_frames;
    // The catalog version named in hello_ok.
    std::optional<std::string> catalog_version;
  };

  struct Received {
    std::uint64_t connection = 0;
    std::string text;
    nlohmann::json json() const;
  };

  // Answers for one app message after hello (frames to send, in order).
  using Responder = std::function<std::vector<nlohmann::json>(const nlohmann::json& message)>;

  // A token check for hello (set by the service double from its account endpoints).
  void set_token_check(std::function<bool(const std::string&)> check);
  // The e-mail address hello_ok names for a token (by default "ada@example.com").
  void set_user_of(std::function<std::string(const std::string&)> user_of);
  void set_knobs(Knobs knobs);
  Knobs knobs() const;
  void on_message(Responder responder);

  // Sends to the newest open connection; false when none is open.
  bool send(nlohmann::json frame);
  bool send_raw(std::string text);
  bool send_binary(std::string bytes);
  bool ping(std::string payload);
  bool close(std::optional<std::uint16_t> code);
  // Resets the newest connection (no Close frame).
  bool drop();

  std::vector<Received> received() const;
  std::vector<nlohmann::json> received_of_type(const std::string& type) const;
  // Waits (bounded) until `pred` holds for what was received.
  bool wait_for(const std::function<bool(const std::vector<Received>&)>& pred,
                std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  std::uint64_t upgrades() const;
  bool connected() const;

  // ---- the server's side ----
  struct Upgrade {
    std::optional<unsigned> status;
    bool reset = false;
  };
  Upgrade decide_upgrade();
  void opened(std::uint64_t connection, Sender sender);
  // One text from the app: recorded, then answered through the connection's sender.
  void text_arrived(std::uint64_t connection, const std::string& text);
  void closed(std::uint64_t connection);

 private:
  struct Problem {
    std::int64_t next_seq = 1;
    std::vector<nlohmann::json> sent;
  };
  // Gives a problem frame its sequence number and keeps it; under mu_.
  nlohmann::json stamp(nlohmann::json frame);
  std::vector<Out> answer_hello(const nlohmann::json& hello);
  bool send_out(Out out);

  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  Knobs knobs_;
  std::function<bool(const std::string&)> token_check_;
  std::function<std::string(const std::string&)> user_of_;
  Responder responder_;
  std::vector<Received> received_;
  std::map<std::uint64_t, int> frames_on_;
  std::map<std::string, Problem> problems_;
  std::map<std::uint64_t, Sender> open_;
  std::map<std::uint64_t, bool> said_hello_;
  std::uint64_t upgrades_ = 0;
};

}  // namespace tovelo_testing
