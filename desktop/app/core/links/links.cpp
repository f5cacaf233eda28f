#include "app/core/links/links.hpp"

#include <atomic>
#include <future>
#include <memory>
#include <thread>

#include <boost/url/parse.hpp>

#include "common/log/log.hpp"
#include "common/process/process.hpp"

namespace core::links {

bool safe_url(std::string_view address) {
  auto u = boost::urls::parse_uri(address);
  if (!u) return false;
  if (u->scheme_id() != boost::urls::scheme::https) return false;
  return u->has_authority() && !u->encoded_host().empty();
}

std::expected<void, std::string> open(std::string_view address) { return open_with(std::string(SYSTEM_OPENER), address); }

std::expected<void, std::string> open_with(const std::string& program, std::string_view address) {
  struct Start {
    std::promise<std::expected<void, std::string>> promise;
    std::atomic<bool> told{false};
    void tell(std::expected<void, std::string> r) {
      if (!told.exchange(true)) promise.set_value(std::move(r));
    }
  };
  auto start = std::make_shared<Start>();
  auto told = start->promise.get_future();

  tovelo_common::process::Options o;
  o.program = program;
  o.args = {std::string(address)};
  o.inherit_env = true;  // the opener needs the desktop session's variables
  o.capture_stdout = false;
  o.capture_stderr = false;
  o.leave_group = true;  // the browser it starts must outlive it
  o.on_started = [start] { start->tell({}); };

  // The runner waits for the child's exit; that wait happens here, off the caller's thread.
  std::thread([start, o = std::move(o)] {
    auto r = tovelo_common::process::run(o);
    if (!r) {
      start->tell(std::unexpected(r.error().message));
    } else if (!r->success()) {
      static const auto log = tovelo_common::log::get("tovelo_desktop_lib::core::links");
      log->info("the opener ended with status {}", r->exit_code);
    }
    start->tell({});
  }).detach();
  return told.get();
}

}  // namespace core::links
