/*
 * Plays the user's browser during a sign-in. The opener records a visit and starts a thread, which
 * builds the query the chosen Act calls for and sends it to the redirect address as an HTTP GET.
 * One mutex guards the visits and the count of ended ones, and each ended visit wakes
 * wait_for_visits. The opener keeps a bare pointer to this object, so it must not be called once
 * the object is gone.
 */
#include "testing/fake_browser.hpp"

#include "common/encoding/percent.hpp"

namespace tovelo_testing {

namespace {

}  // namespace

FakeBrowser::FakeBrowser(Act act, CodeFor code_for) : act_(act), code_for_(std::move(code_for)) {}

// Joins without holding mu_, because a running visit needs it to store its answer. No opener call
// may overlap, since it would grow threads_ during the loop.
FakeBrowser::~FakeBrowser() {
  for (auto& t : threads_)
    if (t.joinable()) t.join();
}

std::optional<std::string> FakeBrowser::query_value(std::string_view address, std::string_view name) {
  const auto q = address.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  std::string_view rest = address.substr(q + 1);
  if (auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  while (!rest.empty()) {
    const auto amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    // Without the npos case, amp + 1 would wrap to 0 and the last pair would be read again
    // forever.
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    const auto eq = pair.find('=');
    if (tovelo_common::encoding::form_decode(pair.substr(0, eq)) == name) {
      // A bare name counts as present: in "?a=1&b", b gives an empty string and c gives none.
      return eq == std::string_view::npos ? std::string() : tovelo_common::encoding::form_decode(pair.substr(eq + 1));
    }
  }
  return std::nullopt;
}

std::uint16_t FakeBrowser::port_of(std::string_view address) {
  constexpr std::string_view prefix = "http://127.0.0.1:";
  if (!address.starts_with(prefix)) return 0;
  address.remove_prefix(prefix.size());
  unsigned port = 0;
  for (char c : address) {
    if (c < '0' || c > '9') break;
    port = port * 10 + static_cast<unsigned>(c - '0');
    // Tested at each digit, so the number cannot overflow: it reaches at most 655359 before this
    // returns 0.
    if (port > 65535) return 0;
  }
  return static_cast<std::uint16_t>(port);
}

std::function<std::expected<void, std::string>(std::string_view)> FakeBrowser::opener() {
  return [this](std::string_view page) -> std::expected<void, std::string> {
    // A failed open records no visit, so wait_for_visits does not count it.
    if (fail_open_) return std::unexpected(*fail_open_);
    std::lock_guard lock(mu_);
    Visit v;
    v.page = std::string(page);
    v.redirect_uri = query_value(page, "redirect_uri").value_or("");
    v.state = query_value(page, "state").value_or("");
    visits_.push_back(std::move(v));
    // The thread gets an index, because a later push_back may move the visits in memory.
    threads_.emplace_back([this, i = visits_.size() - 1] { visit(i); });
    return {};
  };
}

void FakeBrowser::visit(std::size_t index) {
  std::string redirect, state;
  {
    std::lock_guard lock(mu_);
    redirect = visits_[index].redirect_uri;
    state = visits_[index].state;
  }
  std::optional<HttpAnswer> answer;
  if (act_ != Act::Never) {
    std::string query;
    switch (act_) {
      case Act::Code: query = "code=" + (code_for_ ? code_for_(state) : std::string("c")) + "&state=" + state; break;
      case Act::AccessDenied: query = "error=access_denied&state=" + state; break;
      case Act::Cancelled: query = "error=cancelled&state=" + state; break;
      case Act::WrongState: query = "code=" + (code_for_ ? code_for_(state) : std::string("c")) + "&state=x" + state; break;
      case Act::Never: break;
    }
    const auto path = redirect.find('/', std::string_view("http://").size());
    const std::string target = (path == std::string::npos ? std::string("/") : redirect.substr(path)) + "?" + query;
    answer = http_get(port_of(redirect), target);
  }
  std::lock_guard lock(mu_);
  visits_[index].answer = std::move(answer);
  // Act::Never counts as ended too, just without an answer.
  ++done_;
  cv_.notify_all();
}

bool FakeBrowser::wait_for_visits(std::size_t n, std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, limit, [&] { return done_ >= n; });
}

std::vector<FakeBrowser::Visit> FakeBrowser::visits() {
  std::lock_guard lock(mu_);
  return visits_;
}

}  // namespace tovelo_testing
