// The service link under load, over real loopback TLS to the service double:
//   1. 8 producers queue 10,000 messages each while the double drops the link every 200 ms:
//      per-producer order, losses, duplicates and the resident memory before and after draining;
//   2. deltas per second through the socket, the link and the real session (one database save
//      per finished message), next to the bare frame reader on the same frames in the same run;
//   3. one 8,000,000-byte control reply goes out.
// Prints one line per measurement.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <string_view>
#include <thread>

#include <unistd.h>

#include "app/core/app_core/core.hpp"
#include "app/core/connection/client.hpp"
#include "app/tests/core_support.hpp"
#include "app/tests/link_support.hpp"
#include "testing/catalog_fixtures.hpp"
#include "testing/fake_link_host.hpp"
#include "testing/support.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using nlohmann::json;
namespace protocol = tovelo_common::generated::protocol;
using link_test::eventually;

// Reads a steady clock, so a change of the system time during a long run cannot bend the figures.
double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Takes the second field of statm, the resident pages, and turns pages into KiB: with 4,096-byte
// pages each counts as 4. Both numbers start at zero, so an unreadable file gives 0. The figure
// covers the whole process, the service double included.
long rss_kib() {
  std::ifstream f("/proc/self/statm");
  long pages = 0, resident = 0;
  f >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Each message carries its producer in problem_id and its index in text, so what the double
// received can be checked afterwards for loss, repeats and order without any shared bookkeeping
// while sending.
void producers_with_drops() {
  tovelo_testing::ServiceDouble service;
  link_test::Pools pools;
  auto host = std::make_shared<tovelo_testing::FakeHost>(link_test::fast_config(service), link_test::signed_in_auth(service),
                                                         pools.executors());
  constexpr int kProducers = 8;
  constexpr int kEach = 10'000;
  core::connection::connect(host, host->link);
  // Waits for the link to be up, so the first connection is not part of the memory baseline or the
  // drain time.
  eventually([&] { return host->word() == "online"; });
  const long rss_start = rss_kib();
  const auto start = Clock::now();
  std::atomic<bool> producing{true};
  std::thread dropper([&] {
    // Drops go on after the producers finish, until the queue is empty and nothing is in flight,
    // so the draining phase is also tested against broken connections.
    while (producing || host->link.outgoing.size() > 0 || host->link.in_flight.load() > 0) {
      std::this_thread::sleep_for(200ms);
      service.websocket().drop();
    }
  });
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p)
    producers.emplace_back([&, p] {
      for (int i = 0; i < kEach; ++i)
        host->link.outgoing.push(protocol::AppMessage::UserMessage{"p" + std::to_string(p), std::to_string(i), {}});
    });
  for (auto& t : producers) t.join();
  // Read after the last push but before the drain is waited for, when the backlog is near its
  // largest. The link has been sending all along, so part of the 80,000 messages may already be
  // gone.
  const long rss_full = rss_kib();
  producing = false;
  // An empty queue alone is not enough: a message taken from it may still be in flight, so both
  // must reach zero.
  eventually([&] { return host->link.outgoing.size() == 0 && host->link.in_flight.load() == 0; }, 300s);
  // Counts from before the producers started, so it includes the pushing. It is taken before the
  // join, which may wait out the dropper's last 200 ms sleep.
  const double drain_s = seconds_since(start);
  dropper.join();
  // Let the last frames arrive.
  std::this_thread::sleep_for(500ms);
  const long rss_end = rss_kib();

  std::map<std::string, std::vector<int>> seen;
  for (const auto& r : service.websocket().received()) {
    auto j = r.json();
    // Other frames on the socket, such as those of the connection's opening, are no part of the
    // count.
    if (j.value("type", "") != "user_message") continue;
    seen[j["problem_id"].get<std::string>()].push_back(std::stoi(j["text"].get<std::string>()));
  }
  long lost = 0, duplicates = 0, out_of_order = 0;
  for (int p = 0; p < kProducers; ++p) {
    // Indexing creates an empty list for a producer none of whose messages came through, so all
    // 10,000 are then counted as lost.
    const auto& v = seen["p" + std::to_string(p)];
    std::vector<int> count(kEach, 0);
    int last = -1;
    for (int x : v) {
      if (x < 0 || x >= kEach) continue;
      ++count[x];
      // Only the first arrival of an index can be out of order; a resend counts as a duplicate
      // instead. For 0, 1, 3, 2 the 2 is out of order; for 0, 1, 2, 1 the second 1 is only a
      // duplicate.
      if (x < last && count[x] == 1) ++out_of_order;
      // Keeps the highest index so far, so one late message does not lower the mark: in 0, 3, 1, 2
      // both 1 and 2 are counted.
      last = std::max(last, x);
    }
    for (int c : count) {
      if (c == 0) ++lost;
      // Only the extra copies count: an index seen three times adds 2.
      if (c > 1) duplicates += c - 1;
    }
  }
  std::printf(
      "producers: %d x %d messages, link dropped every 200 ms (%llu connections): drained in %.2f s, lost %ld, "
      "duplicates %ld, out of order %ld; resident memory %ld KiB at start, %ld KiB with the queue full, %ld KiB "
      "drained\n",
      kProducers, kEach, static_cast<unsigned long long>(service.websocket().upgrades()), drain_s, lost, duplicates,
      out_of_order, rss_start, rss_full, rss_end);
  // Stops the link and waits until it has ended, because the double and the pools it works with
  // are destroyed when this function returns.
  host->link.stop.set(true);
  eventually([&] { return !host->link.running.load(); });
}

// Counts the assistant's finished messages, so the measurement waits without reading snapshots
// (a snapshot copies the whole conversation and would compete with the session it measures).
class FinishedSink final : public core::connection::EventSink {
 public:
  // Adds one for each event that holds an assistant entry marked done; partial text and other
  // kinds of event pass through uncounted.
  void emit(const core::session::ScreenEvent& e) override {
    const auto* entry = std::get_if<core::session::ScreenEvent::Entry>(&e.value);
    if (!entry) return;
    const auto* text = std::get_if<core::session::Entry::Assistant>(&entry->entry.value);
    if (text && text->done) finished.fetch_add(1);
  }
  // Atomic because the measuring thread polls it while events may be delivered on another thread.
  std::atomic<int> finished{0};
};

// The double answers one start_problem with the whole stream, the client applies it, and the sink
// tells when all messages are finished. The same frames, kept as text, then go through the bare
// reader for comparison.
void deltas_per_second() {
  tovelo_testing::ServiceDouble service;
  link_test::Pools pools;
  tovelo_testing::TempDir tmp;
  tovelo_testing::FixtureCatalog cat;
  auto key = tovelo_testing::throwaway_key();
  tovelo_testing::write_signed_catalog(tmp / "builtin", cat, key);
  core::Core::Options o;
  o.auth = link_test::signed_in_auth(service);
  auto opened = core::Core::open(tmp / "data" / "tovelo.sqlite", std::move(o));
  if (!opened) return;
  std::shared_ptr<core::Core> core = std::move(*opened);
  core_test::FixtureFacts facts;
  core_test::FixtureDevice device;
  core->detect_facts(facts, device);
  core->load_catalog(tovelo_common::catalog_loader::CatalogSource::single(tmp / "builtin"), std::nullopt, key.key_set());

  constexpr int kMessages = 200;
  constexpr int kDeltasEach = 100;
  std::vector<std::string> frames;
  service.websocket().on_message([&](const json& m) -> std::vector<json> {
    if (m.value("type", "") != "start_problem") return {};
    std::vector<json> out{{{"type", "problem_started"}, {"problem_id", m["problem_id"]}}};
    // The first delta has number 2 and the 20,000th has 20,001, which is the value the wait below
    // expects as last.
    std::int64_t seq = 2;
    for (int k = 0; k < kMessages; ++k)
      for (int d = 0; d < kDeltasEach; ++d) {
        json f{{"type", "assistant_text"},  {"problem_id", m["problem_id"]}, {"seq", seq++},
               {"message_id", "m" + std::to_string(k)}, {"delta", "word "}, {"done", d == kDeltasEach - 1}};
        // Kept as text before the move below empties f; the bare reader later parses exactly these
        // strings.
        frames.push_back(f.dump());
        out.push_back(std::move(f));
      }
    return out;
  });
  auto sink = std::make_shared<FinishedSink>();
  core::connection::Client::Parts parts{core, sink, link_test::fast_config(service), pools.executors(), {}};
  auto client = core::connection::Client::new_(std::move(parts));
  client->connect();
  eventually([&] { return client->connection().word() == "online"; });
  // The clock starts before the request, so the time also holds the round trip and the double's
  // building of the frames.
  const auto start = Clock::now();
  auto id = client->start_problem("It is slow", {}, protocol::StartSource::bar);
  const std::int64_t last = 1 + static_cast<std::int64_t>(kMessages) * kDeltasEach;
  bool done = eventually([&] { return sink->finished.load() >= kMessages; }, 300s);
  const auto seen = client->snapshot();
  // Finished messages alone do not prove that the stream's end was applied, so the session's last
  // sequence number must also have reached 20,001. The snapshot is taken once, after the wait.
  done = done && seen.problem && seen.problem->last_seq >= last;
  const double linked_s = seconds_since(start);
  const int n = kMessages * kDeltasEach;

  const auto bare_start = Clock::now();
  std::size_t ok = 0;
  // Counts only frames that parse, and using the sum in the output keeps the parsing from being
  // dropped as unused work.
  for (const auto& f : frames) ok += protocol::ServerMessage::deserialize(f).has_value() ? 1 : 0;
  const double bare_s = seconds_since(bare_start);
  // The ratio is the bare rate over the linked rate: 100,000 against 50,000 deltas per second
  // prints 2.0x.
  std::printf(
      "deltas: %d (%d finished messages) through socket, link and session in %.3f s = %.0f deltas/s%s; bare frame "
      "reader %.0f deltas/s; ratio %.1fx\n",
      n, kMessages, linked_s, n / linked_s, done ? "" : " (NOT ALL ARRIVED)", ok / bare_s, (ok / bare_s) / (n / linked_s));
  client->disconnect();
  eventually([&] { return !client->link().running.load(); });
}

// Pushes one reply with a huge image through the same outgoing queue as ordinary messages and
// times it until the double has received it.
void big_control_reply() {
  tovelo_testing::ServiceDouble service;
  link_test::Pools pools;
  auto host = std::make_shared<tovelo_testing::FakeHost>(link_test::fast_config(service), link_test::signed_in_auth(service),
                                                         pools.executors());
  core::connection::connect(host, host->link);
  eventually([&] { return host->word() == "online"; });
  protocol::AppMessage::ControlReply reply;
  reply.problem_id = "p1";
  reply.request_id = "r1";
  reply.ok = true;
  reply.image = protocol::AppMessageControlReplyImage{std::string(8'000'000, 'A'), 1920, 1080};
  const auto start = Clock::now();
  host->link.outgoing.push(std::move(reply));
  // Looks at the latest frame only. The JSON around the image makes the reply's text longer than
  // 8,000,000 bytes, so the small frames before it cannot match.
  const bool arrived = service.websocket().wait_for(
      [](const auto& r) { return !r.empty() && r.back().text.size() > 8'000'000; }, std::chrono::seconds(60));
  std::printf("control reply: 8,000,000-byte image %s in %.3f s\n", arrived ? "went out" : "DID NOT ARRIVE",
              seconds_since(start));
  host->link.stop.set(true);
  eventually([&] { return !host->link.running.load(); });
}

}  // namespace

// With arguments, only the named measurements run: producers, deltas, control.
int main(int argc, char** argv) {
  // Without arguments argc is 1 and everything runs. Names must match exactly, and the order below
  // holds whatever order they are given in.
  auto wanted = [&](std::string_view name) {
    if (argc < 2) return true;
    for (int i = 1; i < argc; ++i)
      if (name == argv[i]) return true;
    return false;
  };
  if (wanted("producers")) producers_with_drops();
  if (wanted("deltas")) deltas_per_second();
  if (wanted("control")) big_control_reply();
  return 0;
}
