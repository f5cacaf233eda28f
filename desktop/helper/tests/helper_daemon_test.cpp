// The real tovelo-helper binary on a socket in a temporary folder, over the real socket.

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <thread>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/encoding/base64.hpp"
#include "common/helper_protocol/helper_protocol.hpp"
#include "helper/codesign/codesign.hpp"
#include "helper/tests/helper_fixture.hpp"
#include "signer/signer.hpp"
#include "testing/support.hpp"

namespace fs = std::filesystem;
using namespace tovelo_helper_testing;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

namespace {

// These paths come from compile definitions. The plain build serves the tests that need no
// admitted signature or catalog; the test-key build is the default of Helper, because its keys
// match the catalog and peers that the tests sign.
const fs::path helper_exe = TOVELO_HELPER_EXE;
const fs::path testkeys_exe = TOVELO_HELPER_TESTKEYS_EXE;
const fs::path peer_exe = TOVELO_HELPER_TEST_PEER_EXE;

// Builds the expected reply through the protocol library's own writer and adds the line break that
// ends a reply, so tests can compare whole replies with EXPECT_EQ. For example, bad_request with
// "empty request" gives {"type":"refused","code":"bad_request","message":"empty request"} and a
// line break.
std::string refused(std::string_view code, std::string_view message) {
  std::string out;
  auto r = tovelo_common::helper_protocol::write_helper_response(
      tovelo_common::helper_protocol::HelperResponse::refused(std::string(code), std::string(message)));
  return *r + "\n";
}

// The code stays -1 unless the program exited by itself, so a time-out or death by a signal cannot
// be mistaken for exit status 0, 1 or 2.
struct RunResult {
  int code = -1;
  std::string out, err;
};

// Runs a program to its end and returns its status and both outputs. The output goes to files, so
// a child cannot block on a full pipe while this function waits for it. Calls sharing one tmp use
// the same two files, which is why the texts are copied into the result before returning.
RunResult run_to_end(const fs::path& exe, const std::vector<std::string>& args, const std::vector<std::string>& env,
                     const tovelo_testing::TempDir& tmp) {
  HelperProcess p(exe, args, env, tmp / "run.err", tmp / "run.out");
  // The wait is bounded so that a program that hangs becomes a failed expectation and not a stuck
  // test run.
  auto st = p.wait_exit(std::chrono::seconds(20));
  RunResult r;
  r.code = st && st->exited ? st->code : -1;
  r.out = file_text(tmp / "run.out");
  r.err = file_text(tmp / "run.err");
  return r;
}

// A helper (the test-key build unless told otherwise) listening in a fresh temporary folder.
class Helper {
 public:
  // Sets up in the order the process needs: socket path, environment, signed catalog, start, then
  // the wait for the socket. The "run" folder is not created here; the helper creates it itself
  // when it starts listening.
  explicit Helper(bool dev_policy = true, fs::path exe = testkeys_exe, std::string socket_name = "helper.sock") {
    socket_ = (tmp_ / "run" / socket_name).string();
    std::vector<std::string> env;
    // Without this variable the helper runs the signed app policy, under which this unsigned test
    // program is refused. Tests that talk to the helper directly therefore keep the default of
    // true.
    if (dev_policy) env.push_back("TOVELO_HELPER_PEER_POLICY=dev");
    env.push_back("HOME=" + tmp_.path().string());
    write_test_catalog(catalog_dir());
    proc_.emplace(exe, std::vector<std::string>{"--socket", socket_}, env, tmp_ / "helper.err", tmp_ / "helper.out");
    // The result is stored because gtest's fatal assertions cannot be used in a constructor. Each
    // test asserts ready() first and prints err(), which shows why a start failed.
    ready_ = wait_for_socket(socket_, std::chrono::seconds(20));
  }
  bool ready() const { return ready_; }
  const std::string& socket() const { return socket_; }
  // Uses nothing but tmp_, so the constructor may call it before the process exists.
  fs::path catalog_dir() const { return tmp_ / "catalog"; }
  const tovelo_testing::TempDir& tmp() const { return tmp_; }
  HelperProcess& process() { return *proc_; }
  // Lets peers running as other users reach the socket.
  void open_to_other_users() const {
    ::chmod(tmp_.path().c_str(), 0755);
    ::chmod((tmp_ / "run").c_str(), 0755);
  }
  std::string err() const { return file_text(tmp_ / "helper.err"); }
  // Adds the line break that ends a request. Tests that need a missing line break, two requests or
  // invalid bytes call exchange_raw instead.
  std::string send(const std::string& line) { return exchange_raw(socket_, line + "\n"); }
  // Sends a request for this helper's own catalog folder. Tests that point at another folder build
  // the line with request_line and pass it to send.
  std::string call(const std::string& function, const std::string& params = "{}",
                   const std::optional<std::string>& undo = std::nullopt, unsigned version = 2) {
    return send(request_line(catalog_dir(), function, params, undo, version));
  }

 private:
  // Declared first so that it is destroyed last: the process in proc_ goes away before the folder
  // that holds its socket, catalog and logs is removed.
  tovelo_testing::TempDir tmp_;
  std::string socket_;
  std::optional<HelperProcess> proc_;
  bool ready_ = false;
};

// Arguments take effect from left to right: --version before --bogus prints the version, while
// --bogus before --version stops with status 2. The "--socket=" form is an unknown argument; the
// path has to be an argument of its own.
TEST(HelperDaemonTest, CommandLine) {
  tovelo_testing::TempDir tmp;
  // The folder does not exist beforehand. Its absence at the end shows that none of these runs got
  // as far as preparing a socket, even when --socket was given.
  const std::string sock = (tmp / "never" / "h.sock").string();
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out, err;
  } cases[] = {
      {{"--version"}, 0, "tovelo-helper 0.4.4\n", ""},
      {{"--socket", sock, "--version"}, 0, "tovelo-helper 0.4.4\n", ""},
      {{"--version", "--bogus"}, 0, "tovelo-helper 0.4.4\n", ""},
      {{"--bogus", "--version"}, 2, "", "unknown argument: --bogus\n"},
      {{"--socket=" + sock}, 2, "", "unknown argument: --socket=" + sock + "\n"},
      // Any argument that is not UTF-8 stops the start, even after --version.
      {{"--version", "--socket", "/tmp/\xff.sock"}, 2, "", "argument is not valid UTF-8: /tmp/\uFFFD.sock\n"},
  };
  for (const auto& c : cases) {
    auto r = run_to_end(helper_exe, c.args, {}, tmp);
    EXPECT_EQ(r.code, c.code) << c.args[0];
    EXPECT_EQ(r.out, c.out) << c.args[0];
    EXPECT_EQ(r.err, c.err) << c.args[0];
  }
  EXPECT_FALSE(fs::exists(tmp / "never"));
}

// The longest path that works has 103 bytes; 104 bytes stop the start. On macOS the address field
// holds 104 bytes, one of which is needed for the closing NUL.
TEST(HelperDaemonTest, SocketPathLimits) {
  tovelo_testing::TempDir tmp;
  const std::string base = (tmp / "").string();
  // The lengths below are unsigned, so a base longer than 103 bytes would wrap around to a huge
  // count. With a base of 20 bytes, 83 letters are added to reach 103 and 84 to reach 104.
  ASSERT_LT(base.size(), 90u);
  const std::string p103 = base + std::string(103 - base.size(), 'a');
  const std::string p104 = base + std::string(104 - base.size(), 'b');
  ASSERT_EQ(p103.size(), 103u);

  auto r = run_to_end(helper_exe, {"--socket", p104}, {"TOVELO_HELPER_PEER_POLICY=dev"}, tmp);
  EXPECT_EQ(r.code, 1);
  // The "listening on" line is written before the socket is bound, so it appears even when the
  // start fails. It is not a sign of readiness; wait_for_socket is.
  EXPECT_THAT(r.err, StartsWith("tovelo-helper 0.4.4 listening on " + p104 + " (development policy: same user)\n"
                                "helper stopped: "));

  HelperProcess p(helper_exe, {"--socket", p103}, {"TOVELO_HELPER_PEER_POLICY=dev"}, tmp / "h.err", tmp / "h.out");
  ASSERT_TRUE(wait_for_socket(p103, std::chrono::seconds(20)));
  // A definite answer to a harmless bad request shows that the helper really serves at the full
  // path of 103 bytes and did not bind a shortened one.
  EXPECT_EQ(exchange_raw(p103, "{\"version\":2,\"catalog_dir\":\"x\",\"scripts_base\":\"/\",\"function\":\"f\",\"params\":{}}\n"),
            refused("bad_request", "Catalog folders must be absolute paths."));
  struct stat st{};
  ASSERT_EQ(::stat(p103.c_str(), &st), 0);
  // Every local user may connect, whatever the umask of the process that started the helper. Who
  // gets served is decided afterwards by the peer check. The mask drops the file type bits from
  // st_mode.
  EXPECT_EQ(st.st_mode & 0777, 0666u);
}

TEST(HelperDaemonTest, SocketEntryAndFolderChecks) {
  // A stale socket is replaced; anything else at the path, or a folder others can change, stops the start.
  tovelo_testing::TempDir tmp;
  const fs::path stale_dir = tmp / "stale";
  {
    // The inner scope ends this process without an orderly stop, which leaves the socket file that
    // the second helper has to replace.
    HelperProcess first(helper_exe, {"--socket", (stale_dir / "h.sock").string()}, {"TOVELO_HELPER_PEER_POLICY=dev"},
                        tmp / "a.err", tmp / "a.out");
    ASSERT_TRUE(wait_for_socket((stale_dir / "h.sock").string(), std::chrono::seconds(20)));
  }  // killed: its socket file stays behind
  HelperProcess second(helper_exe, {"--socket", (stale_dir / "h.sock").string()}, {"TOVELO_HELPER_PEER_POLICY=dev"},
                       tmp / "b.err", tmp / "b.out");
  // The old file refuses connections until the new helper has replaced it.
  std::string reply = "<no connection>";
  // 2000 rounds of 10 ms give the second helper at least 20 seconds. Only the failed connection
  // repeats the loop; a wrong reply ends it and fails the comparison below.
  for (int i = 0; i < 2000 && reply == "<no connection>"; ++i) {
    reply = exchange_raw((stale_dir / "h.sock").string(), "\n");
    if (reply == "<no connection>") std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(reply, refused("bad_request", "empty request"));

  fs::create_directories(tmp / "plain");
  // The content is compared after the run, so the test also notices a helper that reports the
  // error but has already removed or emptied the file.
  tovelo_testing::write_file(tmp / "plain" / "h.sock", "keep me");
  auto r = run_to_end(helper_exe, {"--socket", (tmp / "plain" / "h.sock").string()}, {}, tmp);
  EXPECT_EQ(r.code, 1);
  EXPECT_THAT(r.err, HasSubstr("helper stopped: " + (tmp / "plain" / "h.sock").string() + " exists and is not a socket"));
  EXPECT_EQ(file_text(tmp / "plain" / "h.sock"), "keep me");

  // The mode is set by a separate chmod because create_directories applies the umask, which would
  // normally remove the write permission for others.
  fs::create_directories(tmp / "open");
  ::chmod((tmp / "open").c_str(), 0777);
  r = run_to_end(helper_exe, {"--socket", (tmp / "open" / "h.sock").string()}, {}, tmp);
  EXPECT_EQ(r.code, 1);
  EXPECT_THAT(r.err, HasSubstr("helper stopped: the socket folder " + (tmp / "open").string() + " is writable by others"));

  // Only root can give a folder away. The expected text, "not owned by root", is likewise the one
  // for a helper that runs as root.
  if (::geteuid() == 0) {
    fs::create_directories(tmp / "theirs");
    ASSERT_EQ(::chown((tmp / "theirs").c_str(), 65534, 65534), 0);
    r = run_to_end(helper_exe, {"--socket", (tmp / "theirs" / "h.sock").string()}, {}, tmp);
    EXPECT_EQ(r.code, 1);
    EXPECT_THAT(r.err, HasSubstr("helper stopped: the socket folder " + (tmp / "theirs").string() + " is not owned by root"));
  }
}

// One helper answers all the cases in turn, so each case also shows that the refusals before it
// left the process able to serve.
TEST(HelperDaemonTest, RefusalsWithTheirTexts) {
  Helper h;
  ASSERT_TRUE(h.ready()) << h.err();
  const std::string dir = h.catalog_dir().string();
  // For replies whose text is fully known. The lines have no line break of their own since send
  // adds it.
  struct Case {
    std::string name, line, reply;
  } exact[] = {
      {"empty", "", refused("bad_request", "empty request")},
      {"blank", "   \t", refused("bad_request", "empty request")},
      {"version 3", request_line(dir, "admin.echo", "{}", std::nullopt, 3),
       refused("unsupported_protocol", "This helper speaks protocols 1 to 2.")},
      {"version 0", request_line(dir, "admin.echo", "{}", std::nullopt, 0),
       refused("unsupported_protocol", "This helper speaks protocols 1 to 2.")},
      {"relative", R"({"version":2,"catalog_dir":"cat","scripts_base":"/x","function":"f","params":{}})",
       refused("bad_request", "Catalog folders must be absolute paths.")},
      {"empty base", R"({"version":2,"catalog_dir":"/x","scripts_base":"","function":"f","params":{}})",
       refused("bad_request", "Catalog folders must be absolute paths.")},
      {"unknown", request_line(dir, "no.such"), refused("unknown_function", "no.such is not in the catalog.")},
      {"windows only", request_line(dir, "win.only"),
       refused("wrong_platform", "This function does not run on this platform.")},
      {"ui", request_line(dir, "ui.show"), refused("ui_function", "UI functions are shown by the app, not run.")},
      {"not admin", request_line(dir, "plain.echo"),
       refused("not_admin_function", "plain.echo does not need admin rights; the app runs it itself.")},
      {"built in", request_line(dir, "admin.builtin"), refused("not_a_script", "Only signed scripts run in the helper.")},
      {"missing catalog", request_line("/nonexistent-tovelo", "admin.echo"),
       refused("catalog_rejected", "missing /nonexistent-tovelo/catalog.json")},
      // An escaped NUL would cut the path, so that another file is read as the catalog.
      {"NUL in catalog_dir", request_line(dir + std::string(1, '\0'), "admin.echo"),
       refused("bad_request", "Catalog folders must be UTF-8 text without NUL bytes.")},
      {"NUL in scripts_base",
       R"({"version":2,"catalog_dir":")" + dir + R"(","scripts_base":"/x\u0000/y","function":"admin.echo","params":{}})",
       refused("bad_request", "Catalog folders must be UTF-8 text without NUL bytes.")},
  };
  for (const auto& c : exact) EXPECT_EQ(h.send(c.line), c.reply) << c.name;

  // For replies that end in details the test does not fix, such as a parser's position, so only
  // the start is compared. These bytes go out exactly as written and bring their own line breaks.
  // The last one is longer than 65536 bytes, so reading stops inside the run of letters and leaves
  // an unfinished JSON text.
  struct Prefix {
    std::string name, bytes, prefix;
  } prefixed[] = {
      {"two objects", request_line(dir, "admin.echo") + request_line(dir, "admin.echo") + "\n",
       R"({"type":"refused","code":"bad_request","message":"the request is not valid: trailing characters at line 1)"},
      {"version as text", R"({"version":"2","catalog_dir":"/x","scripts_base":"/x","function":"f","params":{}})" "\n",
       R"({"type":"refused","code":"bad_request","message":"the request is not valid: invalid type)"},
      {"not an object", "[1]\n", R"({"type":"refused","code":"bad_request","message":"the request is not valid: )"},
      {"array form", R"([2,")" + dir + R"(",")" + dir + R"(","admin.echo",{}])" "\n",
       R"({"type":"refused","code":"bad_request","message":"the request is not valid: invalid type: sequence, expected struct HelperRequest)"},
      {"not utf-8", "{\"version\":2,\xff}\n",
       R"({"type":"refused","code":"bad_request","message":"could not read the request: stream did not contain valid UTF-8"})"},
      {"bad params", request_line(dir, "admin.echo", R"({"name":5})") + "\n",
       R"({"type":"refused","code":"bad_params","message":")"},
      {"cut at 65536", R"({"version":2,"catalog_dir":")" + std::string(70000, 'a') + "\"}\n",
       R"({"type":"refused","code":"bad_request","message":"the request is not valid: )"},
  };
  for (const auto& c : prefixed) EXPECT_THAT(exchange_raw(h.socket(), c.bytes), StartsWith(c.prefix)) << c.name;

  // The catalog is checked with the helper's own key set: a catalog signed by another key is refused.
  tovelo_testing::TempDir other;
  // The catalog is complete and correct before it is signed again, so the foreign signature is the
  // only thing left to refuse. The key is freshly generated under the id "testdev", and the reply
  // names a mismatch of the signature.
  write_test_catalog(other.path());
  auto foreign = tovelo_tools::SigningKey::generate("testdev");
  ASSERT_TRUE(tovelo_tools::sign_catalog_dir(other.path(), foreign, "2026-12-19T00:00:00Z"));
  EXPECT_EQ(h.send(request_line(other.path(), "admin.echo")), refused("catalog_rejected", "the signature does not match"));

  // A request without a line break, followed by the end of the sending side, is served.
  EXPECT_THAT(exchange_raw(h.socket(), request_line(dir, "no.such"), true),
              testing::Eq(refused("unknown_function", "no.such is not in the catalog.")));
  // A peer that connects and closes at once.
  EXPECT_EQ(exchange_raw(h.socket(), "", true), refused("bad_request", "empty request"));
}

// Runs scripts from the signed catalog and checks both levels of the reply: the exact text on the
// socket, and the result after the protocol library has parsed it.
TEST(HelperDaemonTest, AdminScriptAndUndoAreOneCompactLine) {
  Helper h;
  ASSERT_TRUE(h.ready()) << h.err();
  namespace protocol = tovelo_common::helper_protocol;
  using tovelo_common::runtime::FunctionOutcome;

  // Returns the script's result from an ok outcome. The first line break must be the last byte, so
  // a reply of 80 bytes has it at index 79. Any other kind of reply becomes an object with an
  // "error" key, which then fails the caller's comparison and shows what came back.
  auto ok_result = [](const std::string& line) -> nlohmann::json {
    EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
    auto r = protocol::read_helper_response(line.substr(0, line.size() - 1));
    if (!r) return {{"error", r.error()}};
    const auto* o = std::get_if<protocol::HelperResponse::Outcome>(&r->value);
    if (!o) return {{"error", line}};
    const auto* ok = std::get_if<FunctionOutcome::Ok>(&o->outcome.value);
    if (!ok) return {{"error", line}};
    return ok->result;
  };

  const std::string run = h.call("admin.echo", R"({"name":"Printer 1"})");
  // The comparison stops at duration_ms because the running time differs from run to run.
  EXPECT_THAT(run, StartsWith(R"({"type":"outcome","outcome":{"status":"ok","result":{"data":null,"name":"Printer 1","undo":"0"},"duration_ms":)"));
  EXPECT_EQ(ok_result(run), nlohmann::json::parse(R"({"data":null,"name":"Printer 1","undo":"0"})"));
  // Version 1 is served alike; an undo of null is a plain run.
  EXPECT_EQ(ok_result(h.call("admin.echo", R"({"name":"a"})", std::nullopt, 1))["undo"], "0");
  // Here the undo field holds JSON null, whereas the call above leaves the argument out. Both must
  // reach the script as "undo":"0".
  EXPECT_EQ(ok_result(h.call("admin.echo", R"({"name":"a"})", "null"))["undo"], "0");

  // In an undo run the script receives the whole undo object as its data, and its undo flag
  // changes from "0" to "1". The parameters are still passed separately, so "name" is filled as in
  // a plain run.
  const std::string undo = h.call("admin.echo", R"({"name":"b"})", R"({"params":{"name":"b"},"result":{"x":1}})");
  EXPECT_EQ(ok_result(undo), nlohmann::json::parse(R"({"data":{"params":{"name":"b"},"result":{"x":1}},"name":"b","undo":"1"})"));

  // A failing script or one that runs out of time is an outcome, not a refusal.
  EXPECT_EQ(h.call("admin.fail"), R"({"type":"outcome","outcome":{"status":"error","code":"script_failed","message":"it broke"}})" "\n");
  EXPECT_EQ(h.call("admin.sleep"), R"({"type":"outcome","outcome":{"status":"timeout"}})" "\n");
  // A function without an undo section refuses an undo run.
  EXPECT_THAT(h.call("admin.fail", "{}", "{}"), StartsWith(R"({"type":"refused","code":"no_undo")"));
}

// The development policy compares user ids only: a peer must run as the helper's own user.
TEST(HelperDaemonTest, DevelopmentPolicyRefusesAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a peer as another user";
  Helper h;
  ASSERT_TRUE(h.ready()) << h.err();
  // Without this the other user could be stopped by the folder permissions, and the connection
  // would fail before the helper's own check is reached.
  h.open_to_other_users();
  tovelo_testing::TempDir out;
  auto r = run_to_end(peer_exe, {h.socket(), "", "--uid", "65534"}, {}, out);
  EXPECT_EQ(r.out, refused("peer_refused", "Only the Tovelo app may use the helper."));
  // The peer is told only the general text, while the exact reason with the user id goes to the
  // helper's log.
  EXPECT_THAT(h.err(), HasSubstr("refused a connection: peer uid 65534 is not ours\n"));
  // The same user is admitted without any code-signature check.
  r = run_to_end(peer_exe, {h.socket(), "\n"}, {}, out);
  EXPECT_EQ(r.out, refused("bad_request", "empty request"));
}

// Under this policy a peer is admitted by the signature file next to its executable. Each copy of
// the test peer differs from the good one in a single respect, so that each refusal has one cause.
TEST(HelperDaemonTest, SignedAppPolicy) {
  Helper h(/*dev_policy=*/false);
  ASSERT_TRUE(h.ready()) << h.err();
  // Checks first that the intended policy is in force; otherwise the refusals below could have
  // another cause.
  EXPECT_THAT(h.err(), HasSubstr("(signed app policy, team TESTTEAM01)"));
  tovelo_testing::TempDir peers;
  auto key = [](const char* name) {
    return *tovelo_tools::SigningKey::from_secret_file_text(file_text(test_keys_dir() / name));
  };
  // Every peer gets its own copy, because the signature lies beside the executable as <name>.tvsig
  // and one case changes the program's bytes.
  auto make_peer = [&](const std::string& name) {
    fs::path p = peers / name;
    fs::copy_file(peer_exe, p);
    return p;
  };
  // Signs without the tool, so that other keys can be used. The message covers the team id and the
  // digest of the file, which means the executable must have its final content before this is
  // called. The key's id serves as the team id.
  auto sign = [](const fs::path& exe, const tovelo_tools::SigningKey& k) {
    tovelo_helper::codesign::CodeSignature sig{"ed25519", k.key_id, tovelo_common::crypto::sha256_hex(file_text(exe)), ""};
    const std::string m = tovelo_helper::codesign::signed_message(sig.team_id, sig.exe_sha256);
    auto s = tovelo_common::crypto::ed25519_sign(k.pair, tovelo_common::crypto::bytes_of(m));
    sig.signature = tovelo_common::encoding::base64_encode(std::span<const std::uint8_t>(s));
    tovelo_testing::write_file(exe.string() + ".tvsig", tovelo_helper::codesign::write_signature(sig));
  };

  // The project's signing tool signs this one.
  const fs::path good = make_peer("good");
  tovelo_testing::TempDir tool_out;
  ASSERT_EQ(run_to_end(TOVELO_CODESIGN_EXE, {"sign", good.string(), (test_keys_dir() / "team.secret").string()}, {},
                       tool_out).code, 0);
  // The tool takes the digest as the helper does: only of a regular file, streamed.
  ASSERT_EQ(::mkfifo((peers / "fifo").c_str(), 0600), 0);
  // Nobody writes to this FIFO, so a plain blocking open for reading would hang until run_to_end
  // gives up with -1. The expected status 1 shows that the tool turns it down by itself.
  auto fifo = run_to_end(TOVELO_CODESIGN_EXE, {"sign", (peers / "fifo").string(), (test_keys_dir() / "team.secret").string()},
                         {}, tool_out);
  EXPECT_EQ(fifo.code, 1);
  EXPECT_EQ(fifo.err, "cannot read " + (peers / "fifo").string() + ": not a regular file\n");
  const fs::path unsigned_peer = make_peer("unsigned");
  const fs::path tampered = make_peer("tampered");
  // The signature is correct when made. The byte appended on the next line changes the digest, so
  // the recorded one no longer fits the file.
  sign(tampered, key("team.secret"));
  { std::ofstream(tampered, std::ios::app) << "x"; }
  const fs::path wrong = make_peer("wrong");
  // This signature verifies, but for another team, so the case gets past the signature check and
  // is refused by the comparison of teams.
  sign(wrong, key("other_team.secret"));
  const fs::path stranger = make_peer("stranger");
  // Claims our team id with a freshly generated key. The claim alone does not help: the case ends
  // as "not validly signed" and not as a foreign team.
  sign(stranger, tovelo_tools::SigningKey::generate("TESTTEAM01"));

  // An unknown function is a cheap proof of admission: the reply can only come after the peer
  // check and the loading of the catalog, and no script is run.
  const std::string admitted_reply = refused("unknown_function", "no.such is not in the catalog.");
  const std::string line = request_line(h.catalog_dir(), "no.such");
  const std::string refused_reply = refused("peer_refused", "Only the Tovelo app may use the helper.");
  tovelo_testing::TempDir out;
  EXPECT_EQ(run_to_end(good, {h.socket(), line}, {}, out).out, admitted_reply);
  struct Case {
    fs::path exe;
    std::string reason;
  } cases[] = {
      {unsigned_peer, "the peer is not validly signed"},
      {tampered, "the peer is not validly signed"},
      {stranger, "the peer is not validly signed"},
      {wrong, "the peer is signed by team OTHERTEAM9, not ours"},
  };
  // All refused peers get the same reply, so the log is the place where the causes can be told
  // apart.
  for (const auto& c : cases) {
    EXPECT_EQ(run_to_end(c.exe, {h.socket(), line}, {}, out).out, refused_reply) << c.exe;
    EXPECT_THAT(h.err(), HasSubstr("refused a connection: " + c.reason + "\n")) << c.exe;
  }
  // This test program is not signed at all.
  EXPECT_EQ(h.send(line), refused_reply);
}

// The ways in which the file at the helper's path can stop matching the running process: another
// file in its place, the same file with a new time, or no file.
enum class Change { Replace, Touch, Remove };

class HelperReplacedTest : public ::testing::TestWithParam<Change> {};

// Holds one half-sent request open, changes the executable, and checks that later connections are
// turned away while the open one is still served. The process may exit only after that.
TEST_P(HelperReplacedTest, AnswersHelperUpdatedAndExitsAfterTheRequestsInFlight) {
  tovelo_testing::TempDir bin;
  const fs::path exe = bin / "tovelo-helper";
  // The test changes or deletes this file, so it works on a copy and not on the shared build
  // result.
  fs::copy_file(testkeys_exe, exe);
  fs::permissions(exe, fs::perms::owner_all);
  Helper h(true, exe);
  ASSERT_TRUE(h.ready()) << h.err();

  // A request in flight: connected, half sent.
  int a = connect_to(h.socket());
  ASSERT_GE(a, 0);
  const std::string line = request_line(h.catalog_dir(), "no.such") + "\n";
  // Ten bytes without a line break keep the helper reading. The rest has to follow within the
  // receive time-out, which the pause of 300 ms below leaves ample room for.
  ASSERT_EQ(::send(a, line.data(), 10, MSG_NOSIGNAL), 10);
  // Wait until the helper has accepted it: a later connection is answered, so it was accepted first.
  EXPECT_EQ(h.send(line), refused("unknown_function", "no.such is not in the catalog."));

  switch (GetParam()) {
    // The new file is written beside the old one and renamed over it. The running process keeps
    // the old file, and writing directly into a running executable would fail on Linux with "text
    // file busy".
    case Change::Replace: {
      fs::copy_file(testkeys_exe, bin / "new");
      fs::rename(bin / "new", exe);
      break;
    }
    // Content and file stay the same; only the modification time moves, by five seconds, which is
    // enough to show even where times are stored coarsely.
    case Change::Touch: {
      fs::last_write_time(exe, fs::last_write_time(exe) + std::chrono::seconds(5));
      break;
    }
    case Change::Remove: fs::remove(exe); break;
  }
  // This connection arrives after the change, so it is the one that reveals it, and it already
  // gets the helper_updated answer.
  EXPECT_EQ(h.send(line),
            refused("helper_updated", "Tovelo's admin helper was just updated and is restarting. Try again in a moment."));
  EXPECT_TRUE(h.process().running());
  // An empty result means that the process was still alive after 300 ms. The connection in a is
  // what keeps it from exiting.
  EXPECT_FALSE(h.process().wait_exit(std::chrono::milliseconds(300)).has_value());

  // Sends the remaining bytes from offset 10. The request was accepted before the change, so it
  // must get its normal answer and not helper_updated.
  ASSERT_EQ(::send(a, line.data() + 10, line.size() - 10, MSG_NOSIGNAL), static_cast<ssize_t>(line.size() - 10));
  EXPECT_EQ(read_all(a), refused("unknown_function", "no.such is not in the catalog."));
  ::close(a);
  auto st = h.process().wait_exit(std::chrono::seconds(20));
  ASSERT_TRUE(st.has_value());
  EXPECT_TRUE(st->exited);
  // The stop is an orderly one with status 0, although the log line begins with "helper stopped",
  // as it does for failed starts with status 1.
  EXPECT_EQ(st->code, 0);
  EXPECT_THAT(h.err(), HasSubstr("a newer helper is on disk: stopping once the running requests are done\n"
                                 "helper stopped: a newer helper is on disk, which launchd starts\n"));
}

// The generator gives the tests readable names such as
// Changes/...ExitsAfterTheRequestsInFlight/Touch; without it gtest would number them. Names must
// be unique within the suite.
INSTANTIATE_TEST_SUITE_P(Changes, HelperReplacedTest, ::testing::Values(Change::Replace, Change::Touch, Change::Remove),
                         [](const auto& info) {
                           switch (info.param) {
                             case Change::Replace: return std::string("Replace");
                             case Change::Touch: return std::string("Touch");
                             case Change::Remove: return std::string("Remove");
                           }
                           // Not reached for the three values above; it gives the lambda a return
                           // value on every path.
                           return std::string("Other");
                         });

// The connection sends nothing at all and stays open, so the reply can only come from the time-out
// on the helper's side. The system's error text that follows the prefix is not compared.
TEST(HelperDaemonTest, SilentPeerIsRefusedAfterTheReceiveTimeOut) {
  Helper h;
  ASSERT_TRUE(h.ready()) << h.err();
  int fd = connect_to(h.socket());
  ASSERT_GE(fd, 0);
  EXPECT_THAT(read_all(fd), StartsWith(R"({"type":"refused","code":"bad_request","message":"could not read the request: )"));
  ::close(fd);
}

// A peer program running in the background, its standard output in a file.
class Peer {
 public:
  // The number keeps the files of peers in one folder apart: n = 1 writes peer1.out and peer1.err.
  // Peers that share a folder need different numbers.
  Peer(const fs::path& exe, const std::vector<std::string>& args, const tovelo_testing::TempDir& dir, int n)
      : out_(dir / ("peer" + std::to_string(n) + ".out")),
        proc_(exe, args, {}, dir / ("peer" + std::to_string(n) + ".err"), out_) {}
  pid_t pid() const { return proc_.pid(); }
  // What it (or a child it left) printed: a whole reply line, or empty after `limit`.
  std::string reply_within(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      // The file is read before the clock is looked at, so even a reply that arrives just at the
      // limit is returned. Watching the file instead of the process matters for handed-over
      // connections, where a child prints the reply after the first process has changed or ended.
      std::string text = file_text(out_);
      if (text.find('\n') != std::string::npos || std::chrono::steady_clock::now() >= end) return text;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

 private:
  // Must stay declared before proc_: members are initialised in declaration order, and proc_ is
  // given this path.
  fs::path out_;
  HelperProcess proc_;
};

// Copies of the test peer, signed by the test team (or left unsigned), in a folder every user may read.
struct PeerCopies {
  tovelo_testing::TempDir dir;
  PeerCopies() { ::chmod(dir.path().c_str(), 0755); }
  // Copies the peer under its own name, so that each copy has a path and a signature file of its
  // own. The tool signs the copy only after the content is complete.
  fs::path make(const std::string& name, bool sign) {
    const fs::path p = dir / name;
    fs::copy_file(peer_exe, p);
    ::chmod(p.c_str(), 0755);
    if (sign) {
      tovelo_testing::TempDir out;
      auto r = run_to_end(TOVELO_CODESIGN_EXE, {"sign", p.string(), (test_keys_dir() / "team.secret").string()}, {}, out);
      // EXPECT is used because this method returns a path, and gtest's ASSERT macros work only in
      // functions returning void.
      EXPECT_EQ(r.code, 0) << r.err;
    }
    return p;
  }
};

// Reads which program a process is running now. An exec changes this link while the process id
// stays the same. The error_code form returns an empty path when the process is gone, where the
// other form would throw.
std::string exe_of(pid_t pid) {
  std::error_code ec;
  return fs::read_symlink(fmt::format("/proc/{}/exe", pid), ec).string();
}

// Each case starts from a correct catalog and changes one file after signing. The expected
// refusals come from the kind, the owner or the mode of the file, before a script can run.
TEST(HelperDaemonTest, RequestFilesMustBeOnesThePeerCouldReadAndNobodyElseChange) {
  Helper h;
  ASSERT_TRUE(h.ready()) << h.err();
  // Only root or the helper's own user can read this file. A link in the catalog folder points at
  // it, and neither its name nor its content may turn up in the helper's log.
  const fs::path secret = h.tmp() / "secret.json";
  tovelo_testing::write_file(secret, R"({"algorithm":"root's own secret"})");
  ::chmod(secret.c_str(), 0600);
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> change;
    std::string message;  // "{dir}" stands for the catalog folder
  } cases[] = {
      {"writable by others", [](const fs::path& d) { ::chmod((d / "catalog.json").c_str(), 0666); },
       "cannot read {dir}/catalog.json: writable by others"},
      {"another user's", [](const fs::path& d) { ASSERT_EQ(::chown((d / "catalog.json").c_str(), 4242, 4242), 0); },
       "cannot read {dir}/catalog.json: owned by user 4242"},
      {"a link to a file the helper may read",
       [&](const fs::path& d) {
         // The text expected for this case is the system's message for ELOOP, so the link is
         // refused when the file is opened and its target is not read.
         fs::remove(d / "catalog.sig.json");
         fs::create_symlink(secret, d / "catalog.sig.json");
       },
       "cannot read {dir}/catalog.sig.json: Too many levels of symbolic links"},
      {"a FIFO", [](const fs::path& d) {
         // A FIFO without a writer would block a plain open for reading, and the connection would
         // keep its slot. The helper has to notice the file type without waiting.
         fs::remove(d / "catalog.json");
         ASSERT_EQ(::mkfifo((d / "catalog.json").c_str(), 0644), 0);
       },
       "cannot read {dir}/catalog.json: not a regular file"},
      {"a FIFO as script", [](const fs::path& d) {
         fs::remove(d / "scripts/echo.zsh");
         ASSERT_EQ(::mkfifo((d / "scripts/echo.zsh").c_str(), 0644), 0);
       },
       "script check failed: admin.echo: script scripts/echo.zsh is missing"},
      {"a device as script", [](const fs::path& d) {
         fs::remove(d / "scripts/echo.zsh");
         // Reading /dev/zero has no end, so following this link as if it were a script would not
         // finish.
         fs::create_symlink("/dev/zero", d / "scripts/echo.zsh");
       },
       "script check failed: admin.echo: script scripts/echo.zsh is missing"},
  };
  // The number names the folder of each case in table order. The FIFO case is the fourth and gets
  // case3, which is used again below, so a new case placed before it would shift that name.
  int n = 0;
  for (const auto& c : cases) {
    const fs::path dir = h.tmp() / ("case" + std::to_string(n++));
    write_test_catalog(dir);
    c.change(dir);
    std::string message = c.message;
    // Replaces the five characters of "{dir}" with this case's folder. The messages about scripts
    // have no placeholder and stay as they are.
    if (auto at = message.find("{dir}"); at != std::string::npos) message.replace(at, 5, dir.string());
    EXPECT_EQ(h.send(request_line(dir, "admin.echo")), refused("catalog_rejected", message)) << c.name;
  }
  EXPECT_THAT(h.err(), Not(HasSubstr("secret")));

  // More special-file requests than there are connection slots: none holds its slot.
  const fs::path fifo_dir = h.tmp() / "case3";
  // 40 requests exceed the 32 connection slots. If each one kept its slot, the 33rd would get no
  // answer; the normal call afterwards confirms that scripts still run.
  for (int i = 0; i < 40; ++i) {
    ASSERT_THAT(h.send(request_line(fifo_dir, "admin.echo")), HasSubstr("not a regular file")) << i;
  }
  EXPECT_THAT(h.call("admin.echo", R"({"name":"still here"})"), HasSubstr(R"("name":"still here")"));
}

// The helper runs as root here and could read every file itself. The test shows that it goes by
// what the peer's user may read.
TEST(HelperDaemonTest, RequestFilesMustBeReadableByThePeersUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a signed peer as another user";
  Helper h(/*dev_policy=*/false);
  ASSERT_TRUE(h.ready()) << h.err();
  h.open_to_other_users();
  ::chmod(h.catalog_dir().c_str(), 0755);
  // The signing tool writes the signature for its own user only; an installed catalog is readable by all.
  ::chmod((h.catalog_dir() / "catalog.sig.json").c_str(), 0644);
  PeerCopies peers;
  const fs::path app = peers.make("app", true);
  tovelo_testing::TempDir out;
  const std::string line = request_line(h.catalog_dir(), "admin.echo");
  // Root's catalog, readable by all, serves another user.
  EXPECT_THAT(run_to_end(app, {h.socket(), line, "--uid", "65534"}, {}, out).out, HasSubstr(R"("status":"ok")"));
  // Root's private file is not read for them.
  ::chmod((h.catalog_dir() / "catalog.json").c_str(), 0600);
  // The catalog file now belongs to root with mode 0600, so user 65534 is refused although the
  // same request was served just before.
  EXPECT_EQ(run_to_end(app, {h.socket(), line, "--uid", "65534"}, {}, out).out,
            refused("catalog_rejected", "cannot read " + (h.catalog_dir() / "catalog.json").string() +
                                            ": not readable by its user"));
  // Their own files serve them; root's own request for those files is served too.
  ASSERT_EQ(::chown((h.catalog_dir() / "catalog.json").c_str(), 65534, 65534), 0);
  // The mode is still 0600, but the owner is now the peer's user, so the file is readable for
  // them. An owner that is neither root nor the peer is refused, as the case with user 4242 above
  // shows.
  EXPECT_THAT(run_to_end(app, {h.socket(), line, "--uid", "65534"}, {}, out).out, HasSubstr(R"("status":"ok")"));
}

// A signature says something about a program, while a connection can outlive the program that
// opened it. The three scenarios change the process behind the connection before the first check,
// between check and request, and by its exit.
TEST(HelperDaemonTest, PeerIsPinnedFromAcceptToTheEndOfItsRequest) {
  Helper h(/*dev_policy=*/false);
  ASSERT_TRUE(h.ready()) << h.err();
  PeerCopies peers;
  const fs::path app = peers.make("app", true);
  // The same program without a signature, so any difference in treatment comes from the signature
  // alone.
  const fs::path other = peers.make("other", false);
  const std::string line = request_line(h.catalog_dir(), "no.such");
  const std::string refused_reply = refused("peer_refused", "Only the Tovelo app may use the helper.");
  tovelo_testing::TempDir out;
  // The signed app itself is served.
  EXPECT_EQ(run_to_end(app, {h.socket(), line}, {}, out).out, refused("unknown_function", "no.such is not in the catalog."));

  {
    // The attack: an unsigned process connects and writes its request while the helper is held
    // back, hands its connection to a child and becomes the signed app, all before the helper
    // looks at it.
    ASSERT_EQ(::kill(h.process().pid(), SIGSTOP), 0);
    // With the helper stopped, the kernel still completes the connection and keeps it in the
    // listen queue, so the request is already written when the helper wakes up.
    Peer attacker(other, {h.socket(), line, "--handoff", app.string()}, out, 1);
    bool became_app = false;
    // Waits until the process really runs the signed program, for at least 10 seconds in all.
    // Waking the helper earlier would test an ordinary unsigned peer.
    for (int i = 0; i < 1000 && !became_app; ++i) {
      became_app = exe_of(attacker.pid()) == app.string();
      if (!became_app) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The helper is continued before became_app is asserted, because a failed ASSERT leaves the
    // test at once and the process would still be stopped.
    ASSERT_EQ(::kill(h.process().pid(), SIGCONT), 0);
    ASSERT_TRUE(became_app);
    EXPECT_EQ(attacker.reply_within(std::chrono::seconds(20)), refused_reply);
    EXPECT_THAT(h.err(), HasSubstr("refused a connection: the peer process does not hold its connection\n"));
  }
  {
    // The signed app passes the first check, then becomes another program that sends the request.
    Peer changed(app, {h.socket(), line, "--wait-ms", "500", "--exec", other.string()}, out, 2);
    EXPECT_EQ(changed.reply_within(std::chrono::seconds(20)), refused_reply);
    EXPECT_THAT(h.err(), HasSubstr("refused a connection: the peer"));
  }
  {
    // The signed app hands its connection to a child and exits before the request is sent.
    Peer gone(app, {h.socket(), line, "--wait-ms", "300", "--handoff", "-"}, out, 3);
    // The first process is gone by then, so this reply is printed by the child that inherited the
    // connection and the output file.
    EXPECT_EQ(gone.reply_within(std::chrono::seconds(20)), refused_reply);
  }
  // None of that cost the helper anything: the app is still served.
  EXPECT_EQ(run_to_end(app, {h.socket(), line}, {}, out).out, refused("unknown_function", "no.such is not in the catalog."));
}

// Fills all 32 slots and shows that one more connection waits in the queue without an answer until
// a slot becomes free.
TEST(HelperDaemonTest, ConnectionCapHoldsFurtherConnectionsUntilOneEnds) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to fill the slots from several users";
  Helper h(/*dev_policy=*/false);
  ASSERT_TRUE(h.ready()) << h.err();
  h.open_to_other_users();
  PeerCopies peers;
  // The peers must be signed: an unsigned one would be refused at once and would not keep its
  // slot.
  const fs::path app = peers.make("app", true);
  tovelo_testing::TempDir out;
  // 32 silent signed peers, eight per user: every slot is held.
  std::vector<std::unique_ptr<Peer>> idle;
  // i / 8 gives 0 to 3, so peers 0 to 7 run as user 65530, 8 to 15 as 65531, and so on up to
  // 65533. Each user stays at the limit of eight; a ninth would be refused as helper_busy and
  // leave its slot free.
  for (int i = 0; i < 32; ++i) {
    idle.push_back(std::make_unique<Peer>(app, std::vector<std::string>{h.socket(), "-", "--uid", std::to_string(65530 + i / 8)}, out, i));
  }
  // Give them time to be accepted: each holds its slot for the 5-second receive time-out.
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  // Connecting succeeds although no slot is free, because the kernel queues the connection. Only
  // the missing answer shows that it has not been taken up.
  int late = connect_to(h.socket());
  ASSERT_GE(late, 0);
  const std::string line = request_line(h.catalog_dir(), "no.such") + "\n";
  ASSERT_GT(::send(late, line.data(), line.size(), MSG_NOSIGNAL), 0);
  pollfd p{late, POLLIN, 0};
  // poll returns 0 when nothing arrived. At about 1.3 seconds after the start of the wait, the
  // silent peers are still well within their 5 seconds.
  EXPECT_EQ(::poll(&p, 1, 300), 0) << "answered beyond the cap";
  // The silent peers are refused after the receive time-out; then the late request is served.
  EXPECT_EQ(read_all(late), refused("peer_refused", "Only the Tovelo app may use the helper."))
      << "this test program is unsigned, so it is refused, but only once a slot was free";
  ::close(late);
  // The silent peer was refused for its missing request and not by the peer check, which confirms
  // that it had been admitted and really occupied a slot.
  EXPECT_THAT(idle[0]->reply_within(std::chrono::seconds(20)), StartsWith(R"({"type":"refused","code":"bad_request")"));
}

// Eight silent connections use up one user's share while 24 of the 32 slots stay free for others.
TEST(HelperDaemonTest, OneUserCannotHoldEverySlot) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  Helper h;
  ASSERT_TRUE(h.ready()) << h.err();
  h.open_to_other_users();
  std::vector<int> idle;
  for (int i = 0; i < 8; ++i) {
    int fd = connect_to(h.socket());
    ASSERT_GE(fd, 0);
    idle.push_back(fd);
  }
  // Threads accept at once but count in any order: let all eight be counted before the ninth exists.
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  // A time-out of 0 only looks and does not wait. None of the eight may have been answered yet, or
  // the count of this user would be lower than the test assumes.
  for (int fd : idle) {
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 0), 0) << "one of the eight was answered";
  }
  // The ninth connection of this user is answered at once, without waiting for a slot.
  const std::string busy =
      refused("helper_busy", "The admin helper is busy with other requests of this user. Try again in a moment.");
  std::string reply = h.send(request_line(h.catalog_dir(), "no.such"));
  EXPECT_EQ(reply, busy);
  const auto t0 = std::chrono::steady_clock::now();
  // Another user is still looked at at once (and refused by this helper's development policy).
  tovelo_testing::TempDir out;
  EXPECT_EQ(run_to_end(peer_exe, {h.socket(), "", "--uid", "65534"}, {}, out).out,
            refused("peer_refused", "Only the Tovelo app may use the helper."));
  // Three seconds is less than the 5-second receive time-out, so the answer cannot have waited for
  // one of the silent connections to expire.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
  // Once one of the eight ends, the user is served again.
  ::shutdown(idle[0], SHUT_WR);
  // Closing only the sending side ends the request with no bytes in it, so the helper answers
  // "empty request" and the reply can still be read here.
  EXPECT_EQ(read_all(idle[0]), refused("bad_request", "empty request"));
  // Its count is given back just after its connection closed.
  for (int i = 0; i < 100 && reply == busy; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    reply = h.send(request_line(h.catalog_dir(), "no.such"));
  }
  EXPECT_EQ(reply, refused("unknown_function", "no.such is not in the catalog."));
  for (int fd : idle) ::close(fd);
}

// Shows the order of the answers when an update is found: the peer check comes first, then the
// protocol version, and only a request that passes both is told helper_updated.
TEST(HelperDaemonTest, RefusalsWhileDraining) {
  // The connection that shows the newer executable is checked and read like any other.
  struct Case {
    std::string name;
    bool other_user;
    unsigned version;
    std::string reply;
  } cases[] = {
      {"served", false, 2, refused("helper_updated", "Tovelo's admin helper was just updated and is restarting. Try again in a moment.")},
      {"version 3", false, 3, refused("unsupported_protocol", "This helper speaks protocols 1 to 2.")},
      {"peer check fails", true, 2, refused("peer_refused", "Only the Tovelo app may use the helper.")},
  };
  // Every case needs a new helper and a new copy of the executable, because the first connection
  // after the change makes the process stop.
  for (const auto& c : cases) {
    if (c.other_user && ::geteuid() != 0) continue;
    tovelo_testing::TempDir bin;
    const fs::path exe = bin / "tovelo-helper";
    fs::copy_file(testkeys_exe, exe);
    Helper h(true, exe);
    ASSERT_TRUE(h.ready()) << h.err();
    h.open_to_other_users();
    // The file is changed only once the helper is ready, so that it has started with the old time
    // and the connection below is the first to see the new one.
    fs::last_write_time(exe, fs::last_write_time(exe) + std::chrono::seconds(5));
    const std::string line = request_line(h.catalog_dir(), "admin.echo", "{}", std::nullopt, c.version);
    tovelo_testing::TempDir out;
    std::vector<std::string> args{h.socket(), line};
    if (c.other_user) args.insert(args.end(), {"--uid", "65534"});
    EXPECT_EQ(run_to_end(peer_exe, args, {}, out).out, c.reply) << c.name;
    // The helper must exit in all the cases, also when the connection that revealed the update was
    // itself refused.
    auto st = h.process().wait_exit(std::chrono::seconds(20));
    ASSERT_TRUE(st.has_value()) << c.name;
    EXPECT_EQ(st->code, 0) << c.name;
  }
}

}  // namespace
