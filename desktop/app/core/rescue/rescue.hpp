#pragma once
// The network rescue: a conversation that plays the service's part for one local problem while the
// service cannot be reached. It asks for catalog functions one at a time, learns from their results
// and ends with a summary. Its answers are service messages that enter the session as if the
// service had sent them, so approval, runs and screens work unchanged.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/generated/protocol/app_message.hpp"
#include "common/generated/protocol/server_message.hpp"

namespace core::rescue {

enum class Step : std::uint8_t {
  status,
  wifi_details,
  wifi_power_cycle,
  renew_address,
  ping_router,
  show_steps,
  ping_internet,
  dns_test,
  flush_dns,
};

class Rescue {
 public:
  using AppMessage = tovelo_common::generated::protocol::AppMessage;
  using ServerMessage = tovelo_common::generated::protocol::ServerMessage;

  explicit Rescue(std::string problem_id) : problem_id_(std::move(problem_id)) {}

  std::vector<ServerMessage> start();
  // One message the session would have sent to the service for the rescue's problem.
  std::vector<ServerMessage> on_app_message(const AppMessage& message);

  const std::string& problem_id() const { return problem_id_; }
  bool over() const { return over_; }
  const std::vector<Step>& tried() const { return tried_; }

 private:
  std::vector<ServerMessage> next_step();
  void learn(Step step, bool ok, const tovelo_common::json::Value& result);
  std::vector<ServerMessage> finish(bool fixed);
  std::vector<ServerMessage> ask(Step step);
  ServerMessage problem_update(tovelo_common::generated::protocol::ProblemState state,
                               std::optional<std::string> summary);
  bool was_tried(Step step) const;
  std::string text(std::size_t k) const;
  std::int64_t next_seq() { return static_cast<std::int64_t>(++seq_); }
  void forget_connectivity();

  std::string problem_id_;
  std::vector<Step> tried_;
  std::optional<std::pair<std::string, Step>> pending_;
  bool uses_wifi_ = false;
  bool has_address_ = false;
  bool self_assigned_ = false;
  std::optional<bool> online_;
  std::optional<bool> wifi_on_;
  std::optional<bool> router_answers_;
  std::optional<bool> internet_answers_;
  std::optional<bool> names_resolve_;
  std::uint64_t seq_ = 0;
  std::uint32_t calls_ = 0;
  std::uint32_t status_checks_ = 0;
  bool pc_texts_ = false;
  bool over_ = false;
};

}  // namespace core::rescue
