// Opening addresses: the https check and the system opener started in the background.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/core/links/links.hpp"
#include "testing/support.hpp"

namespace {

using namespace std::chrono_literals;

TEST(LinksTest, OnlyHttpsAddressesWithAHostAreSafe) {
  struct Case {
    const char* address;
    bool safe;
  };
  for (const auto& c : std::vector<Case>{{"https://example.com", true},
                                          {"HTTPS://example.com/a?b#c", true},
                                          {"https://127.0.0.1:8443/", true},
                                          {"http://example.com", false},
                                          {"file:///etc/passwd", false},
                                          {"https:///path", false},
                                          {"https:example.com", false},
                                          {"javascript:alert(1)", false},
                                          {"-https://example.com", false},
                                          {"", false}}) {
    EXPECT_EQ(core::links::safe_url(c.address), c.safe) << c.address;
  }
}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string wait_for_file(const std::filesystem::path& p, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    std::string text = read_file(p);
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
    std::ofstream s(script);
    s << "#!/bin/sh\n"
      << "sleep 30 &\n"
      << "o=$(readlink /proc/$$/fd/1); e=$(readlink /proc/$$/fd/2)\n"
      << "{ echo \"$#|$1\"; readlink /proc/self/fd/0; echo \"$o $e\"; echo \"$!\"; echo end; } > '"
      << out.string() << "'\n"
      << "sleep 1\n";
  }
  ::chmod(script.c_str(), 0755);
  const auto start = std::chrono::steady_clock::now();
  auto r = core::links::open_with(script.string(), "https://example.com/a b;$(x)");
  ASSERT_TRUE(r) << r.error();
  // The opener still sleeps; the caller is back at once.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 900ms);

  const std::string seen = wait_for_file(out, 10s);
  std::istringstream lines(seen);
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
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(::kill(pid, 0), 0);
  ::kill(pid, SIGKILL);
}

TEST(LinksTest, AnOpenerThatCannotStartGivesTheSystemsText) {
  auto r = core::links::open_with("/nonexistent/opener", "https://example.com");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("No such file"), std::string::npos) << r.error();
}

}  // namespace
