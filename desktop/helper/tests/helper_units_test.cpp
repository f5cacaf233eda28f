// The helper's parts in-process: request reading limits, the command line, identities, peer checks.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/crypto/crypto.hpp"
#include "common/encoding/base64.hpp"
#include "helper/codesign/codesign.hpp"
#include "helper/connection/connection.hpp"
#include "helper/dispatch/catalog_cache.hpp"
#include "helper/peer/codesign_tool.hpp"
#include "helper/peer/peer.hpp"
#include "helper/server/server.hpp"
#include "helper/tests/helper_fixture.hpp"
#include "signer/signer.hpp"
#include "testing/support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tovelo_helper;
using ::testing::HasSubstr;

// Two connected stream sockets in one process: the tests hand `a` to the code that reads requests
// and play the client on `b`.
struct Pair {
  UniqueFd a, b;
  Pair() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
      a.reset(fds[0]);
      b.reset(fds[1]);
    }
  }
};

// Gives up quietly on an error, so a writer thread ends when the reading side has closed its end.
void send_all(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::send(fd, s.data(), s.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    s.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Overrides the two time limits and leaves the other fields at their defaults.
connection::ReadLimits fast(int receive_ms, int deadline_ms) {
  connection::ReadLimits l;
  l.receive_timeout = std::chrono::milliseconds(receive_ms);
  l.request_deadline = std::chrono::milliseconds(deadline_ms);
  return l;
}

TEST(HelperRequestReadTest, LineLimits) {
  {
    Pair p;
    // The bytes after the line break must not show up in the result, while the line break itself
    // is kept.
    std::thread w([&] { send_all(p.b.get(), "abc\nnot read"); });
    auto r = connection::read_request_line(p.a.get(), fast(2000, 4000));
    w.join();
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, "abc\n");
  }
  {
    // Exactly 65,536 bytes are read whole; more are cut there.
    for (std::size_t size : {std::size_t{65536}, std::size_t{70000}}) {
      Pair p;
      std::string big(size, 'x');
      // The writer needs its own thread because 70,000 bytes may not fit into the socket's buffer,
      // and a blocked send here would keep the reader from starting.
      std::thread w([&] { send_all(p.b.get(), big); ::shutdown(p.b.get(), SHUT_WR); });
      auto r = connection::read_request_line(p.a.get(), fast(2000, 4000));
      ASSERT_TRUE(r);
      EXPECT_EQ(r->size(), 65536u);
      // Closing the reading end before the join frees a writer still blocked on the 4,464 bytes
      // that go past the cut of the larger case. Joining first could hang.
      p.a.reset();
      w.join();
    }
  }
  {
    Pair p;
    // 0xC3 opens a two-byte UTF-8 sequence, but "(" is 0x28 and not a continuation byte, so the
    // line is invalid although it is complete.
    send_all(p.b.get(), "\xc3(\n");
    auto r = connection::read_request_line(p.a.get(), fast(2000, 4000));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "stream did not contain valid UTF-8");
  }
}

TEST(HelperRequestReadTest, ReceiveTimeOutAndOverallDeadline) {
  {
    Pair p;
    // The other end stays open and silent. Closing it would give an end of stream in place of the
    // 100 ms receive time-out.
    auto r = connection::read_request_line(p.a.get(), fast(100, 5000));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), std::strerror(EAGAIN));
  }
  {
    // A peer that trickles a byte before every receive time-out is cut off by the deadline.
    Pair p;
    std::atomic<bool> stop{false};
    std::thread w([&] {
      while (!stop) {
        send_all(p.b.get(), "x");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
    // With a byte about every 20 ms the receive time-out of 400 ms does not run out, so the 300 ms
    // deadline is what has to end the read. A time-out shorter than the gaps would test the wrong
    // limit.
    auto r = connection::read_request_line(p.a.get(), fast(400, 300));
    // The flag must be set before the join, as the writer loops until it sees it.
    stop = true;
    w.join();
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error(), HasSubstr("not complete within 300 ms"));
  }
}

TEST(HelperRequestReadTest, AnswerLineChecksBeforeTheHandler) {
  // The counter shows whether a line got as far as the handler; the refusals before it must leave
  // it at 0.
  int calls = 0;
  connection::Handler h = [&](const tovelo_common::helper_protocol::HelperRequest&, uid_t) {
    ++calls;
    return tovelo_common::helper_protocol::HelperResponse::refused("handled", "");
  };
  // The fields without the version, so that each case can put its own number in front of an
  // otherwise complete request.
  const std::string base = R"("catalog_dir":"/c","scripts_base":"/s","function":"f","params":{})";
  EXPECT_EQ(connection::answer_line("  \r\n", h, 0).refusal()->message, "empty request");
  EXPECT_EQ(connection::answer_line("{\"version\":3," + base + "}", h, 0).refusal()->code, "unsupported_protocol");
  // A malformed request is a bad request whatever its version.
  EXPECT_EQ(connection::answer_line("{\"version\":3}", h, 0).refusal()->code, "bad_request");
  EXPECT_EQ(calls, 0);
  // Version 1 is still accepted: the refusal seen here is the handler's own.
  EXPECT_EQ(connection::answer_line("{\"version\":1," + base + "}\n", h, 0).refusal()->code, "handled");
  EXPECT_EQ(calls, 1);
}

TEST(HelperRequestReadTest, FailureInsideIsLoggedAndAnswered) {
  // A handler that fails (as an exhausted allocation would) gets a refusal and a log line, never a silent close.
  Pair p;
  connection::Handler h = [](const tovelo_common::helper_protocol::HelperRequest&, uid_t)
      -> tovelo_common::helper_protocol::HelperResponse { throw std::bad_alloc(); };
  const std::string line = R"({"version":2,"catalog_dir":"/c","scripts_base":"/s","function":"f","params":{}})" "\n";
  // The request is sent in advance because handle_connection runs on this same thread; the short
  // line waits in the socket buffer until it is read.
  send_all(p.b.get(), line);
  ::testing::internal::CaptureStderr();
  // Both ends belong to this process, so the same-user policy lets the peer through and the
  // request reaches the throwing handler. The capture must surround this call to catch the log
  // line.
  connection::handle_connection(std::move(p.a), peer::Development{}, h, fast(1000, 2000));
  const std::string log = ::testing::internal::GetCapturedStderr();
  char buf[512];
  ssize_t n = ::recv(p.b.get(), buf, sizeof buf, 0);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(buf, static_cast<std::size_t>(n)),
            R"({"type":"refused","code":"internal_error","message":"The admin helper could not handle this request."})" "\n");
  EXPECT_EQ(log, "a request failed: std::bad_alloc\n");
}

TEST(HelperRequestReadTest, UnencodableReplyBecomesTheFixedLine) {
  using tovelo_common::runtime::FunctionOutcome;
  // JSON has no form for infinity, which makes this otherwise successful outcome impossible to
  // encode.
  auto line = connection::reply_line(tovelo_common::helper_protocol::HelperResponse::outcome(
      FunctionOutcome{FunctionOutcome::Ok{{{"x", std::numeric_limits<double>::infinity()}}, 1}}));
  EXPECT_EQ(line, "{\"type\":\"refused\",\"code\":\"encode_failed\",\"message\":\"\"}\n");
  // The 55 bytes are 54 for the object and one for the line break.
  EXPECT_EQ(line.size(), 55u);
}

TEST(HelperCommandLineTest, Arguments) {
  using K = server::Arguments::Kind;
  struct Case {
    std::vector<std::string> args;
    K kind;
    std::optional<std::string> socket;
    // The rows fix the parsing rules: the last --socket wins, and one without a value drops the
    // earlier path. Parsing stops at the first --version or unknown argument, so the order of
    // those two decides the result. The form with an equals sign is unknown.
    std::string unknown;
  } cases[] = {
      {{}, K::Run, std::nullopt, ""},
      {{"--socket", "/a", "--socket", "/b"}, K::Run, "/b", ""},
      {{"--socket", "/a", "--socket"}, K::Run, std::nullopt, ""},
      {{"--version", "--nope"}, K::Version, std::nullopt, ""},
      {{"--nope", "--version"}, K::Unknown, std::nullopt, "--nope"},
      {{"--socket=/a"}, K::Unknown, std::nullopt, "--socket=/a"},
  };
  for (const auto& c : cases) {
    auto a = server::parse_arguments(c.args);
    EXPECT_EQ(a.kind, c.kind);
    if (c.kind == K::Run) {
      EXPECT_EQ(a.socket, c.socket);
    }
    EXPECT_EQ(a.unknown, c.unknown);
  }
  // The command line goes before the environment. An empty environment value still counts as a
  // choice and is returned as it is; a null one leads to the default path.
  EXPECT_EQ(server::choose_socket_path("/cli", "/env"), "/cli");
  EXPECT_EQ(server::choose_socket_path(std::nullopt, ""), "");
  EXPECT_EQ(server::choose_socket_path(std::nullopt, nullptr), "/var/run/tovelo/helper.sock");
}

TEST(HelperCommandLineTest, PolicyFromEnvironment) {
  EXPECT_TRUE(std::holds_alternative<peer::Development>(peer::policy_from_env("dev")));
  // Just the exact text "dev" selects the development policy; near misses and an unset variable
  // fall back to the stricter one. The cast gives the list one element type, since a bare nullptr
  // would not deduce together with the strings.
  for (const char* v : {static_cast<const char*>(nullptr), "DEV", "dev ", "", "\xff"}) {
    auto p = peer::policy_from_env(v);
    ASSERT_TRUE(std::holds_alternative<peer::SignedApp>(p));
    EXPECT_EQ(peer::describe(p), "signed app policy, team Q7XK4M2WP9");
  }
  EXPECT_EQ(peer::describe(peer::Development{}), "development policy: same user");
}

TEST(HelperExeIdentityTest, ChangesAreNoticed) {
  tovelo_testing::TempDir tmp;
  const fs::path f = tmp / "exe";
  tovelo_testing::write_file(f, "one");
  auto before = server::exe_identity(f.string());
  ASSERT_TRUE(before && before->mtime);
  EXPECT_EQ(server::exe_identity(f.string()), before);
  // Content and size stay the same and the time moves by a microsecond, so the identity has to
  // keep the modification time finer than whole seconds.
  fs::last_write_time(f, fs::last_write_time(f) + std::chrono::nanoseconds(1000));
  EXPECT_NE(server::exe_identity(f.string()), before);
  EXPECT_FALSE(server::exe_identity((tmp / "missing").string()));
}

// A peer whose executable is a file of ours, for the signed-app checks without a process.
peer::PeerIdentity file_peer(const fs::path& exe) {
  peer::PeerIdentity id;
  id.uid = ::getuid();
  id.pid = ::getpid();
  // The descriptor stays tied to the file opened here, even if the path is later given to another
  // one.
  id.exe = UniqueFd(::open(exe.c_str(), O_RDONLY | O_CLOEXEC));
  id.exe_path = exe.string();
  return id;
}

// Writes a detached signature beside the file, as exe.tvsig. It covers the team and the digest of
// the bytes present at the call, so changing the file afterwards makes it stale.
void sign(const fs::path& exe, const tovelo_tools::SigningKey& key, const std::string& team) {
  const auto sig = codesign::sign(team, tovelo_common::crypto::sha256_hex(tovelo_testing::read_file(exe)), key.pair);
  tovelo_testing::write_file(exe.string() + ".tvsig", codesign::write_signature(sig));
}

// This is the peak of the process, in KiB on Linux. It does not fall when memory is freed, so
// tests can use just its growth.
long max_rss_kib() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

TEST(HelperCodeSignatureTest, DigestIsStreamedAndCapped) {
  tovelo_testing::TempDir tmp;
  tovelo_testing::write_file(tmp / "small", "abc");
  ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);
  // Sparse: large on paper, no disk or memory behind it.
  const fs::path huge = tmp / "huge";
  tovelo_testing::write_file(huge, "");
  // One byte over the cap of 536,870,912 bytes, the smallest size that must be refused.
  fs::resize_file(huge, codesign::max_executable_bytes + 1);
  struct Case {
    fs::path file;
    std::uint64_t cap;
    // Holds either the digest or the error text, which the loop compares through one expression.
    std::string want;
  } cases[] = {
      {tmp / "small", codesign::max_executable_bytes, tovelo_common::crypto::sha256_hex("abc")},
      {tmp / "small", 2, "larger than 2 bytes"},
      {tmp / "fifo", codesign::max_executable_bytes, "not a regular file"},
      {huge, codesign::max_executable_bytes, "larger than 536870912 bytes"},
  };
  for (const auto& c : cases) {
    // Opening a FIFO for reading blocks until a writer appears, and none does here; O_NONBLOCK
    // lets the open return so that the type check is reached.
    UniqueFd fd(::open(c.file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    ASSERT_TRUE(fd) << c.file;
    auto h = codesign::hash_executable(fd.get(), c.cap);
    EXPECT_EQ(h ? *h : h.error(), c.want) << c.file;
  }

  // 96 MiB are hashed in a fixed amount of memory.
  const fs::path big = tmp / "big";
  tovelo_testing::write_file(big, "");
  fs::resize_file(big, std::uint64_t{96} << 20);
  const long before = max_rss_kib();
  UniqueFd fd(::open(big.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(codesign::hash_executable(fd.get()));
  // The bound is 32 MiB in KiB. Loading the whole 96 MiB file would raise the peak well past it,
  // unless the process had already peaked that high.
  EXPECT_LT(max_rss_kib() - before, 32 * 1024);
}

TEST(HelperPeerCheckTest, SignedAppReasons) {
  tovelo_testing::TempDir tmp;
  const fs::path exe = tmp / "app";
  tovelo_testing::write_file(exe, "the app's bytes");
  auto key = tovelo_tools::SigningKey::generate("TEAM000001");
  auto blank = tovelo_tools::SigningKey::generate("");
  // The empty team has a key of its own, so a signature by it verifies and the check gets as far
  // as the missing Team ID. Without that entry the refusal would come from the signature.
  const std::string key_set = "{\"TEAM000001\":\"" + key.public_key_base64() + "\",\"\":\"" + blank.public_key_base64() + "\"}";

  sign(exe, key, "TEAM000001");
  // No value means that the peer is accepted; otherwise the result is the reason for the refusal.
  EXPECT_EQ(peer::check(peer::SignedApp{"TEAM000001", key_set}, file_peer(exe), 0), std::nullopt);
  EXPECT_EQ(peer::check(peer::SignedApp{"", key_set}, file_peer(exe), 0), "no Team ID built into this helper");
  EXPECT_EQ(peer::check(peer::SignedApp{"TEAM000002", key_set}, file_peer(exe), 0),
            "the peer is signed by team TEAM000001, not ours");
  EXPECT_EQ(peer::check(peer::SignedApp{"TEAM000001", "{}"}, file_peer(exe), 0), "the peer is not validly signed");
  sign(exe, blank, "");
  EXPECT_EQ(peer::check(peer::SignedApp{"TEAM000001", key_set}, file_peer(exe), 0), "the peer has no Team ID");

  // The check reads the file it opened: replacing the path afterwards changes nothing.
  sign(exe, key, "TEAM000001");
  auto opened = file_peer(exe);
  tovelo_testing::write_file(tmp / "other", "other bytes");
  fs::rename(tmp / "other", exe);
  // The path now holds a matching pair of new bytes and new signature, while the descriptor still
  // reads the old bytes. A check that opened the path again would accept this peer.
  sign(exe, key, "TEAM000001");
  EXPECT_EQ(peer::check(peer::SignedApp{"TEAM000001", key_set}, opened, 0), "the peer is not validly signed");

  // The last argument is the uid the peer must have, and the message names the peer's uid, not the
  // expected one.
  EXPECT_EQ(peer::check(peer::Development{}, file_peer(exe), 12345), fmt::format("peer uid {} is not ours", ::getuid()));
}

}  // namespace

namespace {

TEST(HelperPeerCheckTest, CodesignDisplayOutput) {
  using tovelo_helper::peer::team_reason_from_display;
  const std::string head =
      "Executable=/Applications/Tovelo.app/Contents/MacOS/tovelo-desktop\r\nIdentifier=app.tovelo.desktop\n"
      "Format=app bundle with Mach-O thin (arm64)\nAuthority=Developer ID Application: Tovelo (Q7XK4M2WP9)\n";
  struct Case {
    std::string text;
    std::optional<std::string> reason;
  } cases[] = {
      {head + "TeamIdentifier=Q7XK4M2WP9\nSealed Resources version=2\n", std::nullopt},
      {head + "TeamIdentifier=Q7XK4M2WP9  \r\n", std::nullopt},
      {head + "TeamIdentifier=OTHER12345\nTeamIdentifier=Q7XK4M2WP9\n", "the peer is signed by team OTHER12345, not ours"},
      {head + "TeamIdentifier=not set\n", "the peer is signed by team not set, not ours"},
      {head + " TeamIdentifier=Q7XK4M2WP9\n", "the peer has no Team ID"},
      {"", "the peer has no Team ID"},
  };
  for (const auto& c : cases) EXPECT_EQ(team_reason_from_display(c.text, "Q7XK4M2WP9"), c.reason) << c.text;
  // The "--" ends the options, so a path that begins with a dash is not read as one. The path is a
  // single argument, so its space needs no quoting.
  EXPECT_EQ(tovelo_helper::peer::codesign_verify_args("/a b"), (std::vector<std::string>{"--verify", "--strict", "--", "/a b"}));
  EXPECT_EQ(tovelo_helper::peer::codesign_display_args("/a"), (std::vector<std::string>{"-dv", "--verbose=2", "--", "/a"}));
}

}  // namespace

namespace {

TEST(HelperCatalogCacheTest, VerifiesOncePerDistinctContentAndChecksScriptsEveryTime) {
  namespace cl = tovelo_common::catalog_loader;
  namespace cat = tovelo_common::catalog;
  tovelo_testing::TempDir tmp;
  const fs::path dir = tmp / "catalog";
  tovelo_helper_testing::write_test_catalog(dir);
  // Must hold the public half of the key that write_test_catalog signs with, or the first load
  // would already fail.
  const std::string key_set = tovelo_testing::read_file(tovelo_helper_testing::test_keys_dir() / "catalog_keyset.json");
  dispatch::CatalogCache cache;
  const auto source = cl::CatalogSource::single(dir);
  auto load = [&](const cl::CatalogSource& s, std::string_view keys = {}) {
    // An empty key argument stands for the matching key set, so the calls below name keys just
    // where they differ.
    auto r = cache.load(s, cat::Platform::Macos, keys.empty() ? key_set : keys, std::nullopt);
    return r ? std::string("ok") : r.error().text();
  };

  EXPECT_EQ(load(source), "ok");
  EXPECT_EQ(load(source), "ok");
  // Two loads, one verification: the second load was answered from the cache.
  EXPECT_EQ(cache.verifications(), 1u);
  // Another folder holding the same bytes is verified for itself.
  fs::copy(dir, tmp / "copy", fs::copy_options::recursive);
  EXPECT_EQ(load(cl::CatalogSource::single(tmp / "copy")), "ok");
  EXPECT_EQ(cache.verifications(), 2u);
  // Another key set does not reuse the verified result: the signature is checked against it.
  auto stranger = tovelo_tools::SigningKey::generate("testdev");
  EXPECT_EQ(load(source, stranger.key_set()), "the signature does not match");
  // The refused load raised the count too, so failed verifications are counted like successful
  // ones.
  EXPECT_EQ(cache.verifications(), 3u);
  // A script changed under an unchanged catalog is refused although the catalog is known.
  const std::string script = tovelo_testing::read_file(dir / "scripts/fail.zsh");
  tovelo_testing::write_file(dir / "scripts/fail.zsh", script + "# changed\n");
  EXPECT_EQ(load(source), "script check failed: admin.fail: script scripts/fail.zsh does not match its hash");
  tovelo_testing::write_file(dir / "scripts/fail.zsh", script);
  // Restoring the exact text is enough to be accepted again; the script failure leaves no lasting
  // refusal in the cache.
  EXPECT_EQ(load(source), "ok");
  // One changed byte of the catalog is a new content: verified again, and refused.
  tovelo_testing::write_file(dir / "catalog.json", tovelo_testing::read_file(dir / "catalog.json") + " ");
  // The added space leaves the JSON meaning untouched, which shows that the bytes are compared and
  // not the parsed content.
  EXPECT_EQ(load(source), "catalog.json has changed since it was signed");
  // The count goes from 3 to 4 for the altered catalog alone. The two loads around the script
  // change added nothing, so the first verified result outlived the loads with another folder and
  // another key set.
  EXPECT_EQ(cache.verifications(), 4u);
}

}  // namespace
