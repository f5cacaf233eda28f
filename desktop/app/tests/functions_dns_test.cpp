// The DNS test with an injected resolver: the verdict, lookups that hang, the cap on leftover
// lookup threads, and the server lists of both systems.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "app/functions/network/dns_test.hpp"
#include "testing/fake_prober.hpp"
#include "testing/support.hpp"

namespace net = functions::network;
using namespace std::chrono_literals;

namespace {

// A resolver whose names either resolve, fail, or hang until the gate opens.
struct Gate {
  // Guards the open flag. A lookup thread tests the flag while holding this, so a release that
  // comes before its wait is still seen.
  std::mutex mutex;
  std::condition_variable cv;
  bool open = false;
  // Opens the gate for good: nothing sets the flag back, so lookups that arrive later pass
  // straight through. All waiters are woken because the cap test parks many threads on one gate.
  void release() {
    {
      std::lock_guard lock(mutex);
      open = true;
    }
    cv.notify_all();
  }
};

// The returned function owns a copy of the names and a share of the gate. A lookup thread can
// outlive the call that started it, so references to locals here would dangle.
net::Resolver resolver(std::set<std::string> resolving, std::shared_ptr<Gate> gate = nullptr) {
  return [resolving, gate](const std::string& host) {
    if (gate) {
      std::unique_lock lock(gate->mutex);
      gate->cv.wait(lock, [&] { return gate->open; });
    }
    return resolving.contains(host);
  };
}

// Polls for at most 1000 rounds of 10 ms, about 10 seconds, then lets the expectation report what
// is left. The count is shared across tests, so each test drains it before the next one reads it.
void wait_for_no_lookup_threads() {
  for (int i = 0; i < 1000 && net::lookup_threads() > 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(net::lookup_threads(), 0);
}

struct NoServers final : net::Source {
  std::vector<std::string> servers() const override { return {}; }
};

// Resolving the first and third host gives two of three and passes; resolving the second alone
// gives one of three and fails.
TEST(FunctionsDnsTest, OkNeedsTwoOfTheThreeLookups) {
  const auto source = std::make_shared<NoServers>();
  const std::string a(net::DNS_TEST_HOSTS[0]), b(net::DNS_TEST_HOSTS[1]), c(net::DNS_TEST_HOSTS[2]);
  const auto two = *net::DnsTest(source, resolver({a, c})).run({});
  EXPECT_EQ(two["ok"], true);
  ASSERT_EQ(two["lookups"].size(), 3u);
  EXPECT_EQ(two["lookups"][0]["name"], a);
  // The time varies from run to run, so its type is checked and not its value. An unresolved host
  // carries null instead, as the next check shows.
  EXPECT_TRUE(two["lookups"][0]["ms"].is_number_unsigned() || two["lookups"][0]["ms"].is_number_integer());
  EXPECT_EQ(two["lookups"][1], (nlohmann::json{{"name", b}, {"resolved", false}, {"ms", nullptr}}));
  EXPECT_EQ(two["servers"], nlohmann::json::array());
  EXPECT_EQ((*net::DnsTest(source, resolver({b})).run({}))["ok"], false);
  wait_for_no_lookup_threads();
}

TEST(FunctionsDnsTest, AHungLookupCountsAsUnresolvedAfterItsLimit) {
  auto gate = std::make_shared<Gate>();
  const auto begin = std::chrono::steady_clock::now();
  // The host is in the resolving set, but the closed gate holds the answer back. Running out of
  // time gives the same value as a default Lookup.
  EXPECT_EQ(net::lookup("slow.example", 300ms, resolver({"slow.example"}, gate)), net::Lookup{});
  const auto waited = std::chrono::steady_clock::now() - begin;
  EXPECT_GE(waited, 300ms);
  // The upper bound is loose for slow machines; it tells a timed-out call from one that waits for
  // the gate.
  EXPECT_LT(waited, 10s);
  EXPECT_EQ(net::lookup_threads(), 1);  // left behind, still resolving
  // The release has to come before the wait, or the blocked thread would keep the count at 1 until
  // polling gives up.
  gate->release();
  wait_for_no_lookup_threads();
}

TEST(FunctionsDnsTest, LeftoverLookupThreadsAreCapped) {
  auto gate = std::make_shared<Gate>();
  // Each call gives up after 10 ms and leaves its thread blocked on the shared gate, so the loop
  // fills the cap exactly.
  for (int i = 0; i < net::kMaxLookupThreads; ++i) net::lookup("hang", 10ms, resolver({"hang"}, gate));
  EXPECT_EQ(net::lookup_threads(), net::kMaxLookupThreads);
  // At the cap the next lookup starts no thread and answers at once.
  bool called = false;
  const auto begin = std::chrono::steady_clock::now();
  // The 30 s limit is far above the 5 s bound below, so a quick return means the lookup was
  // refused and did not time out.
  const auto l = net::lookup("x", 30s, [&](const std::string&) { return called = true; });
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s);
  EXPECT_FALSE(l.resolved);
  EXPECT_FALSE(called);
  gate->release();
  wait_for_no_lookup_threads();
  // Once the blocked threads have ended, their places are free and a lookup resolves again.
  EXPECT_TRUE(net::lookup("x", 30s, resolver({"x"})).resolved);
  wait_for_no_lookup_threads();
}

TEST(FunctionsDnsTest, ServerLists) {
  const std::string scutil =
      "DNS configuration\n\nresolver #1\n  search domain[0] : home\n  nameserver[0] : 192.168.1.1\n"
      "  nameserver[1] : fe80::1%en0\n  nameserver[2] : 192.168.1.1\n  nameserver[3]\n  nameserver[4] :    \n"
      "  if_index : 4 (en0)\n\nresolver #2\n  nameserver[0] : 10.0.0.1\n";
  EXPECT_THAT(net::parse_dns_servers(scutil), ::testing::ElementsAre("192.168.1.1", "fe80::1%en0"));
  // A nameserver line with no resolver heading before it is not counted.
  EXPECT_TRUE(net::parse_dns_servers("  nameserver[0] : 192.168.1.1\n").empty());

  tovelo_testing::FakeProber p;
  EXPECT_TRUE(net::MacSource(p).servers().empty());
  p.outputs = {{"/usr/sbin/scutil --dns", scutil}};
  EXPECT_EQ(net::MacSource(p).servers().size(), 2u);
  EXPECT_EQ(p.runs().back().limit, 5s);

  EXPECT_THAT(net::parse_resolv_conf("# x\nnameserver 10.0.0.2\nnameserver\t::1 # local\nnameservers 1\nnameserver 10.0.0.2\n"),
              ::testing::ElementsAre("10.0.0.2", "::1"));
  tovelo_testing::TempDir root;
  tovelo_testing::write_file(root / "etc/resolv.conf", "nameserver 127.0.0.53\noptions edns0\n");
  EXPECT_THAT(net::LinuxSource(root.path().string()).servers(), ::testing::ElementsAre("127.0.0.53"));
  tovelo_testing::write_file(root / "run/systemd/resolve/resolv.conf", "nameserver 192.168.1.1\nnameserver 9.9.9.9\n");
  EXPECT_THAT(net::LinuxSource(root.path().string()).servers(), ::testing::ElementsAre("192.168.1.1", "9.9.9.9"));
}

}  // namespace
