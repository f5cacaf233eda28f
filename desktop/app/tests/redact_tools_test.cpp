/*
 * Writes small shell scripts into a temporary folder and starts them through the object from
 * system_tools(), so the child processes, their environment and the file reads are real ones. Both
 * tests then compare the returned text, or nullopt for a failure, with what the script printed.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "app/core/redact/facts.hpp"
#include "testing/support.hpp"

namespace {

using namespace std::chrono_literals;

// The finders' real tool runs: a time limit, standard error left out, failures as nothing.
class RedactToolsTest : public ::testing::Test {
 protected:
  tovelo_testing::TempDir dir;
  std::string script(const std::string& name, const std::string& body) {
    const auto path = dir / name;
    tovelo_testing::write_file(path, "#!/bin/sh\n" + body);
    // The path is started directly through its #!/bin/sh line, which needs the execute bit.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path.string();
  }
};

TEST_F(RedactToolsTest, CommandText) {
  auto& tools = core::redact::system_tools();
  // The printf emits the lone byte 0xFF, which is not valid UTF-8 and comes back as U+FFFD (EF BF
  // BD).
  EXPECT_EQ(tools.command_text(script("ok", "echo out; echo err >&2; printf '\\377'\n"), {}, 5s),
            "out\n\xEF\xBF\xBD");
  // No shell expands the arguments: "a b" stays one and "$HOME" stays literal.
  EXPECT_EQ(tools.command_text(script("args", "printf '%s|' \"$@\"\n"), {"a b", "$HOME"}, 5s), "a b|$HOME|");
  EXPECT_EQ(tools.command_text(script("fails", "echo out; exit 3\n"), {}, 5s), std::nullopt);
  EXPECT_EQ(tools.command_text(script("blank", "echo '   '\n"), {}, 5s), "   \n");
  EXPECT_EQ(tools.command_text((dir / "missing").string(), {}, 5s), std::nullopt);
  // A tool that hangs is killed at its limit and counts as failed.
  EXPECT_EQ(tools.command_text(script("hangs", "echo early; exec sleep 30\n"), {}, 200ms), std::nullopt);
}

TEST_F(RedactToolsTest, ProbeAndEnvironment) {
  auto& tools = core::redact::system_tools();
  EXPECT_EQ(tools.probe_with(script("env", "printf '%s %s %s' \"$LANG\" \"$SOFTWARE\" \"$CUPS_SERVER\"\n"), {},
                             {{"CUPS_SERVER", "/x"}}, 5s),
            "C 1 /x");
  // Blank output counts as nothing here, while command_text above returns it unchanged.
  EXPECT_EQ(tools.probe_with(script("blank2", "echo '  '\n"), {}, {}, 5s), std::nullopt);
  EXPECT_TRUE(tools.env("PATH").has_value());
  EXPECT_EQ(tools.env("TOVELO_SURELY_UNSET_VARIABLE"), std::nullopt);
  tovelo_testing::write_file(dir / "f", "bytes");
  EXPECT_EQ(tools.read_file((dir / "f").string()), "bytes");
  EXPECT_EQ(tools.read_file((dir / "nothing").string()), std::nullopt);
}

}  // namespace
