#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>
#include <atomic>

#include "common/process/process.hpp"
#include "testing/support.hpp"

namespace process = tovelo_common::process;
using namespace std::chrono_literals;

namespace {

process::Options sh(std::string script) {
  process::Options o;
  o.program = "/bin/sh";
  o.args = {"-c", std::move(script)};
  o.env = {{"PATH", "/usr/bin:/bin"}};
  o.time_limit = 30s;
  return o;
}

// True once the process is dead: no such id, or a zombie waiting for init to reap it.
bool gone(pid_t pid) {
  for (int i = 0; i < 500; ++i) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!stat || !std::getline(stat, line)) return true;
    auto close = line.rfind(')');
    if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z') return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

void expect_no_child_left() {
  int status = 0;
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

}  // namespace

TEST(ProcessTest, OutputExitCodeAndSignal) {
  auto r = process::run(sh("printf out; printf err >&2; exit 3"));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->end, process::Result::End::Exited);
  EXPECT_EQ(r->exit_code, 3);
  EXPECT_EQ(r->out, "out");
  EXPECT_EQ(r->err, "err");
  EXPECT_FALSE(r->success());

  auto k = process::run(sh("kill -9 $$"));
  ASSERT_TRUE(k);
  EXPECT_EQ(k->end, process::Result::End::Signaled);
  EXPECT_EQ(k->signal, SIGKILL);
  expect_no_child_left();
}

TEST(ProcessTest, EnvironmentClearedOrInherited) {
  process::Options o;
  o.program = "/usr/bin/env";
  o.env = {{"A", "1"}, {"B", "x y"}, {"A", "2"}};
  auto r = process::run(o);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "A=2\nB=x y\n");

  ::setenv("TOVELO_PROCESS_TEST", "inherited", 1);
  ::setenv("TOVELO_PROCESS_TEST2", "kept", 1);
  o.inherit_env = true;
  o.env = {{"TOVELO_PROCESS_TEST", "over"}};
  r = process::run(o);
  ASSERT_TRUE(r);
  EXPECT_NE(r->out.find("TOVELO_PROCESS_TEST=over\n"), std::string::npos);
  EXPECT_NE(r->out.find("TOVELO_PROCESS_TEST2=kept\n"), std::string::npos);
  EXPECT_EQ(r->out.find("=inherited"), std::string::npos);
}

TEST(ProcessTest, RefusesWhatCannotBeStarted) {
  struct Case {
    const char* what;
    process::Options o;
  };
  process::Options missing;
  missing.program = "/nonexistent/tool";
  process::Options eq = sh("true");
  eq.env.push_back({"A=B", "1"});
  process::Options nul_name = sh("true");
  nul_name.env.push_back({std::string("A\0B", 3), "1"});
  process::Options nul_value = sh("true");
  nul_value.env.push_back({"A", std::string("x\0y", 3)});
  process::Options nul_arg = sh(std::string("true\0x", 6));
  process::Options low_fd = sh("true");
  low_fd.pass_fd = process::Options::PassFd{0, 1};
  for (const auto& c : {Case{"missing", missing}, Case{"eq", eq}, Case{"nul name", nul_name},
                        Case{"nul value", nul_value}, Case{"nul arg", nul_arg}, Case{"fd", low_fd}}) {
    auto r = process::run(c.o);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().kind, process::Error::Kind::Spawn) << c.what;
    EXPECT_FALSE(r.error().message.empty()) << c.what;
  }
  auto r = process::run(missing);
  EXPECT_EQ(r.error().error_number, ENOENT);
  expect_no_child_left();
}

TEST(ProcessTest, CapsDiscardTheRestWithoutStalling) {
  // Both streams far past a pipe's capacity at once: the child must finish, not time out.
  auto o = sh("head -c 300000 /dev/zero | tr '\\0' a; head -c 300000 /dev/zero | tr '\\0' b >&2; "
              "head -c 300000 /dev/zero | tr '\\0' c");
  o.stdout_cap = 1000;
  o.stderr_cap = 10;
  auto r = process::run(o);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->success());
  EXPECT_EQ(r->out, std::string(1000, 'a'));
  EXPECT_EQ(r->err, std::string(10, 'b'));
  EXPECT_TRUE(r->out_truncated);
  EXPECT_TRUE(r->err_truncated);

  o = sh("printf 12345");
  o.stdout_cap = 5;
  r = process::run(o);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "12345");
  EXPECT_FALSE(r->out_truncated);
}

// Stopping at the cap closes the stream: a child that writes on gets SIGPIPE (or EPIPE when it
// ignores the signal) at once instead of running to its time limit.
TEST(ProcessTest, StopAtCapClosesTheStream) {
  struct Case {
    const char* script;
    process::Result::End end;
    int signal;
  } cases[] = {
      {"exec yes", process::Result::End::Signaled, SIGPIPE},
      {"trap '' PIPE; yes 2>/dev/null; exit 0", process::Result::End::Exited, 0},
      {"exec yes >&2", process::Result::End::Signaled, SIGPIPE},
  };
  for (const auto& c : cases) {
    auto o = sh(c.script);
    o.time_limit = 60s;
    o.stdout_cap = 1000;
    o.stderr_cap = 10;
    o.stop_at_cap = true;
    const auto begin = std::chrono::steady_clock::now();
    auto r = process::run(o);
    ASSERT_TRUE(r) << c.script;
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 20s) << c.script;  // not the 60 s limit
    EXPECT_EQ(r->end, c.end) << c.script;
    EXPECT_EQ(r->signal, c.signal) << c.script;
    const bool to_err = std::string_view(c.script).ends_with(">&2");
    EXPECT_EQ(to_err ? r->err.size() : r->out.size(), to_err ? 10u : 1000u) << c.script;
    EXPECT_TRUE(to_err ? r->err_truncated : r->out_truncated) << c.script;
  }
  // Below the cap nothing changes.
  auto o = sh("printf 12345");
  o.stdout_cap = 5;
  o.stop_at_cap = true;
  auto r = process::run(o);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->success());
  EXPECT_EQ(r->out, "12345");
  expect_no_child_left();
}

TEST(ProcessTest, StandardStreamsNullBytesOrPassedFd) {
  auto o = sh("cat; echo err >&2");
  o.capture_stderr = false;
  auto r = process::run(o);  // stdin is the null device: cat ends at once
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "");
  EXPECT_EQ(r->err, "");

  o.stdin_bytes = std::string("line\0two", 8);
  r = process::run(o);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, std::string("line\0two", 8));

  int mem = ::memfd_create("test", MFD_CLOEXEC);
  ASSERT_GE(mem, 0);
  ASSERT_EQ(::write(mem, "passed", 6), 6);
  o = sh("cat /dev/fd/5; ls /proc/self/fd | sort -n | tr '\\n' ' '");
  o.pass_fd = process::Options::PassFd{mem, 5};
  r = process::run(o);
  ::close(mem);
  ASSERT_TRUE(r);
  // The passed descriptor and the three standard ones (ls's own listing adds one more); no
  // descriptor of this process leaks into the child.
  EXPECT_EQ(r->out.substr(0, 6), "passed");
  EXPECT_EQ(r->out.substr(6).substr(0, 8), "0 1 2 3 ") << r->out;
  EXPECT_NE(r->out.find(" 5 "), std::string::npos) << r->out;
  EXPECT_EQ(r->out.find(" 4 "), std::string::npos) << r->out;
}

TEST(ProcessTest, TimeLimitKillsTheWholeGroup) {
  auto o = sh("sleep 30 & echo $!; sleep 30");
  o.time_limit = 300ms;
  auto begin = std::chrono::steady_clock::now();
  auto r = process::run(o);
  auto took = std::chrono::steady_clock::now() - begin;
  ASSERT_TRUE(r);
  EXPECT_EQ(r->end, process::Result::End::TimedOut);
  EXPECT_GE(took, 300ms);
  // The limit is the property: the group is killed and the run ends right after it.
  EXPECT_LT(took, 350ms) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  pid_t background = std::atoi(r->out.c_str());
  ASSERT_GT(background, 0);
  EXPECT_TRUE(gone(background));
  expect_no_child_left();
}

TEST(ProcessTest, BackgroundChildDoesNotHoldTheRunAfterExit) {
  // The background sleep keeps both pipes open; the exit of the child must end the run and
  // take the group with it.
  auto o = sh("sleep 30 & echo $!; echo done >&2");
  o.time_limit = 60s;
  auto begin = std::chrono::steady_clock::now();
  auto r = process::run(o);
  ASSERT_TRUE(r);
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 20s);
  EXPECT_TRUE(r->success());
  EXPECT_EQ(r->err, "done\n");
  pid_t background = std::atoi(r->out.c_str());
  ASSERT_GT(background, 0);
  EXPECT_TRUE(gone(background));
}

TEST(ProcessTest, AnOpenerLeavesWhatItStartedRunningWithItsOutputOnTheNullDevice) {
  // The background sleep writes its id where the test can read it: standard output is not ours.
  tovelo_testing::TempDir dir;
  const auto pid_file = (dir / "pid").string();
  auto o = sh("sleep 30 & echo $! > '" + pid_file + "'; t=$(readlink /proc/$$/fd/1); echo \"$t\" > '" + pid_file + ".out'");
  o.capture_stdout = false;
  o.capture_stderr = false;
  o.leave_group = true;
  int started = 0;
  o.on_started = [&] { ++started; };
  auto r = process::run(o);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->success());
  EXPECT_EQ(started, 1);
  EXPECT_EQ(r->out, "");
  std::ifstream pid_in(pid_file), out_in(pid_file + ".out");
  pid_t background = 0;
  std::string stdout_target;
  pid_in >> background;
  std::getline(out_in, stdout_target);
  EXPECT_EQ(stdout_target, "/dev/null");
  ASSERT_GT(background, 0);
  EXPECT_EQ(::kill(background, 0), 0);
  ::kill(background, SIGKILL);
  EXPECT_TRUE(gone(background));

  o.program = "/nonexistent/program";
  started = 0;
  EXPECT_FALSE(process::run(o));
  EXPECT_EQ(started, 0);
}

TEST(ProcessTest, EscapedDescendantHoldsThePipesOnlyUntilTheDeadline) {
  // The fifo makes the child wait until the descendant has left its group.
  tovelo_testing::TempDir dir;
  auto fifo = (dir / "fifo").string();
  auto o = sh("mkfifo '" + fifo + "' && { setsid sh -c 'echo $$ > \"$0\"; exec sleep 30' '" + fifo +
              "' & } && read p < '" + fifo + "' && echo $p");
  o.time_limit = 500ms;
  auto begin = std::chrono::steady_clock::now();
  auto r = process::run(o);
  auto took = std::chrono::steady_clock::now() - begin;
  ASSERT_TRUE(r);
  // The child itself ended in time: this is its own result, not a time-out.
  EXPECT_TRUE(r->success());
  // The escaped sleep keeps the pipes for 30 s; the run stops reading them at the deadline.
  EXPECT_GE(took, 500ms);
  EXPECT_LT(took, 2s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  pid_t escaped = std::atoi(r->out.c_str());
  ASSERT_GT(escaped, 0);
  ::kill(escaped, SIGKILL);
}

TEST(ProcessTest, ManyRunsAtOnce) {
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&ok, i] {
      auto r = process::run(sh("echo " + std::to_string(i)));
      if (r && r->out == std::to_string(i) + "\n") ++ok;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 8);
}
