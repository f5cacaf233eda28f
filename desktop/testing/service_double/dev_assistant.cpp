/*
 * Plays a fixed conversation, one `answer()` call for each message of the app. "start_problem"
 * stores a `Problem` under its id and asks for a function; the matching "function_result" closes
 * the script, and later messages are answered only while the problem is stored. The mutex is held
 * while that state is read and changed.
 */
#include "testing/service_double/dev_assistant.hpp"

#include <algorithm>
#include <cctype>

namespace tovelo_testing {

using nlohmann::json;

// Matches parts of words in any letter case, so "My DISK is slow" and "workspace" both give the
// disk function. The cast to `unsigned char` is needed because `tolower` is undefined for negative
// values.
std::string DevAssistant::function_for(const std::string& problem_text) {
  std::string lower = problem_text;
  std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const char* word : {"disk", "storage", "space", "full"})
    if (lower.find(word) != std::string::npos) return "system.disk_space";
  return "system.device_info";
}

std::vector<json> DevAssistant::answer(const json& m) {
  if (!m.is_object()) return {};
  const std::string type = m.value("type", "");
  const json pid = m.contains("problem_id") && m["problem_id"].is_string() ? m["problem_id"] : json();
  if (pid.is_null()) return {};
  const std::string id = pid.get<std::string>();
  auto say = [&](const std::string& message_id, const char* text) {
    return json{{"type", "assistant_text"}, {"problem_id", pid}, {"message_id", message_id}, {"delta", text},
                {"done", true}};
  };
  std::lock_guard lock(mu_);
  if (type == "start_problem") {
    Problem& p = problems_[id];
    // Starting again with a known id resets its state. For id "p1" the call is "p1_c1".
    p = Problem{id + "_c1"};
    const std::string text = m.contains("text") && m["text"].is_string() ? m["text"].get<std::string>() : "";
    return {{{"type", "problem_started"}, {"problem_id", pid}},
            say(id + "_m1", OPENING),
            {{"type", "function_call"},
             {"problem_id", pid},
             {"call_id", p.call_id},
             {"function", function_for(text)},
             {"params", json::object()},
             {"why", "A first look at this computer."},
             {"approval", {{"required", false}}}}};
  }
  auto it = problems_.find(id);
  if (it == problems_.end()) return {};
  Problem& p = it->second;
  // Only the first result for the stored call counts; a repeated one or another call id gets no
  // frames.
  if (type == "function_result" && m.value("call_id", "") == p.call_id && !p.answered) {
    p.answered = true;
    const bool ok = m.value("status", "") == "ok";
    return {say(id + "_m2", ok ? CLOSING : FAILED_CHECK),
            {{"type", "problem_update"}, {"problem_id", pid}, {"status", "waiting_for_user"}}};
  }
  if (type == "user_message") {
    // The counter keeps message ids distinct: "p1_r1", then "p1_r2".
    return {say(id + "_r" + std::to_string(++p.messages), ONLY_PROBLEMS)};
  }
  if (type == "stop_turn") {
    return {{{"type", "turn_stopped"}, {"problem_id", pid}, {"seen_seq", m.value("seen_seq", std::int64_t{0})}}};
  }
  if (type == "end_problem") problems_.erase(it);
  return {};
}

}  // namespace tovelo_testing
