#pragma once
// The HTTP client options of download tests against the plain-HTTP double on this computer.

#include <chrono>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app/core/http/http_get.hpp"

namespace download_test {

inline core::http::Options loopback_options() {
  core::http::Options o;
  o.timeout = std::chrono::seconds(20);
  o.allow_loopback_http = true;
  return o;
}

// Answers from a table by address and records each address with the cap it was asked with.
class FakeGet final : public core::http::HttpGet {
 public:
  std::map<std::string, core::http::Response> answers;
  std::vector<std::pair<std::string, std::size_t>> asked;
  std::expected<core::http::Response, core::http::GetError> get(const std::string& url, std::size_t limit) override {
    asked.emplace_back(url, limit);
    auto it = answers.find(url);
    if (it == answers.end()) return core::http::Response{404, {}};
    if (it->second.body.size() > limit) return std::unexpected(core::http::GetError{core::http::GetError::Kind::TooLarge, {}});
    return it->second;
  }
};

}  // namespace download_test
