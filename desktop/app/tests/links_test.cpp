// Opening addresses: the https check and the system opener started in the background.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/core/links/links.hpp"
#include "common/process/process.hpp"
#include <nlohmann/json.hpp>
#include <unistd.h>
#include "testing/support.hpp"

namespace {

using namespace std::chrono_literals;

// What the URL Standard's parser makes of each address, asked of Node's parser: whether it parses
// as https with a host, and whether it would change the address by stripping or deleting
// characters (a control or space character whose removal leaves the parsed address the same).
struct NodeVerdict {
  bool https = false;
  // Stays false for an address that does not parse, since the script answers for it before
  // reaching its loop. A true here therefore implies that the address parsed.
  bool strips = false;
};
// Gives one verdict per input in input order, which the caller relies on when it matches them by
// index. An empty result means that no verdicts could be had, not that the addresses were bad.
std::optional<std::vector<NodeVerdict>> ask_node(const std::vector<std::string>& inputs) {
  std::string node;
  // The loop does not stop at the first hit, so when both paths are executable the later one is
  // used.
  for (const char* p : {"/usr/bin/node", "/usr/local/bin/node"})
    if (::access(p, X_OK) == 0) node = p;
  if (node.empty()) return std::nullopt;
  tovelo_testing::TempDir dir;
  // The addresses travel as JSON in a file, so quotes and control characters reach the script
  // unchanged. dump() throws on invalid UTF-8, so each address in the table has to be valid UTF-8.
  tovelo_testing::write_file(dir / "inputs.json", nlohmann::json(inputs).dump());
  tovelo_common::process::Options o;
  o.program = node;
  // With -e, process.argv[1] is the first argument after the script, here the path of the input
  // file. The loop drops one character at or below 0x20 at a time and parses again. For "/a\tb"
  // both forms give "/ab", so the tab was stripped. For "/a b" the full address gives "/a%20b" and
  // the shortened one "/ab", so the space counts as kept.
  o.args = {"-e", R"(
    const inputs = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
    const parse = (s) => { try { return new URL(s); } catch { return null; } };
    console.log(JSON.stringify(inputs.map((s) => {
      const u = parse(s);
      if (!u) return { https: false, strips: false };
      let strips = false;
      for (let i = 0; i < s.length && !strips; i++) {
        if (s.charCodeAt(i) > 0x20) continue;
        const v = parse(s.slice(0, i) + s.slice(i + 1));
        strips = v !== null && v.href === u.href;
      }
      return { https: u.protocol === "https:" && u.hostname !== "", strips };
    })));)",
            (dir / "inputs.json").string()};
  o.time_limit = std::chrono::seconds(60);
  auto r = tovelo_common::process::run(o);
  // A run that could not start and one that ended with a failure both give the empty result, which
  // makes the caller skip its comparison.
  if (!r || !r->success()) return std::nullopt;
  std::vector<NodeVerdict> out;
  for (const auto& v : nlohmann::json::parse(r->out)) out.push_back({v["https"].get<bool>(), v["strips"].get<bool>()});
  return out;
}

// Works in two passes over one table: safe_url is held against the expected values, then the
// expected values are held against Node's parser. A wrong entry in the table thus shows up even if
// safe_url agrees with it.
TEST(LinksTest, OnlyHttpsAddressesWithAHostAreSafe) {
  struct Case {
    std::string address;
    bool safe;
  };
  // Several entries sit on either side of a limit: 4294967295 is the largest number that fits an
  // IPv4 address and 4294967296 is one too many, while port 65536 is one past the highest.
  // Literals such as "\x01" "b" are split because a hex escape would otherwise swallow the
  // following letter as another digit.
  const std::vector<Case> cases = {
      {"https://example.com", true},
      {"HTTPS://example.com/a?b#c", true},
      {"https://127.0.0.1:8443/", true},
      {"https://example.com/a b", true},
      {"https://example.com/a\"b'c<d>", true},
      {"https://example.com/a\x01" "b", true},
      {"https://example.com/%zz", true},
      {"https:example.com", true},
      {"https:///path", true},
      {"https:\\\\example.com\\path", true},
      {"https://user:pw@example.com", true},
      {"https://@example.com", true},
      {"https://a@b@example.com", true},
      {"https://example.com:", true},
      {"https://example.com:443", true},
      {"https://example.com:0443/", true},
      {"https://example.com./", true},
      {"https://a_b.example", true},
      {"https://ex%41mple.com", true},
      {"https://b\xC3\xBC" "cher.de", true},
      {"https://xn--bcher-kva.de", true},
      {"https://\xC2\xAD" "example.com", true},
      {"https://[::1]/", true},
      {"https://[::ffff:127.0.0.1]", true},
      {"https://[1:2:3:4:5:6:7:8]", true},
      {"https://0x7f.1", true},
      {"https://1.2.3.4./", true},
      {"https://4294967295", true},
      {"https://0x/", true},
      {"https://user@", false},
      {"https://:443", false},
      {"https://example.com:65536", false},
      {"https://example.com:8o", false},
      {"https://[::1", false},
      {"https://[1:2:3:4:5:6:7:8:9]", false},
      {"https://[1::2::3]", false},
      {"https://[::1.2.3]", false},
      {"https://[::1]x", false},
      {"https://1.2.3.256", false},
      {"https://4294967296", false},
      {"https://1.2.3.4.5", false},
      {"https://09.1", false},
      {"https://example.123", false},
      {"https://ex%2Fample.com", false},
      {"https://exa%20mple.com", false},
      {"https://ex ample.com", false},
      {"https://a<b.com", false},
      {"https://a%25b.com", false},
      {"https://\xEF\xBC\x85\xEF\xBC\x94\xEF\xBC\x91.com", false},
      {"https://", false},
      {"https:", false},
      {"https:/", false},
      {"http://example.com", false},
      {"mailto:help@example.com", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"tovelo://x", false},
      {"example.com", false},
      {"//example.com", false},
      {"-https://example.com", false},
      {"", false},
      // The parser would strip or delete these characters: what it checked would not be what opens.
      {" https://example.com", false},
      {"https://example.com ", false},
      {"\x01https://example.com", false},
      {"https://example.com/\x1f", false},
      {"https://example.com\n", false},
      {"https://example.com/a\tb", false},
      {"https://exa\tmple.com", false},
      {"ht\ntps://example.com", false},
      {"https://example.com/\r\n", false},
  };
  std::vector<std::string> inputs;
  for (const auto& c : cases) {
    // The address is printed as JSON so that control characters in it are readable in a failure
    // message.
    EXPECT_EQ(core::links::safe_url(c.address), c.safe) << nlohmann::json(c.address).dump();
    inputs.push_back(c.address);
  }
  auto node = ask_node(inputs);
  // The checks of safe_url above have already run by now, so a skip leaves out only the comparison
  // with Node.
  if (!node) GTEST_SKIP() << "node is not installed";
  // Must stop the test on a mismatch, because the loop below indexes both lists with the same
  // number.
  ASSERT_EQ(node->size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ((*node)[i].https && !(*node)[i].strips, cases[i].safe) << nlohmann::json(cases[i].address).dump();
  }
}

// Gives an empty string when the file cannot be opened, which lets the polling below start before
// the file exists.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// When the limit passes, whatever the file holds by then is returned, so the caller's comparisons
// fail with the partial text in view.
std::string wait_for_file(const std::filesystem::path& p, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    std::string text = read_file(p);
    // The script writes "end" last, so this ending tells a complete file from one caught halfway.
    if (text.ends_with("end\n")) return text;
    std::this_thread::sleep_for(20ms);
  }
  return read_file(p);
}

TEST(LinksTest, TheOpenerGetsTheAddressAloneWithNoStdioAndIsNotWaitedFor) {
  tovelo_testing::TempDir dir;
  const auto out = dir / "seen";
  const auto script = dir / "opener";
  {
    // The inner block closes the stream before the script is started: the text has to be flushed,
    // and Linux refuses to execute a file that is still open for writing.
    std::ofstream s(script);
    // The script looks up its own outputs through $$ before the braces redirect standard output to
    // the result file; $$ stays the shell's process id even inside $(...). $! is the id of the
    // background sleep, which stands for a program the opener launches. The closing one-second
    // sleep keeps the opener alive long enough to notice a caller that waits for it.
    s << "#!/bin/sh\n"
      << "sleep 30 &\n"
      << "o=$(readlink /proc/$$/fd/1); e=$(readlink /proc/$$/fd/2)\n"
      << "{ echo \"$#|$1\"; readlink /proc/self/fd/0; echo \"$o $e\"; echo \"$!\"; echo end; } > '"
      << out.string() << "'\n"
      << "sleep 1\n";
  }
  ::chmod(script.c_str(), 0755);
  const auto start = std::chrono::steady_clock::now();
  // The space, the semicolon and $(x) would be split or expanded by a shell, so seeing them intact
  // in a single argument shows that none came in between.
  auto r = core::links::open_with(script.string(), "https://example.com/a b;$(x)");
  ASSERT_TRUE(r) << r.error();
  // The opener still sleeps; the caller is back at once.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 900ms);

  const std::string seen = wait_for_file(out, 10s);
  std::istringstream lines(seen);
  // The four reads follow the order in which the script writes its lines; the last one is the
  // process id of the background sleep.
  std::string args, in, stdout_target, child;
  std::getline(lines, args);
  std::getline(lines, in);
  std::getline(lines, stdout_target);
  std::getline(lines, child);
  EXPECT_EQ(args, "1|https://example.com/a b;$(x)");
  EXPECT_EQ(in, "/dev/null");
  EXPECT_EQ(stdout_target, "/dev/null /dev/null");
  // What the opener started outlives it (a browser would).
  const pid_t pid = static_cast<pid_t>(std::stol(child));
  // Lets the opener's own one-second sleep run out first, so that the check below concerns a child
  // whose parent has ended.
  std::this_thread::sleep_for(1500ms);
  // Signal 0 delivers nothing and only reports whether the process exists.
  EXPECT_EQ(::kill(pid, 0), 0);
  ::kill(pid, SIGKILL);
}

// Although the opener runs in the background, a failure to start it must still come back to the
// caller as an error.
TEST(LinksTest, AnOpenerThatCannotStartGivesTheSystemsText) {
  auto r = core::links::open_with("/nonexistent/opener", "https://example.com");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("No such file"), std::string::npos) << r.error();
}

}  // namespace
