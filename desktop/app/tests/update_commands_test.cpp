// The update family's commands through the command handler.

#include <gtest/gtest.h>

#include "app/core/app_core/core.hpp"
#include "app/core/settings/settings.hpp"
#include "app/shell/commands.hpp"
#include "app/shell/startup.hpp"
#include "app/shell/updates.hpp"
#include "app/tests/shell_support.hpp"
#include "common/log/log.hpp"
#include "testing/fake_shell.hpp"
#include "testing/support.hpp"

namespace {

// Each test sends a command by name through the shell's hook into the handler, over a real core
// whose database lies in a temporary folder.
class UpdateCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tasks_ = shell::make_thread_pool_runner(2, 2);
    handler_ = std::make_unique<shell::commands::Handler>(shell_, *tasks_);
    shell::Hooks hooks;
    // The hook looks handler_ up at each call, so handler_ has to be set before the first command
    // is invoked.
    hooks.commands = [this](shell::CommandCall& c) { return (*handler_)(c); };
    (void)shell_.build(shell::AppContext{}, std::move(hooks));
    shell_.data = dir_.path() / "data";
    auto opened = core::Core::open(dir_.path() / "tovelo.sqlite");
    ASSERT_TRUE(opened);
    shell_.state().put_core(std::shared_ptr<core::Core>(std::move(*opened)));
  }
  // Sends an empty argument object and waits for the answer, so calls made one after another do
  // not overlap.
  tovelo_testing::FakeShell::Answer call(const std::string& name) {
    auto f = shell_.invoke(name, tovelo_common::json::Value::object());
    return tovelo_testing::FakeShell::wait(f);
  }

  // Members are destroyed in reverse order: the handler goes before the task runner and the shell
  // it was built on, and the folder goes last.
  tovelo_testing::TempDir dir_;
  tovelo_testing::FakeShell shell_;
  std::unique_ptr<shell::TaskRunner> tasks_;
  std::unique_ptr<shell::commands::Handler> handler_;
};

TEST_F(UpdateCommandsTest, StatusesWithNothingDownloadedAndReadyOnce) {
  auto catalog = call("catalog_status");
  ASSERT_TRUE(catalog.ok) << catalog.json;
  EXPECT_EQ(catalog.json,
            R"({"version":"none","functions":0,"signed_by":"","source":"none","pending":null,"last":null})");
  auto ui = call("ui_status");
  ASSERT_TRUE(ui.ok);
  EXPECT_EQ(ui.json, R"({"active":"built-in","pending":null})");
  // Set up before the first ui_ready, since that call's line is the one to be counted.
  tovelo_common::log::Capture log;
  for (int i = 0; i < 3; ++i) {
    auto ready = call("ui_ready");
    EXPECT_TRUE(ready.ok);
    EXPECT_EQ(ready.json, "null");
  }
  std::size_t lines = 0;
  for (const auto& l : log.lines()) lines += l.text == "the screens reported in";
  EXPECT_EQ(lines, 1u);
}

TEST_F(UpdateCommandsTest, AFailedInstallAnswersItsTextAndStoresTheWish) {
  // The updater of this run comes from the state: here one whose endpoint nobody serves.
  auto config = std::make_shared<shell::updates::UpdaterConfig>();
  config->endpoint = "http://127.0.0.1:1/api/updates/{{target}}/{{arch}}/{{current_version}}";
  // The endpoint is plain http, so loopback must be let through for the request to be tried at
  // all.
  config->http.allow_loopback_http = true;
  shell_.state().put(config);
  auto a = call("update_install");
  EXPECT_FALSE(a.ok);
  // The text is matched only up to the placeholders, because what fills them depends on the
  // machine.
  EXPECT_NE(a.json.find("127.0.0.1:1/api/updates/"), std::string::npos) << a.json;
  // The answer comes from another thread than the one that asked.
  EXPECT_NE(a.thread, std::this_thread::get_id());
  // The wish is stored although the install failed, so it does not hang on the outcome.
  EXPECT_TRUE(core::settings::show_next_start(shell_.state().core()->db()));
}

}  // namespace
