#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "app/functions/probe/probe.hpp"
#include "testing/support.hpp"

namespace probe = functions::probe;
using namespace std::chrono_literals;

namespace {

std::optional<std::string> sh(const std::string& script, const probe::EnvPairs& env = {},
                              std::chrono::nanoseconds limit = 30s) {
  return probe::probe_with("/bin/sh", {"-c", script}, env, limit);
}

void expect_no_child_left() {
  int status = 0;
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

}  // namespace

TEST(ProbeTest, YieldsOutputOnlyForASuccessfulRun) {
  struct Case {
    const char* script;
    std::optional<std::string> want;
  } cases[] = {
      {"printf ' text\\n'", " text\n"},  // untrimmed
      {"echo text; exit 1", std::nullopt},
      {"printf '  \\n\\t\\n'", std::nullopt},
      {"true", std::nullopt},
      {"echo text; kill -9 $$", std::nullopt},
      {"printf 'a\\377b'", "a\xEF\xBF\xBD" "b"},
      {"echo err >&2; echo out", "out\n"},  // standard error is discarded
      {"cat; echo end", "end\n"},           // standard input is the null device
  };
  for (const auto& c : cases) EXPECT_EQ(sh(c.script), c.want) << c.script;
  EXPECT_EQ(probe::probe_with("/nonexistent/tool", {}, {}, 5s), std::nullopt);
  EXPECT_EQ(probe::probe_for("/nonexistent/tool", {}, 5s), "");
  // Arguments reach the tool as they are: no shell in between.
  EXPECT_EQ(probe::probe_with("/bin/echo", {"a;b", "$HOME", "*"}, {}, 5s), "a;b $HOME *\n");
  expect_no_child_left();
}

// Sets a variable of this process for one test and puts the earlier value back afterwards, so no
// other test in the process sees it.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value, 1);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

TEST(ProbeTest, EnvironmentIsInheritedWithLangAndSoftware) {
  const ScopedEnv own("TOVELO_PROBE_TEST", "from-app");
  const ScopedEnv lang("LANG", "de_DE.UTF-8");
  auto out = sh("echo \"$TOVELO_PROBE_TEST $LANG $SOFTWARE\"");
  EXPECT_EQ(out, "from-app C 1\n");
  out = sh("echo \"$LANG $SOFTWARE $CUPS_SERVER\"", {{"LANG", "en_US.UTF-8"}, {"CUPS_SERVER", "/private/var/run/cupsd"}});
  EXPECT_EQ(out, "en_US.UTF-8 1 /private/var/run/cupsd\n");
  EXPECT_EQ(sh("echo $SOFTWARE", {{"SOFTWARE", "0"}}), "0\n");
}

TEST(ProbeTest, TimeLimitKillsTheTool) {
  auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(sh("echo early; sleep 30", {}, 300ms), std::nullopt);
  auto took = std::chrono::steady_clock::now() - begin;
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 5s);  // bounded for a loaded machine, not a speed measure
  expect_no_child_left();

  begin = std::chrono::steady_clock::now();
  EXPECT_EQ(probe::probe_for("/bin/sh", {"-c", "echo early; sleep 30"}, 300ms), "early\n");
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s);
  expect_no_child_left();
  // A tool that ends by itself is not waited for until the limit.
  EXPECT_EQ(probe::probe_for("/bin/sh", {"-c", "printf '  '; exit 3"}, 30s), "  ");
}

// Reading stops at the cap and the pipe is closed: a tool that writes on fails at its next write
// and the probe returns long before the time limit; one that ignores the failure and exits with
// status 0 gives the first bytes up to the cap.
TEST(ProbeTest, ReadingStopsAtTheCap) {
  const std::string x_600k = "head -c 614400 /dev/zero | tr '\\0' x";
  struct Case {
    const char* what;
    std::string script;
    std::optional<std::string> want;
  } cases[] = {
      {"endless writer", "yes x", std::nullopt},
      {"past the cap, then the write failure", x_600k, std::nullopt},
      {"past the cap, failure ignored", "trap '' PIPE; " + x_600k + " 2>/dev/null; exit 0",
       std::string(probe::kProbeCap, 'x')},
      {"exactly the cap", "head -c 524288 /dev/zero | tr '\\0' x", std::string(probe::kProbeCap, 'x')},
  };
  for (const auto& c : cases) {
    const auto begin = std::chrono::steady_clock::now();
    const auto out = sh(c.script, {}, 60s);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 20s) << c.what;  // not the 60 s limit
    EXPECT_EQ(out.has_value(), c.want.has_value()) << c.what;
    if (out && c.want) {
      EXPECT_TRUE(*out == *c.want) << c.what << ": " << out->size() << " bytes";
    }
  }
  const auto begin = std::chrono::steady_clock::now();
  const std::string y = probe::probe_for("/usr/bin/yes", {"y"}, 60s);
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 20s);
  EXPECT_EQ(y.size(), probe::kProbeForCap);
  EXPECT_EQ(y.substr(0, 4), "y\ny\n");
  expect_no_child_left();
}

TEST(ProbeTest, CountsPlistEntries) {
  tovelo_testing::TempDir dir;
  for (const char* name : {"a.plist", "b.PLIST", ".plist", "c.plist.bak", "..plist"}) {
    tovelo_testing::write_file(dir / name, "x");
  }
  std::filesystem::create_directory(dir / "d.plist");
  EXPECT_EQ(probe::count_entries(dir.path()), 3u);  // a.plist, ..plist, d.plist
  EXPECT_EQ(probe::count_entries(dir / "missing"), 0u);
}
