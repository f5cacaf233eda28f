// Whole-file reads: only regular files, never past a cap, never blocking on a special file.

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>

#include "common/fs/files.hpp"
#include "testing/support.hpp"

namespace fs = tovelo_common::fs;
using tovelo_testing::TempDir;
using namespace std::chrono_literals;

namespace {

// Flattens a result into one string for the tables. Success shows only the size, not the content,
// and only the Read kind adds the system's text.
std::string describe(const std::expected<std::string, fs::FileError>& r) {
  if (r) return "ok:" + std::to_string(r->size());
  switch (r.error().kind) {
    case fs::FileError::Kind::Missing: return "missing";
    case fs::FileError::Kind::TimedOut: return "timed out";
    case fs::FileError::Kind::Read: return "read:" + r.error().system_error;
  }
  return "?";
}

// The peak never falls, so the difference between two calls is growth beyond the earlier peak,
// counted in KiB on Linux.
long max_rss_kib() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

}  // namespace

// Read rules with one field changed (designated initializers would leave the rest unnamed).
static fs::ReadRules capped(std::size_t max_bytes) {
  // Starts from the defaults, which follow links and set no deadline, as the rows with empty rules
  // show.
  fs::ReadRules r;
  r.max_bytes = max_bytes;
  return r;
}
static fs::ReadRules no_links() {
  fs::ReadRules r;
  r.follow_links = false;
  return r;
}
static fs::ReadRules until(std::chrono::steady_clock::time_point deadline) {
  fs::ReadRules r;
  r.deadline = deadline;
  return r;
}

TEST(FilesTest, ReadsOnlyRegularFilesUpToTheCap) {
  TempDir tmp;
  tovelo_testing::write_file(tmp / "small", "12345");
  // One byte above the 1024 cap used for it; "small" is read with a cap equal to its size, which
  // shows that the cap itself is still allowed.
  tovelo_testing::write_file(tmp / "big", std::string(1025, 'x'));
  ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", tmp / "zero");
  std::filesystem::create_symlink(tmp / "small", tmp / "link");
  std::filesystem::create_directory(tmp / "dir");

  struct Case {
    const char* name;
    std::string file;
    // The deadline in the last row is taken while the table is built, so it has passed by the time
    // the file is read and wins over a file that is otherwise readable.
    fs::ReadRules rules;
    std::string want;
  } cases[] = {
      {"regular", "small", capped(5), "ok:5"},
      {"one past the cap", "big", capped(1024), "read:larger than 1024 bytes"},
      {"a FIFO does not block", "fifo", {}, "read:not a regular file"},
      {"a link to a device", "zero", {}, "read:not a regular file"},
      {"a link followed", "link", {}, "ok:5"},
      {"a link where none is allowed", "link", no_links(), "read:Too many levels of symbolic links"},
      {"a folder", "dir", {}, "read:Is a directory"},
      {"absent", "none", {}, "missing"},
      {"past its deadline", "small", until(std::chrono::steady_clock::now()), "timed out"},
  };
  // Measured after the files are made, so that their cost is not counted against the reads.
  const long rss_before = max_rss_kib();
  const auto t0 = std::chrono::steady_clock::now();
  for (const auto& c : cases) EXPECT_EQ(describe(fs::read_file(tmp / c.file, c.rules)), c.want) << c.name;
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  // The device link was refused without reading from it: no memory grew on its account.
  EXPECT_LT(max_rss_kib() - rss_before, 64 * 1024);
}

// The owner must be root or the given user, nobody else may have write permission, and that user
// must be able to read the file.
TEST(FilesTest, TrustedReadsRefuseFilesOthersCanChangeOrTheUserCannotRead) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to other users";
  TempDir tmp;
  const uid_t user = 65534;
  struct Case {
    const char* name;
    uid_t owner;
    mode_t mode;
    // In the "root's, private" row the test process could read the file itself, being root; it is
    // refused because the user could not.
    std::string want;
  } cases[] = {
      {"root's, readable by all", 0, 0644, "ok:4"},
      {"the user's own", user, 0600, "ok:4"},
      {"root's, private", 0, 0600, "read:not readable by its user"},
      {"another user's", 4242, 0644, "read:owned by user 4242"},
      {"writable by the group", user, 0664, "read:writable by others"},
      {"writable by all", 0, 0666, "read:writable by others"},
  };
  int i = 0;
  for (const auto& c : cases) {
    const auto p = tmp / ("f" + std::to_string(i++));
    tovelo_testing::write_file(p, "data");
    ASSERT_EQ(::chown(p.c_str(), c.owner, c.owner), 0);
    // Set explicitly because the mode of a newly created file depends on the umask.
    ASSERT_EQ(::chmod(p.c_str(), c.mode), 0);
    EXPECT_EQ(describe(fs::read_file(p, {.follow_links = false, .trusted_for = user, .deadline = std::nullopt})), c.want) << c.name;
  }
}
