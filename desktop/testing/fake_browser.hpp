#pragma once
// A stand-in for the system browser in browser sign-in tests. Its opener reads redirect_uri and
// state from the sign-in page's address and, on a thread of its own, comes back to the app's
// real loopback listener the way the provider would send the user back.

#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "testing/loopback_client.hpp"

namespace tovelo_testing {

class FakeBrowser {
 public:
  enum class Act {
    Code,          // back with a code (from `code_for`) and the right state
    AccessDenied,  // back with error=access_denied
    Cancelled,     // back with error=cancelled
    WrongState,    // back with a code and another state
    Never,         // the user never comes back
  };
  // Gives the code for the attempt whose state the page carries (the provider's consent).
  using CodeFor = std::function<std::string(const std::string& state)>;

  explicit FakeBrowser(Act act, CodeFor code_for = {});
  ~FakeBrowser();
  FakeBrowser(const FakeBrowser&) = delete;
  FakeBrowser& operator=(const FakeBrowser&) = delete;

  // The opener to hand to the sign-in code. Fails (like a missing browser) when `fail_open` is set.
  std::function<std::expected<void, std::string>(std::string_view)> opener();
  void fail_open(std::string text) { fail_open_ = std::move(text); }

  struct Visit {
    std::string page;         // the address that was opened
    std::string redirect_uri;
    std::string state;
    std::optional<HttpAnswer> answer;  // what the listener answered, when the browser came back
  };
  // Waits (bounded) until `n` pages were opened and their returns have ended.
  bool wait_for_visits(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10));
  std::vector<Visit> visits();

  // The value of a query parameter of an address, percent-decoded; none when absent.
  static std::optional<std::string> query_value(std::string_view address, std::string_view name);
  // The port of an "http://127.0.0.1:<port>/..." address, or 0.
  static std::uint16_t port_of(std::string_view address);

 private:
  void visit(std::size_t index);

  Act act_;
  CodeFor code_for_;
  std::optional<std::string> fail_open_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Visit> visits_;
  std::size_t done_ = 0;
  std::vector<std::thread> threads_;
};

}  // namespace tovelo_testing
