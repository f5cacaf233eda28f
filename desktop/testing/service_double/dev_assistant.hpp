#pragma once
// A small scripted assistant for the development service's conversations: on a new problem it
// says a line and asks for one read-only built-in function, and once the app has answered it
// says a closing line. Further messages get a fixed reply; nothing else is served.

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tovelo_testing {

class DevAssistant {
 public:
  // The frames answering one message of the app (the responder of `WebSocketApi::on_message`).
  std::vector<nlohmann::json> answer(const nlohmann::json& message);

  // The texts it says, for tests.
  static constexpr const char* OPENING = "Let me take a look at this computer first.";
  static constexpr const char* CLOSING =
      "Thanks, I have what I need. This development service stops here; describe another problem to try again.";
  static constexpr const char* FAILED_CHECK = "That check did not work, so I can't say more. Try another problem.";
  static constexpr const char* ONLY_PROBLEMS =
      "This development service only looks at new problems. Start a new one to try again.";

  // The function asked for: the disk's free space when the problem mentions the disk or storage,
  // else the device's details.
  static std::string function_for(const std::string& problem_text);

 private:
  struct Problem {
    std::string call_id;
    bool answered = false;
    int messages = 0;
  };
  std::mutex mu_;
  std::map<std::string, Problem> problems_;
};

}  // namespace tovelo_testing
