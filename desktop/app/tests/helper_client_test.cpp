// The app's helper client against scripted helpers on real Unix sockets, with short durations.

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/core/helper_client/helper_client.hpp"
#include "app/core/helper_install/helper_install.hpp"
#include "common/log/log.hpp"
#include "testing/fake_daemon.hpp"
#include "testing/support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace core::helper_client;
using ::testing::StartsWith;
using namespace std::chrono_literals;

// What a scripted helper does with one connection.
struct Action {
  // Reply sends the text and closes, Close closes without sending a byte, and Hold leaves the
  // connection open and silent until the FakeHelper is destroyed.
  enum Kind { Reply, Hold, Close, ReplyUnread } kind = Reply;
  std::string text;
};
Action reply(std::string t) { return Action{Action::Reply, std::move(t)}; }
// The code and message are pasted into the JSON unescaped, so they must not contain quotes or
// backslashes. The closing newline is part of the protocol, as it ends the answer.
Action refuse(const std::string& code, const std::string& message = "m") {
  return reply(R"({"type":"refused","code":")" + code + R"(","message":")" + message + "\"}\n");
}
// Tests compare against exactly these values, so a change to `done` or the 7 ms must be repeated
// in their expected outcomes.
const std::string ok_line = R"({"type":"outcome","outcome":{"status":"ok","result":{"done":true},"duration_ms":7}})" "\n";

// One thread serves one connection at a time and runs the script itself. m_ guards the listening
// descriptor, the relisten time, the held connections and the recorded requests, while the
// counters and flags read across threads are atomics.
class FakeHelper {
 public:
  using Script = std::function<Action(int attempt, const std::string& request)>;
  FakeHelper(std::string path, Script script) : path_(std::move(path)), script_(std::move(script)) {
    // Listening starts before the thread does and before the constructor returns, so a client may
    // connect at once and simply waits in the backlog.
    listen();
    thread_ = std::thread([this] { loop(); });
  }
  ~FakeHelper() {
    // The loop looks at stop_ between connections. The join has to come before the descriptors are
    // closed, or the thread could still be polling or accepting on one of them.
    stop_ = true;
    thread_.join();
    std::lock_guard l(m_);
    if (listen_fd_ >= 0) ::close(listen_fd_);
    for (int fd : held_) ::close(fd);
  }
  // Stops listening (connections are refused) and starts again after `pause`.
  void restart_after(std::chrono::milliseconds pause) {
    // Scripts call this from the loop thread, which works because the loop does not hold m_ while
    // a script runs. The mutex is not recursive, so calling this with m_ held would deadlock.
    std::lock_guard l(m_);
    ::close(listen_fd_);
    listen_fd_ = -1;
    ::unlink(path_.c_str());
    // Only the time is noted here. The loop does the new bind once it has passed, so the caller
    // never blocks for the pause.
    relisten_at_ = std::chrono::steady_clock::now() + pause;
  }
  // Counts connections handed to the script. The count goes up before the answer is sent, so a
  // client that has its answer is already included.
  int attempts() const { return attempts_; }
  // Answers without reading the request, as the helper does for a refused peer.
  void answer_unread() { unread_ = true; }
  // Returns a copy, so a test can index it while the loop goes on recording.
  std::vector<std::string> requests() {
    std::lock_guard l(m_);
    return requests_;
  }

 private:
  void listen() {
    ::unlink(path_.c_str());
    listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Zeroing the address supplies the terminator that the memcpy of the path leaves out. The path
    // must therefore be shorter than sun_path.
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, path_.data(), path_.size());
    ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listen_fd_, 64);
  }
  void loop() {
    while (!stop_) {
      int lfd;
      {
        std::lock_guard l(m_);
        // Both conditions matter: no listener at present, and a planned time that has passed.
        // Clearing the time makes each restart_after lead to one new bind.
        if (listen_fd_ < 0 && relisten_at_ && std::chrono::steady_clock::now() >= *relisten_at_) {
          relisten_at_.reset();
          listen();
        }
        lfd = listen_fd_;
      }
      if (lfd < 0) {
        std::this_thread::sleep_for(5ms);
        continue;
      }
      pollfd p{lfd, POLLIN, 0};
      // The 20 ms limit lets the loop come back to notice stop_ or a changed listening descriptor
      // even when nobody connects.
      if (::poll(&p, 1, 20) <= 0) continue;
      int c = ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::string line;
      char ch;
      // Reading stops at the newline because the client keeps its side open while it waits for the
      // answer, so waiting for end of file would hang both. With unread_ set nothing is read and
      // the script gets an empty line.
      while (!unread_ && ::recv(c, &ch, 1, 0) == 1) {
        line.push_back(ch);
        if (ch == '\n') break;
      }
      // The script sees a zero-based attempt number, so 0 is the first connection. It runs outside
      // the lock so that it may call restart_after.
      Action a = script_(attempts_++, line);
      {
        std::lock_guard l(m_);
        // Recorded before the answer goes out, so a test can look up its request as soon as run()
        // returns with that answer.
        requests_.push_back(line);
      }
      if (a.kind == Action::Hold) {
        std::lock_guard l(m_);
        // The descriptor is kept rather than dropped, since closing it would show the client an
        // end of file instead of silence.
        held_.push_back(c);
        continue;
      }
      if (a.kind == Action::Reply) {
        std::string_view rest = a.text;
        // send may take only part of a long text, hence the loop. MSG_NOSIGNAL turns a client that
        // has already hung up into an error that ends the loop, instead of a SIGPIPE that would
        // kill the test process.
        while (!rest.empty()) {
          ssize_t n = ::send(c, rest.data(), rest.size(), MSG_NOSIGNAL);
          if (n <= 0) break;
          rest.remove_prefix(static_cast<std::size_t>(n));
        }
      }
      ::close(c);
    }
  }

  std::string path_;
  Script script_;
  std::mutex m_;
  int listen_fd_ = -1;
  std::optional<std::chrono::steady_clock::time_point> relisten_at_;
  std::vector<int> held_;
  std::vector<std::string> requests_;
  std::atomic<int> attempts_{0};
  std::atomic<bool> stop_{false};
  std::atomic<bool> unread_{false};
  std::thread thread_;
};

// The waiting tests depend on the proportions: a 150 ms restart fits well inside the 1500 ms wait,
// a 10 s one does not, and 20 ms pauses leave room for many tries.
Timing fast_timing() {
  Timing t;
  t.wait_limit = 1500ms;
  t.retry_pause = 20ms;
  // The test catalog's default limit is 0, so this is the whole receive time-out for admin.fix,
  // and a silent helper costs a test 300 ms rather than the default 15 s.
  t.extra_receive = 300ms;
  t.unknown_receive = 300ms;
  t.send_timeout = 1000ms;
  return t;
}

// Holds the single function admin.fix. Its version and the two directories are arbitrary, but the
// directories reappear word for word in the expected request lines.
tovelo_common::catalog_loader::LoadedCatalog test_catalog(std::uint32_t timeout_sec = 0) {
  tovelo_common::catalog_loader::LoadedCatalog c;
  c.catalog.format = 1;
  c.catalog.version = "1";
  tovelo_common::catalog::CatalogFunction f;
  f.id = "admin.fix";
  f.timeout_sec = timeout_sec;
  f.needs_admin = true;
  c.catalog.functions.push_back(f);
  c.catalog_dir = "/cat/dir";
  c.scripts_base = "/cat/base";
  return c;
}

// Records what the client asked of its two callbacks and decides their answers: a set
// restart_error makes the restart fail, and approval_pending is what the approval question
// returns.
struct Counters {
  std::atomic<int> restarts{0}, approvals{0};
  std::optional<std::string> restart_error;
  bool approval_pending = false;
};

// The callbacks hold `c` by reference, so the counters must outlive the client. The app's own user
// is admitted as listener because the fake helper runs in the test process, which need not be
// root.
HelperClient client_for(const std::string& path, Counters& c, Timing t = fast_timing()) {
  return HelperClient(
      path,
      [&c]() -> std::expected<void, std::string> {
        // Counted before the failure is returned, so a failed restart counts as well.
        ++c.restarts;
        if (c.restart_error) return std::unexpected(*c.restart_error);
        return {};
      },
      [&c] {
        ++c.approvals;
        return c.approval_pending;
      },
      t, /*own_user_allowed=*/true);
}

// A successful outcome becomes a placeholder code, so a test that expected an error fails with a
// readable comparison.
FunctionOutcome::Error error_of(const FunctionOutcome& o) {
  if (const auto* e = std::get_if<FunctionOutcome::Error>(&o.value)) return *e;
  return {"<not an error>", ""};
}

class HelperClientTest : public ::testing::Test {
 protected:
  std::string sock() const { return (tmp_ / "h.sock").string(); }
  tovelo_testing::TempDir tmp_;
  Counters counters_;
};

TEST_F(HelperClientTest, NoHelperInstalled) {
  auto c = client_for(sock(), counters_);
  auto e = error_of(c.run(test_catalog(), "admin.fix", nlohmann::json::object()));
  EXPECT_EQ(e.code, "helper_not_installed");
  EXPECT_EQ(e.message, "This needs the admin helper, which is not installed.");
  EXPECT_EQ(error_of(client_for("", counters_).run(test_catalog(), "admin.fix", {})).code, "helper_not_installed");

  ::setenv("TOVELO_HELPER_SOCKET", "", 1);
  // The variable is needed only while the client is constructed: it is unset before socket_path()
  // and run() are called, and the empty path is still in force.
  HelperClient from_env;
  ::unsetenv("TOVELO_HELPER_SOCKET");
  EXPECT_EQ(from_env.socket_path(), "");
  EXPECT_EQ(error_of(from_env.run(test_catalog(), "admin.fix", {})).code, "helper_not_installed");

  // A file on which nothing listens.
  tovelo_testing::write_file(sock(), "");
  // The path now exists but connecting to it fails, which is reported as unreachable; a missing
  // path or an empty one counts as not installed.
  e = error_of(c.run(test_catalog(), "admin.fix", {}));
  EXPECT_EQ(e.code, "helper_unreachable");
  EXPECT_THAT(e.message, StartsWith("cannot reach the admin helper: "));
}

TEST_F(HelperClientTest, SendsOneCompactRequestLineAndPassesTheOutcomeOn) {
  // The extra line after the outcome must be ignored, since the answer ends at the first newline.
  FakeHelper h(sock(), [](int, const std::string&) { return reply(ok_line + "{\"more\":1}\n"); });
  auto c = client_for(sock(), counters_);
  auto o = c.run(test_catalog(), "admin.fix", {{"name", "x"}}, nlohmann::json{{"a", 1}});
  EXPECT_EQ(o, (FunctionOutcome{FunctionOutcome::Ok{{{"done", true}}, 7}}));
  ASSERT_EQ(h.requests().size(), 1u);
  EXPECT_EQ(h.requests()[0],
            R"({"version":2,"catalog_dir":"/cat/dir","scripts_base":"/cat/base","function":"admin.fix","params":{"name":"x"},"undo":{"a":1}})" "\n");
  // Without an undo value the key is left out altogether rather than sent as null, while empty
  // params still go out as {}.
  c.run(test_catalog(), "admin.fix", {});
  EXPECT_EQ(h.requests()[1],
            R"({"version":2,"catalog_dir":"/cat/dir","scripts_base":"/cat/base","function":"admin.fix","params":{}})" "\n");
}

TEST_F(HelperClientTest, ExchangeFailuresAndRefusals) {
  // Only the start of the message is compared, because the rest can carry a parser's or the
  // system's own wording. A refusal passes its code and message through. Bytes that are not UTF-8,
  // silence and an over-long answer count as no answer, while a close without data counts as an
  // invalid one.
  struct Case {
    Action action;
    std::string code, message_prefix;
  } cases[] = {
      {refuse("bad_params", "The name is too long."), "bad_params", "The name is too long."},
      {refuse("peer_refused", "Only the Tovelo app may use the helper."), "peer_refused", "Only the Tovelo app may use the helper."},
      {reply("not json\n"), "helper_unreachable", "the admin helper's answer is not valid: "},
      {reply("\xff\xfe\n"), "helper_unreachable", "the admin helper did not answer: "},
      {Action{Action::Hold, ""}, "helper_unreachable", "the admin helper did not answer: "},
      {Action{Action::Close, ""}, "helper_unreachable", "the admin helper's answer is not valid: "},
      {reply(std::string(max_reply_bytes + 10000, ' ')), "helper_unreachable", "the admin helper did not answer: the answer is longer"},
  };
  for (const auto& c : cases) {
    // Each case gets its own directory and helper, so no socket or held connection carries over to
    // the next.
    tovelo_testing::TempDir tmp;
    const std::string path = (tmp / "h.sock").string();
    FakeHelper h(path, [&](int, const std::string&) { return c.action; });
    auto e = error_of(client_for(path, counters_).run(test_catalog(), "admin.fix", {}));
    // The cut to 40 characters keeps a failure in the over-long case from printing the whole
    // answer.
    EXPECT_EQ(e.code, c.code) << c.action.text.substr(0, 40);
    EXPECT_THAT(e.message, StartsWith(c.message_prefix)) << c.action.text.substr(0, 40);
  }
  // The counters are shared by all the cases, so this shows that none of these failures led to a
  // restart.
  EXPECT_EQ(counters_.restarts, 0);
}

TEST_F(HelperClientTest, RefusalWithoutReadingIsReadAfterABrokenSend) {
  FakeHelper h(sock(), [](int, const std::string&) { return refuse("peer_refused", "Only the Tovelo app may use the helper."); });
  h.answer_unread();
  // A request larger than the socket buffers, so the send is still going when the helper closes.
  nlohmann::json params = {{"blob", std::string(4 * 1024 * 1024, 'x')}};
  // The send breaks off because the helper closes with request bytes unread. The client must still
  // read the refusal already waiting in its socket, or the user would see a bare connection error.
  auto e = error_of(client_for(sock(), counters_).run(test_catalog(), "admin.fix", params));
  EXPECT_EQ(e.code, "peer_refused");
  EXPECT_EQ(e.message, "Only the Tovelo app may use the helper.");
}

TEST_F(HelperClientTest, ReceiveTimeOutIsTheFunctionsLimitPlusFifteenSeconds) {
  Timing t;
  // 30 + 15 gives 45 s and 0 + 15 gives 15 s. An id that is not in the catalog has no limit to add
  // to and gets 75 s, whatever the other function's limit is.
  EXPECT_EQ(receive_timeout_for(test_catalog(30), "admin.fix", t), 45s);
  EXPECT_EQ(receive_timeout_for(test_catalog(0), "admin.fix", t), 15s);
  EXPECT_EQ(receive_timeout_for(test_catalog(30), "other.id", t), 75s);
}

TEST_F(HelperClientTest, ListenerMustBeRootOrInDevelopmentTheAppsUser) {
  // The arguments are the listener's user, the app's user and whether the app's own user is
  // admitted. Root passes even without the flag, and the flag admits no third user: 502 stays
  // refused for app user 501.
  EXPECT_TRUE(listener_allowed(0, 501, false));
  EXPECT_FALSE(listener_allowed(501, 501, false));
  EXPECT_TRUE(listener_allowed(501, 501, true));
  EXPECT_FALSE(listener_allowed(502, 501, true));
}

TEST_F(HelperClientTest, RealExchangeRefusesAListenerThatIsNotRoot) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
  ::chmod(tmp_.path().c_str(), 0777);
  // The child writes one byte here once it listens, so the parent does not connect too early.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const std::string path = sock();
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The group has to be changed before the user, because a process that has given up root may no
  // longer change its group. The exit codes 3 and 4 tell a failed change of user from a failed
  // bind or listen.
  if (child == 0) {
    // Only calls that are safe after fork: become another user, listen, say so, wait to be killed.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, path.data(), path.size());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 8) != 0) ::_exit(4);
    char one = 1;
    (void)::write(ready[1], &one, 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char got = 0;
  // The parent closed its own write end first, so if the child exits early this read returns 0 and
  // the test fails instead of hanging.
  ASSERT_EQ(::read(ready[0], &got, 1), 1);
  ::close(ready[0]);
  // The client of a real install admits only root as the listener: real parameter values never
  // reach a socket another user put there.
  HelperClient c(path, [] { return std::expected<void, std::string>{}; }, [] { return false; }, fast_timing(),
                 /*own_user_allowed=*/false);
  // The child never accepts, yet its backlog lets the connection succeed, so the listener's user
  // is what decides. Had the client sent the request, the error would be a missing answer instead.
  auto e = error_of(c.run(test_catalog(), "admin.fix", {{"name", "secret"}}));
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_EQ(e.code, "helper_unreachable");
  EXPECT_EQ(e.message, "cannot reach the admin helper: the socket is served by user 65534, not by root");
}

TEST_F(HelperClientTest, OkOutcomeKeepsTheHelpersOwnDuration) {
  // Far longer than the exchange took: the client passes the helper's figure on, it never measures its own.
  FakeHelper h(sock(), [](int, const std::string&) {
    // The fields come in another order than in ok_line, so the outcome has to be read by name and
    // not by position.
    return reply(R"({"type":"outcome","outcome":{"duration_ms":987654321,"status":"ok","result":{"n":1}}})" "\n");
  });
  auto o = client_for(sock(), counters_).run(test_catalog(), "admin.fix", {});
  EXPECT_EQ(o, (FunctionOutcome{FunctionOutcome::Ok{{{"n", 1}}, 987654321}}));
}

TEST(HelperInstallTest, SystemctlShowOutput) {
  // The numbers are the ones StatesAndRestart maps: 0 not registered, 1 enabled, 2 requires
  // approval, 3 not found. Line order and a trailing carriage return make no difference, not-found
  // wins over an enabled unit file, and output without a recognised load state gives 0.
  struct Case {
    std::string output;
    std::int64_t status;
  } cases[] = {
      {"LoadState=loaded\nUnitFileState=enabled\n", 1},
      {"LoadState=loaded\r\nUnitFileState=static\r\n", 1},
      {"UnitFileState=enabled-runtime\nLoadState=loaded\n", 1},
      {"LoadState=loaded\nUnitFileState=disabled\n", 0},
      {"LoadState=masked\nUnitFileState=masked\n", 2},
      {"LoadState=not-found\nUnitFileState=\n", 3},
      {"LoadState=not-found\nUnitFileState=enabled\n", 3},
      {" UnitFileState=enabled\n", 0},
      {"", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(core::helper_install::status_from_systemctl_show(c.output), c.status) << c.output;
  }
}

TEST_F(HelperClientTest, HelperUpdatedWaitsForTheNewHelper) {
  // The script needs the helper that is still being constructed, so it goes through a pointer.
  // That pointer is set before the client connects, and the script runs only on a connection, so
  // it is never null there.
  FakeHelper* self = nullptr;
  FakeHelper h(sock(), [&](int attempt, const std::string&) {
    if (attempt == 0) {
      self->restart_after(150ms);  // the old one goes; connections are refused for a while
      return refuse("helper_updated");
    }
    return reply(ok_line);
  });
  self = &h;
  auto o = client_for(sock(), counters_).run(test_catalog(), "admin.fix", {});
  EXPECT_EQ(o, (FunctionOutcome{FunctionOutcome::Ok{{{"done", true}}, 7}}));
  // An updated helper comes back by itself, so the client only waits for it and does not ask for a
  // restart.
  EXPECT_EQ(counters_.restarts, 0);
}

TEST_F(HelperClientTest, HelperUpdatedWithoutANewHelperIsOutdatedWithoutApprovalCheck) {
  FakeHelper* self = nullptr;
  FakeHelper h(sock(), [&](int, const std::string&) {
    // Ten seconds is far beyond the 1500 ms wait limit, so no new helper turns up before the
    // client gives up.
    self->restart_after(10s);
    return refuse("helper_updated");
  });
  self = &h;
  auto e = error_of(client_for(sock(), counters_).run(test_catalog(), "admin.fix", {}));
  EXPECT_EQ(e.code, "helper_outdated");
  EXPECT_EQ(e.message, outdated_text);
  EXPECT_EQ(counters_.approvals, 0);
}

TEST_F(HelperClientTest, HelperUpdatedThenOtherProtocolNeverRestartsNorSetsTheFlag) {
  std::atomic<bool> first{true};
  FakeHelper h(sock(), [&](int, const std::string&) {
    // exchange returns the old value, so only the very first connection is told helper_updated and
    // every later one gets the mismatch.
    if (first.exchange(false)) return refuse("helper_updated");
    return refuse("unsupported_protocol", "This helper speaks protocols 1 to 2.");
  });
  auto c = client_for(sock(), counters_);
  EXPECT_EQ(error_of(c.run(test_catalog(), "admin.fix", {})).code, "helper_outdated");
  // More than two attempts show that a mismatch during this wait does not end it: the client keeps
  // trying until the limit.
  EXPECT_GT(h.attempts(), 2);
  EXPECT_EQ(counters_.restarts, 0);
  // The flag is still unset: the next mismatch restarts the daemon.
  c.run(test_catalog(), "admin.fix", {});
  EXPECT_EQ(counters_.restarts, 1);
}

TEST_F(HelperClientTest, OtherProtocolRestartsOnceAndWaits) {
  std::atomic<int> served_after_restart{0};
  FakeHelper h(sock(), [&](int, const std::string&) {
    // The restart callback raises the counter before the client tries again, so the counter itself
    // switches the script from the old helper to the new one.
    if (counters_.restarts == 0) return refuse("unsupported_protocol");
    ++served_after_restart;
    return reply(ok_line);
  });
  auto c = client_for(sock(), counters_);
  EXPECT_EQ(c.run(test_catalog(), "admin.fix", {}), (FunctionOutcome{FunctionOutcome::Ok{{{"done", true}}, 7}}));
  EXPECT_EQ(counters_.restarts, 1);
  EXPECT_EQ(served_after_restart, 1);
}

TEST_F(HelperClientTest, SecondMismatchIsOutdatedAtOnce) {
  FakeHelper h(sock(), [&](int, const std::string&) { return refuse("unsupported_protocol"); });
  auto c = client_for(sock(), counters_);
  EXPECT_EQ(error_of(c.run(test_catalog(), "admin.fix", {})).code, "helper_outdated");
  // The first run spends its restart and its whole wait. The second must add exactly one attempt
  // and no restart, which needs the same client object, as it remembers that it has restarted
  // already.
  const int attempts = h.attempts();
  EXPECT_EQ(error_of(c.run(test_catalog(), "admin.fix", {})).code, "helper_outdated");
  EXPECT_EQ(h.attempts(), attempts + 1);
  EXPECT_EQ(counters_.restarts, 1);
}

TEST_F(HelperClientTest, ApprovalTextOnlyWhenTheDaemonWaitsForApproval) {
  for (bool pending : {true, false}) {
    tovelo_testing::TempDir tmp;
    const std::string path = (tmp / "h.sock").string();
    // Fresh counters in each pass, so the final check sees the questions of this run alone.
    Counters counters;
    counters.approval_pending = pending;
    FakeHelper h(path, [&](int, const std::string&) { return refuse("unsupported_protocol"); });
    auto e = error_of(client_for(path, counters).run(test_catalog(), "admin.fix", {}));
    if (pending) {
      EXPECT_EQ(e.code, "helper_not_installed");
      EXPECT_EQ(e.message, approval_text);
    } else {
      EXPECT_EQ(e.code, "helper_outdated");
    }
    EXPECT_EQ(counters.approvals, 1);
  }
}

TEST_F(HelperClientTest, FailedRestartLogsOneWarning) {
  // When the restart itself fails there is nothing to wait for: the client gives up after its one
  // attempt and leaves a single warning.
  counters_.restart_error = "Operation not permitted";
  FakeHelper h(sock(), [&](int, const std::string&) { return refuse("unsupported_protocol"); });
  tovelo_common::log::Capture capture;
  auto e = error_of(client_for(sock(), counters_).run(test_catalog(), "admin.fix", {}));
  EXPECT_EQ(e.code, "helper_outdated");
  EXPECT_EQ(h.attempts(), 1);
  EXPECT_TRUE(capture.contains(spdlog::level::warn, log_target,
                               "the older admin helper could not be restarted: Operation not permitted"));
  EXPECT_EQ(capture.lines().size(), 1u);
}

TEST_F(HelperClientTest, BrokenConnectionDuringTheWaitEndsIt) {
  FakeHelper h(sock(), [&](int attempt, const std::string&) {
    if (attempt == 0) return refuse("helper_updated");
    // A connection that is accepted and then closed unanswered ends the wait at once, unlike a
    // refused connection or a mismatch, so there are exactly two attempts.
    return Action{Action::Close, ""};
  });
  auto e = error_of(client_for(sock(), counters_).run(test_catalog(), "admin.fix", {}));
  EXPECT_EQ(e.code, "helper_unreachable");
  EXPECT_EQ(h.attempts(), 2);
}

TEST(HelperInstallTest, StatesAndRestart) {
  namespace hi = core::helper_install;
  tovelo_testing::FakeDaemon fake;
  // Numbers outside 0 to 3, here 7 and -1, fall back to not registered.
  struct Case {
    std::int64_t status;
    hi::DaemonState state;
    std::string_view word;
  } cases[] = {
      {0, hi::DaemonState::NotRegistered, "not_registered"}, {1, hi::DaemonState::Enabled, "enabled"},
      {2, hi::DaemonState::RequiresApproval, "requires_approval"}, {3, hi::DaemonState::NotFound, "not_found"},
      {7, hi::DaemonState::NotRegistered, "not_registered"},   {-1, hi::DaemonState::NotRegistered, "not_registered"},
  };
  for (const auto& c : cases) {
    fake.script->status = c.status;
    EXPECT_EQ(hi::status(), c.state);
    EXPECT_EQ(hi::word(hi::status()), c.word);
    EXPECT_EQ(hi::needs_approval(), c.state == hi::DaemonState::RequiresApproval);
  }
  EXPECT_EQ(hi::word(hi::DaemonState::Unsupported), "unsupported");

  fake.script->calls.clear();
  EXPECT_TRUE(hi::restart());
  // The order matters: the old registration is removed before the new one is made.
  EXPECT_EQ(fake.script->calls, (std::vector<std::string>{"unregister", "register"}));

  fake.script->calls.clear();
  fake.script->unregister_error = "not allowed";
  EXPECT_EQ(hi::restart().error(), "not allowed");
  // A failed unregister stops the restart, so register is not called and its caller gets the
  // unregister error.
  EXPECT_EQ(fake.script->calls, (std::vector<std::string>{"unregister"}));

  // Cleared so that the restart gets as far as register and the error returned is that one.
  fake.script->unregister_error.reset();
  fake.script->register_error = "no unit";
  EXPECT_EQ(hi::restart().error(), "no unit");

  // Without a service manager nothing is touched.
  fake.script->available = false;
  fake.script->calls.clear();
  EXPECT_EQ(hi::status(), hi::DaemonState::Unsupported);
  EXPECT_FALSE(hi::needs_approval());
  EXPECT_EQ(hi::restart().error(), "The admin helper needs macOS 13 or later.");
  EXPECT_EQ(hi::register_().error(), "The admin helper needs macOS 13 or later.");
  EXPECT_TRUE(fake.script->calls.empty());
}

}  // namespace
