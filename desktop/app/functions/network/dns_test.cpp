/*
 * Times name lookups and gathers the system's name servers into one JSON answer. The test takes
 * its hosts one after another; each lookup runs on a detached thread that reports through a shared
 * channel, so a resolver that blocks cannot hold the caller past its limit. One process-wide
 * counter caps those threads across all callers. The parsers turn the text of a tool or file into
 * server lists without duplicates.
 */
#include "app/functions/network/dns_test.hpp"

#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/core/interfaces/interfaces.hpp"
#include "common/text/utf8.hpp"

namespace functions::network {

namespace {

using namespace std::chrono_literals;
using tovelo_common::text::trim_white_space;

// Counts lookup threads not yet finished, including those whose caller has stopped waiting.
std::atomic<int> running_lookups{0};

// The one message a lookup thread sends; the waiting side may have given up by then.
struct Channel {
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<Lookup> message;
};

void append_new(std::vector<std::string>& list, std::string_view value) {
  if (!value.empty() && std::find(list.begin(), list.end(), value) == list.end()) list.emplace_back(value);
}

}  // namespace

bool system_resolve(const std::string& host) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), "443", &hints, &found);
  const bool ok = rc == 0 && found != nullptr;
  if (found != nullptr) ::freeaddrinfo(found);
  return ok;
}

int lookup_threads() { return running_lookups.load(); }

Lookup lookup(const std::string& host, std::chrono::nanoseconds limit, const Resolver& resolve) {
  // fetch_add gives the count before the increment: with four threads running it gives 4, so this
  // call takes its increment back and answers unresolved. Adding before comparing keeps two
  // simultaneous callers from both taking the last place.
  if (running_lookups.fetch_add(1) >= kMaxLookupThreads) {
    running_lookups.fetch_sub(1);
    return {};
  }
  auto channel = std::make_shared<Channel>();
  try {
    // Everything is captured by value because the thread may outlive this call; the shared pointer
    // keeps the channel alive for whichever side ends last.
    std::thread([host, resolve, channel] {
      const auto start = std::chrono::steady_clock::now();
      Lookup l;
      if (resolve(host)) {
        l.resolved = true;
        l.ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
      }
      {
        std::lock_guard lock(channel->mutex);
        channel->message = l;
      }
      channel->cv.notify_one();
      running_lookups.fetch_sub(1);
    }).detach();
  } catch (const std::system_error&) {
    // No thread started, so its own decrement will not run.
    running_lookups.fetch_sub(1);
    return {};
  }
  std::unique_lock lock(channel->mutex);
  // The predicate also catches a message stored before the wait began, whose notification had no
  // waiter.
  if (!channel->cv.wait_for(lock, limit, [&] { return channel->message.has_value(); })) return {};
  return *channel->message;
}

std::vector<std::string> parse_dns_servers(std::string_view text) {
  std::vector<std::string> out;
  bool inside = false;
  for (std::string_view line : core::interfaces::output_lines(text)) {
    line = trim_white_space(line);
    if (line.size() < 10) continue;
    if (line.starts_with("resolver #")) {
      if (inside) break;
      inside = true;
      continue;
    }
    if (!inside || !line.starts_with("nameserver[")) continue;
    // The first colon after the bracket ends the label, so the colons of an IPv6 address stay in
    // the value.
    const std::size_t colon = line.find(':', 11);
    if (colon == std::string_view::npos) continue;
    append_new(out, trim_white_space(line.substr(colon + 1)));
  }
  return out;
}

std::vector<std::string> parse_resolv_conf(std::string_view text) {
  std::vector<std::string> out;
  for (std::string_view line : core::interfaces::output_lines(text)) {
    line = trim_white_space(line);
    if (!line.starts_with("nameserver") || line.size() <= 10 || (line[10] != ' ' && line[10] != '\t')) continue;
    std::string_view value = trim_white_space(line.substr(10));
    value = value.substr(0, value.find_first_of(" \t#;"));
    append_new(out, value);
  }
  return out;
}

std::vector<std::string> MacSource::servers() const {
  const auto text = prober_.probe_with("/usr/sbin/scutil", {"--dns"}, {}, 5s);
  return text ? parse_dns_servers(*text) : std::vector<std::string>{};
}

core::runtime::BuiltinResult DnsTest::run(const nlohmann::json& /*params*/) const {
  nlohmann::json lookups = nlohmann::json::array();
  int resolved = 0;
  for (std::string_view host : DNS_TEST_HOSTS) {
    const Lookup l = lookup(std::string(host), limit_, resolve_);
    if (l.resolved) ++resolved;
    lookups.push_back({{"name", host}, {"resolved", l.resolved}, {"ms", l.ms ? nlohmann::json(*l.ms) : nlohmann::json()}});
  }
  // One failed name is tolerated: two of the three must resolve.
  return nlohmann::json{{"ok", resolved > 1}, {"lookups", std::move(lookups)}, {"servers", source_->servers()}};
}

}  // namespace functions::network
