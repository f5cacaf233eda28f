/*
 * Runs a network diagnosis as a state machine driven by function results. start() announces the
 * problem and asks for the first call; on_app_message() matches each result to the one pending
 * call, learn() turns it into facts, and next_step() chooses the next call or finish(). An unset
 * optional means not known yet, which is what makes next_step() ask. A fix that worked clears the
 * connectivity facts, so the diagnosis begins again with a status check.
 */
#include "app/core/rescue/rescue.hpp"

#include <algorithm>

#include "app/core/words/words.hpp"

namespace core::rescue {

namespace protocol = tovelo_common::generated::protocol;
using Value = tovelo_common::json::Value;
using protocol::ProblemState;
using SM = protocol::ServerMessage;

namespace {

// These are positions in words::now(). The largest k in use is 16, so the block at 97 ends at 113,
// the steps title and its three steps take 114 to 117, and the second block starts at 118. A new k
// above 16 would run into the steps.
constexpr std::size_t kTitle = 96;
constexpr std::size_t kMacBase = 97;
constexpr std::size_t kPcBase = 118;
constexpr std::size_t kStepsTitle = 114;

struct StepInfo {
  const char* function;
  bool approval;
  std::size_t why;  // k
};

// Both pings share one function and differ only in the params that ask() adds. The steps that
// change the network need approval.
StepInfo info(Step s) {
  switch (s) {
    case Step::status: return {"network.status", false, 9};
    case Step::wifi_details: return {"network.wifi_details", false, 10};
    case Step::wifi_power_cycle: return {"network.wifi_power_cycle", true, 11};
    case Step::renew_address: return {"network.renew_address", true, 1};
    case Step::ping_router: return {"network.ping", false, 12};
    case Step::show_steps: return {"ui.show_steps", false, 13};
    case Step::ping_internet: return {"network.ping", false, 14};
    case Step::dns_test: return {"network.dns_test", false, 2};
    case Step::flush_dns: return {"network.flush_dns", true, 15};
  }
  return {"", false, 0};
}

// A missing key and a value of another type both give the fallback, so the text "true" does not
// count as true.
bool bool_or(const Value& obj, const char* key, bool fallback) {
  if (!obj.is_object()) return fallback;
  auto it = obj.find(key);
  return it != obj.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

}  // namespace

std::string Rescue::text(std::size_t k) const {
  return std::string(words::now()[(pc_texts_ ? kPcBase : kMacBase) + k]);
}

bool Rescue::was_tried(Step step) const { return std::find(tried_.begin(), tried_.end(), step) != tried_.end(); }

SM Rescue::problem_update(ProblemState state, std::optional<std::string> summary) {
  SM::ProblemUpdate u;
  u.problem_id = problem_id_;
  u.seq = next_seq();
  u.status = state;
  u.title = std::string(words::now()[kTitle]);
  u.summary = std::move(summary);
  return u;
}

std::vector<SM> Rescue::start() {
  std::vector<SM> out;
  out.push_back(SM::ProblemStarted{problem_id_, next_seq()});
  out.push_back(problem_update(ProblemState::diagnosing, std::nullopt));
  SM::AssistantText intro;
  intro.problem_id = problem_id_;
  intro.seq = next_seq();
  intro.message_id = "rm_" + std::to_string(intro.seq);
  intro.delta = text(0);
  intro.done = true;
  out.push_back(std::move(intro));
  for (auto& m : next_step()) out.push_back(std::move(m));
  return out;
}

std::vector<SM> Rescue::on_app_message(const AppMessage& message) {
  if (over_) return {};
  if (auto* a = std::get_if<AppMessage::CallApproved>(&message.value))
    return {SM::CallProceed{problem_id_, next_seq(), a->call_id}};
  if (auto* r = std::get_if<AppMessage::FunctionResult>(&message.value)) {
    // Only the answer to the latest call counts; a late or repeated result has no matching pending
    // call and is dropped.
    if (!pending_ || pending_->first != r->call_id) return {};
    const Step step = pending_->second;
    pending_.reset();
    const bool ok = r->status == protocol::FunctionStatus::ok;
    learn(step, ok, ok && r->result ? *r->result : Value::object());
    return next_step();
  }
  if (std::holds_alternative<AppMessage::EndProblem>(message.value)) over_ = true;
  return {};
}

// Clearing online_ is what sends next_step() back to the status check. The address and Wi-Fi use
// facts stay until a successful status replaces them.
void Rescue::forget_connectivity() {
  online_.reset();
  wifi_on_.reset();
  router_answers_.reset();
  internet_answers_.reset();
  names_resolve_.reset();
}

void Rescue::learn(Step step, bool ok, const Value& result) {
  switch (step) {
    case Step::status:
      if (!ok) {
        online_ = false;
        break;
      }
      online_ = bool_or(result, "online", false);
      {
        auto c = result.find("connection");
        // No connection at all counts as Wi-Fi too, so that next_step() looks at whether Wi-Fi is
        // switched off.
        uses_wifi_ = c != result.end() && c->is_string() && (*c == "wifi" || *c == "none");
        auto ip = result.find("ip");
        has_address_ = ip != result.end() && ip->is_string();
      }
      self_assigned_ = bool_or(result, "self_assigned", false);
      break;
    // Without a clear answer Wi-Fi is taken to be on, so a failed query does not lead to a power
    // cycle.
    case Step::wifi_details: wifi_on_ = ok ? bool_or(result, "wifi_on", true) : true; break;
    case Step::ping_router: router_answers_ = ok && bool_or(result, "reachable", false); break;
    case Step::ping_internet:
      internet_answers_ = ok && bool_or(result, "reachable", false);
      // A reachable internet overrules an offline status, and next_step() then goes on to the DNS
      // test.
      if (*internet_answers_) online_ = true;
      break;
    case Step::dns_test: names_resolve_ = ok && bool_or(result, "ok", false); break;
    case Step::wifi_power_cycle:
    case Step::renew_address:
    case Step::flush_dns:
      if (ok) forget_connectivity();
      break;
    case Step::show_steps:
      if (ok && bool_or(result, "done", false)) forget_connectivity();
      break;
  }
}

std::vector<SM> Rescue::ask(Step step) {
  // A step counts as tried once it is asked for, so a declined or failed fix is not offered again.
  // Status is left out because it repeats after fixes and has its own limit.
  if (step != Step::status) tried_.push_back(step);
  ++calls_;
  const std::string call_id = "r_" + std::to_string(calls_);
  pending_ = std::pair{call_id, step};
  const StepInfo i = info(step);
  SM::FunctionCall call;
  call.problem_id = problem_id_;
  call.seq = next_seq();
  call.call_id = call_id;
  call.function = i.function;
  call.params = Value::object();
  if (step == Step::ping_router) call.params = Value{{"target", "router"}};
  if (step == Step::ping_internet) call.params = Value{{"target", "internet"}};
  if (step == Step::show_steps) {
    const auto& w = words::now();
    call.params = Value{{"title", std::string(w[kStepsTitle])},
                        {"steps", Value::array({std::string(w[kStepsTitle + 1]), std::string(w[kStepsTitle + 2]),
                                                std::string(w[kStepsTitle + 3])})}};
  }
  call.why = text(i.why);
  call.approval.required = i.approval;
  return {std::move(call)};
}

std::vector<SM> Rescue::next_step() {
  if (!online_) {
    // Counts 0 to 3 pass, so status is asked at most four times, which also bounds the restarts.
    if (status_checks_ <= 3) {
      ++status_checks_;
      return ask(Step::status);
    }
    return finish(false);
  }
  if (uses_wifi_ && !wifi_on_ && !was_tried(Step::wifi_details)) return ask(Step::wifi_details);
  // This is true only for a known false; an unset value does not equal false, while !wifi_on_
  // above tests for unset.
  if (wifi_on_ == false) {
    if (!was_tried(Step::wifi_power_cycle)) return ask(Step::wifi_power_cycle);
    return finish(false);
  }
  if ((self_assigned_ || !has_address_) && !was_tried(Step::renew_address)) return ask(Step::renew_address);
  if (*online_ && !names_resolve_) return ask(Step::dns_test);
  // If the flush works, the facts are cleared and the DNS test runs again. If it fails,
  // names_resolve_ stays false and the code below ends the rescue.
  if (*online_ && names_resolve_ == false && !was_tried(Step::flush_dns)) return ask(Step::flush_dns);
  bool to_internet = false;
  if (*online_) {
    if (names_resolve_ == true) return finish(true);
    if (!router_answers_) return finish(false);
    to_internet = *router_answers_;
  } else {
    if (!router_answers_) return ask(Step::ping_router);
    to_internet = *router_answers_;
  }
  if (to_internet) {
    if (internet_answers_) return finish(false);
    return ask(Step::ping_internet);
  }
  if (!was_tried(Step::show_steps)) return ask(Step::show_steps);
  return finish(false);
}

std::vector<SM> Rescue::finish(bool fixed) {
  over_ = true;
  std::size_t k = 8;
  if (fixed) {
    // The first matching cause wins, so Wi-Fi that is off is named before a silent router. With an
    // address, a router that answers and an internet that does not, the earlier cases all fail and
    // 16 is chosen.
    k = 3;
  } else if (wifi_on_ == false) {
    k = 4;
  } else if (router_answers_ == false) {
    k = 5;
  } else if (online_ == true && names_resolve_ == false) {
    k = 6;
  } else if (!has_address_ || self_assigned_) {
    k = 7;
  } else if (router_answers_ == true) {
    k = 16;
  }
  return {problem_update(fixed ? ProblemState::fixed : ProblemState::not_fixed, text(k))};
}

}  // namespace core::rescue
