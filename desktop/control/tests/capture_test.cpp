// The window capture for attachments with the interactive tool's command line, on fake tools.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/core/capture/capture.hpp"
#include "common/encoding/base64.hpp"
#include "control/x11/x11.hpp"
#include "testing/support.hpp"

namespace {

using core::capture::capture_window;
using tovelo_testing::TempDir;

std::string tool(const TempDir& dir, std::string_view body) {
  const auto path = dir / "capture-tool";
  tovelo_testing::write_file(path, "#!/bin/sh\n" + std::string(body) + "\n");
  chmod(path.c_str(), 0755);
  return path.string();
}

std::size_t files_in(const std::filesystem::path& folder) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder)) ++n;
  return n;
}

TEST(ControlCaptureTest, OutcomesOfTheTool) {
  struct Case {
    const char* body;
    std::optional<std::string> bytes;  // none: nothing captured
  };
  const std::vector<Case> cases{
      // The arguments as the tool gets them, then the picture at the last one.
      {"[ \"$1 $2 $3 $4\" = \"-i -W -x -o\" ] || exit 3; printf 'PNGDATA' > \"$5\"", std::string("PNGDATA")},
      {"exit 1", std::nullopt},                            // the user cancelled
      {": > \"$5\"", std::nullopt},                        // status 0, empty file
      {"printf 'x' > \"$5\"; exit 2", std::nullopt},       // wrote, but failed
  };
  for (const auto& c : cases) {
    TempDir dir;
    const auto folder = dir / "data" / "captures";  // made by the first capture
    auto r = capture_window(folder, tool(dir, c.body));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(files_in(folder), 0u) << c.body;
    if (!c.bytes) {
      EXPECT_FALSE(*r) << c.body;
      continue;
    }
    ASSERT_TRUE(*r) << c.body;
    EXPECT_EQ((*r)->bytes, c.bytes->size());
    auto decoded = tovelo_common::encoding::base64_decode((*r)->data_base64);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(std::string(decoded->begin(), decoded->end()), *c.bytes);
    EXPECT_EQ((*r)->to_json(), R"({"mime":"image/png","bytes":7,"data_base64":"UE5HREFUQQ=="})");
  }
}

TEST(ControlCaptureTest, MissingToolAndUnusableFolder) {
  TempDir dir;
  auto missing = capture_window(dir / "captures", (dir / "no-such-tool").string());
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("could not run " + (dir / "no-such-tool").string() + ": ")) << missing.error();
  tovelo_testing::write_file(dir / "file", "x");
  EXPECT_FALSE(capture_window(dir / "file" / "captures", "/bin/true"));
}

TEST(ControlWatchTest, OwnPressesAreMatchedOnce) {
  namespace w = tovelo_control::x11::watch;
  w::note_own_press(true, 1);
  w::note_own_press(false, 36);
  EXPECT_FALSE(w::take_own_press(true, 3));   // another button
  EXPECT_FALSE(w::take_own_press(false, 1));  // a key with a button's number
  EXPECT_TRUE(w::take_own_press(true, 1));
  EXPECT_FALSE(w::take_own_press(true, 1));  // used up: a second press is the user's
  EXPECT_TRUE(w::take_own_press(false, 36));
}

}  // namespace
