// The command handler: the table, name matching, argument errors, where commands run, and one
// answer per call.

#include <gtest/gtest.h>

#include "app/core/app_core/core.hpp"
#include "app/shell/commands.hpp"
#include "app/shell/startup.hpp"
#include "app/shell/updates.hpp"
#include "app/tests/shell_support.hpp"
#include "testing/fake_shell.hpp"
#include "testing/support.hpp"

namespace {

using tovelo_common::json::Value;
using tovelo_testing::FakeShell;
using Runs = shell::commands::Runs;

// Runs a real command handler inside a fake shell, with a recording client and a core opened on a
// database in a temporary directory. A test calls a command by name, then compares the JSON
// answer, the thread that gave it and the operations the client recorded.
class CommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tasks_ = shell::make_thread_pool_runner(2, 2);
    use_runner(*tasks_);
    shell_.state().put_client(client_);
    auto opened = core::Core::open(dir_.path() / "tovelo.sqlite");
    ASSERT_TRUE(opened);
    shell_.state().put_core(std::shared_ptr<core::Core>(std::move(*opened)));
  }
  // Makes a new handler on the given runner and builds the shell again with it. SetUp uses the
  // thread pool; a test may call this later to put another runner in its place.
  void use_runner(shell::TaskRunner& r) {
    handler_ = std::make_unique<shell::commands::Handler>(shell_, r);
    shell::Hooks hooks;
    // Captures the fixture and looks up handler_ at each call, so commands go to the handler in
    // place at that moment and not to one that was replaced.
    hooks.commands = [this](shell::CommandCall& c) { return (*handler_)(c); };
    (void)shell_.build(shell::AppContext{}, std::move(hooks));
  }
  // Blocks until the answer arrives, so a test sees the finished result even when the command ran
  // on a pool thread. The default argument is an empty JSON object, not null.
  FakeShell::Answer call(const std::string& name, Value args = Value::object()) {
    auto f = shell_.invoke(name, std::move(args));
    return FakeShell::wait(f);
  }

  // Members are destroyed in reverse order: the handler goes before the runner and the shell it
  // was built on, and the directory goes last, after the shell whose state holds the core with its
  // open database. Keep this order when adding members.
  tovelo_testing::TempDir dir_;
  FakeShell shell_;
  std::shared_ptr<shell_test::RecordingClient> client_ = std::make_shared<shell_test::RecordingClient>();
  std::unique_ptr<shell::TaskRunner> tasks_;
  std::unique_ptr<shell::commands::Handler> handler_;
};

TEST(CommandTable, HoldsEveryCommandOnceWithWhereItRuns) {
  // A command that belongs in neither this list nor the next is expected to run on the main
  // thread, so a new task or blocking command must be named here.
  const std::vector<std::string> task = {"auth_request_code", "auth_verify_code", "auth_sign_out",
                                         "auth_delete_account", "auth_providers", "auth_oauth_start",
                                         "auth_oauth_continue", "identities_list", "identity_add",
                                         "identity_remove", "update_check", "update_install"};
  const std::vector<std::string> blocking = {"capture_window", "scan_run"};
  std::set<std::string> names;
  for (const auto& c : shell::commands::table()) {
    // The insertion reports false for a name already present, which is how a duplicate row is
    // caught.
    EXPECT_TRUE(names.insert(std::string(c.name)).second) << c.name;
    const bool is_task = std::ranges::find(task, c.name) != task.end();
    const bool is_blocking = std::ranges::find(blocking, c.name) != blocking.end();
    EXPECT_EQ(c.runs, is_blocking ? Runs::blocking : is_task ? Runs::task : Runs::main) << c.name;
  }
  // Changes with each command added or removed. With the 12 task and 2 blocking names above, 48
  // are left for the main thread.
  EXPECT_EQ(names.size(), 62u);
  for (const char* n : {"connect", "snapshot", "start_problem", "control_decline", "quick_resize", "open_url",
                        "helper_open_settings", "activity_list"}) {
    EXPECT_TRUE(names.contains(n)) << n;
  }
}

TEST_F(CommandsTest, NamesMatchExactlyOrAreNotFound) {
  // Covers a change of case, a space at either end, a prefix of a real name, a longer name and the
  // empty name.
  for (const std::string name : {"Snapshot", "snapshot ", " snapshot", "snap", "snapshots", ""}) {
    auto a = call(name);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.json, shell::commands_not_found(name)) << name;
  }
  EXPECT_TRUE(client_->ops().empty());
  // The exact name succeeds, so the failures above come from the names and not from the setup.
  EXPECT_TRUE(call("snapshot").ok);
}

// One bad call and the exact error text it must give.
struct ArgCase {
  const char* command;
  const char* args;  // JSON, or "bytes" for a raw payload
  const char* error;
};

TEST_F(CommandsTest, EveryArgumentErrorTextAndTheCommandDoesNotRun) {
  // An absent key and a wrong type have different texts: an array payload has no keys, so it
  // counts as missing id, while a null id is an invalid type. Numbers are quoted in the message,
  // as in integer `5`, but strings are not. For a nested value the message names the top-level
  // argument, so an attachment without a kind is reported under `attachments`.
  const ArgCase cases[] = {
      {"decide_call", R"({"callId":"c1","alwaysAllow":false})",
       "invalid args `approved` for command `decide_call`: command decide_call missing required key approved"},
      {"decide_call", R"({"callId":"c1","approved":"yes","alwaysAllow":false})",
       "invalid args `approved` for command `decide_call`: invalid type: string, expected a boolean"},
      {"conversation_open", R"([1,2])",
       "invalid args `id` for command `conversation_open`: command conversation_open missing required key id"},
      {"conversation_open", R"({"id":null})",
       "invalid args `id` for command `conversation_open`: invalid type: null, expected a string"},
      {"conversation_open", "bytes",
       "invalid args `id` for command `conversation_open`: command conversation_open expected a value for key id but "
       "the IPC call used a bytes payload"},
      {"start_problem", R"({"text":"hi","source":"menu"})",
       "invalid args `source` for command `start_problem`: unknown variant `menu`, expected one of `bar`, `chip`, "
       "`scan`, `quick_bar`"},
      {"start_problem", R"({"text":"hi","attachments":[{"mime":"image/png"}]})",
       "invalid args `attachments` for command `start_problem`: missing field `kind`"},
      {"start_problem", R"({"text":"hi","attachments":[{"kind":"photo"}]})",
       "invalid args `attachments` for command `start_problem`: unknown variant `photo`, expected `screenshot` or "
       "`error_text`"},
      {"start_problem", R"({"text":"hi","attachments":{"kind":"screenshot"}})",
       "invalid args `attachments` for command `start_problem`: invalid type: map, expected a sequence of "
       "attachments"},
      {"answer_call", R"({"callId":"c1","result":[1]})",
       "invalid args `result` for command `answer_call`: invalid type: sequence, expected a JSON object"},
      {"end_problem", R"({"reason":"bored"})",
       "invalid args `reason` for command `end_problem`: unknown variant `bored`, expected one of `user_closed`, "
       "`new_problem`, `app_quit`"},
      {"user_event", R"({"event":"undo","callId":5})",
       "invalid args `callId` for command `user_event`: invalid type: integer `5`, expected a string"},
      {"undo_change", R"({"undoId":7.5})",
       "invalid args `undoId` for command `undo_change`: invalid type: floating point `7.5`, expected i64"},
      {"quick_resize", R"({"height":"tall"})",
       "invalid args `height` for command `quick_resize`: invalid type: string, expected f64"},
      {"permissions_set", R"({"group":"printer","mode":"sometimes"})",
       "invalid args `mode` for command `permissions_set`: unknown variant `sometimes`, expected one of `auto`, "
       "`ask`, `never`"},
  };
  for (const ArgCase& c : cases) {
    // The word "bytes" selects a raw two-byte payload in place of JSON, to reach the error for
    // calls that carry no keys at all.
    std::future<FakeShell::Answer> f = std::string_view(c.args) == "bytes"
                                           ? shell_.invoke(c.command, shell::CommandCall::Bytes{"\x01\x02"})
                                           : shell_.invoke(c.command, Value::parse(c.args));
    auto a = FakeShell::wait(f);
    EXPECT_FALSE(a.ok) << c.command << " " << c.args;
    // An error is answered as a JSON string, so the expected text is encoded the same way before
    // comparing.
    EXPECT_EQ(a.json, shell::commands::json_text(c.error)) << c.command << " " << c.args;
  }
  // Checked once after the loop: not one of the cases may have reached the client.
  EXPECT_TRUE(client_->ops().empty());
}

TEST_F(CommandsTest, MissingStatesNameTheirField) {
  // Has neither a client nor a core in its state, unlike the fixture's shell.
  FakeShell bare;
  auto runner = shell::make_thread_pool_runner(1, 1);
  shell::commands::Handler h(bare, *runner);
  shell::Hooks hooks;
  // The hook refers to the local handler, so calls must be finished before it goes out of scope;
  // each one below is waited for.
  hooks.commands = [&h](shell::CommandCall& c) { return h(c); };
  (void)bare.build(shell::AppContext{}, std::move(hooks));
  // Covers both missing fields, and for the core both a main-thread command and auth_verify_code,
  // which runs as a task.
  for (auto [command, field] : {std::pair{"snapshot", "client"}, {"auth_state", "core"}, {"auth_verify_code", "core"}}) {
    auto f = bare.invoke(command);
    auto a = FakeShell::wait(f);
    EXPECT_EQ(a.json, shell::commands::json_text("state not managed for field `" + std::string(field) +
                                                 "` on command `" + command +
                                                 "`. Put it into the shell's state container before the command "
                                                 "is used."));
  }
}

TEST_F(CommandsTest, ConversationCommandsReachTheClientOnTheMainThread) {
  struct Case {
    const char* command;
    const char* args;
    const char* op;
    const char* answer;
  };
  // Each row gives the operation the client must record and the JSON the caller must get. A dash
  // in the operation marks an absent value: a source that is null and one that is left out both
  // record as "source=-". Unknown keys, such as "extra" in an attachment or "unrelated" in
  // stop_turn, are ignored. Commands without a result answer null, and an id comes back as a
  // quoted JSON string. Listing conversations passes a limit of 200 that the caller did not give.
  const Case cases[] = {
      {"connect", "{}", "connect", "null"},
      {"disconnect", "{}", "disconnect", "null"},
      {"conversations_list", "{}", "conversations 200", "[]"},
      {"conversation_open", R"({"id":"c9"})", "open c9", "null"},
      {"conversation_delete", R"({"id":"c9"})", "delete c9", "null"},
      {"start_problem", R"({"text":"Wi-Fi"})", "start Wi-Fi source=- attachments=0", R"("p_1")"},
      {"start_problem", R"({"text":"Wi-Fi","source":null,"attachments":null})", "start Wi-Fi source=- attachments=0",
       R"("p_1")"},
      {"start_problem",
       R"({"text":"t","source":"quick_bar","attachments":[{"kind":"screenshot","mime":"image/png","data_base64":"AA==","extra":1},{"kind":"error_text","text":"E","mime":null}]})",
       "start t source=quick_bar attachments=2 [screenshot image/png AA== -] [error_text - - E]", R"("p_1")"},
      {"send_message", R"({"text":"more"})", "send more attachments=0", "null"},
      {"decide_call", R"({"callId":"c1","approved":true,"alwaysAllow":false})", "decide c1 yes once", "null"},
      {"answer_call", R"({"callId":"c2","result":{"picked":"b"}})", R"(answer c2 {"picked":"b"})", "null"},
      {"end_problem", R"({"reason":"user_closed"})", "end user_closed", "null"},
      {"stop_turn", R"({"unrelated":1})", "stop_turn", "null"},
      {"user_event", R"({"event":"steps_done"})", "user_event steps_done -", "null"},
      {"user_event", R"({"event":"undo","callId":"c3"})", "user_event undo c3", "null"},
      {"start_rescue", "{}", "rescue", R"("local_1")"},
      {"control_decline", "{}", "decline_control", "null"},
  };
  for (const Case& c : cases) {
    auto a = call(c.command, Value::parse(c.args));
    EXPECT_TRUE(a.ok) << c.command << " " << a.json;
    EXPECT_EQ(a.json, c.answer) << c.command;
    // The test's own thread plays the main thread, so the answer must come from it.
    EXPECT_EQ(a.thread, std::this_thread::get_id()) << c.command;
    // The last element is read next, which is undefined on an empty list. Operations pile up over
    // the loop, so the last one belongs to this case.
    ASSERT_FALSE(client_->ops().empty());
    EXPECT_EQ(client_->ops().back().what, c.op);
    EXPECT_EQ(client_->ops().back().thread, std::this_thread::get_id());
  }
}

TEST_F(CommandsTest, ClientFailuresAreTheAnswer) {
  // Makes the client's store-backed calls fail with this text.
  client_->store_result = std::unexpected(std::string("database error: disk I/O error"));
  for (auto [command, args] :
       {std::pair{"conversations_list", "{}"}, {"conversation_open", R"({"id":"x"})"},
        {"conversation_delete", R"({"id":"x"})"}, {"start_problem", R"({"text":"x"})"},
        {"send_message", R"({"text":"x"})"}, {"start_rescue", "{}"}}) {
    auto a = call(command, Value::parse(args));
    EXPECT_FALSE(a.ok);
    // The client's message is passed on unchanged, only quoted as JSON, with no command name
    // added. This differs from a thrown exception, whose text is wrapped.
    EXPECT_EQ(a.json, R"("database error: disk I/O error")") << command;
  }
}

TEST_F(CommandsTest, TaskCommandsAnswerOffTheMainThreadAndArgumentErrorsToo) {
  // The update check asks a closed port on this computer, so it fails at once without the network.
  shell::updates::UpdaterConfig closed;
  closed.endpoint = "http://127.0.0.1:9/{{target}}/{{arch}}/{{current_version}}";
  // Must be in the state before the call, since the update check takes its endpoint from there.
  shell_.state().put(std::make_shared<shell::updates::UpdaterConfig>(closed));
  {
    auto a = call("update_check");
    EXPECT_FALSE(a.ok);
    // Finding the host in the error shows that the request went to the endpoint set above.
    EXPECT_NE(a.json.find("127.0.0.1"), std::string::npos) << a.json;
    EXPECT_NE(a.thread, std::this_thread::get_id());
  }
  // The required email is left out on purpose. A task command must report this from a worker
  // thread too, so its callers see one behaviour for good and bad arguments.
  auto a = call("auth_request_code", Value::object());
  EXPECT_EQ(a.json, shell::commands::json_text("invalid args `email` for command `auth_request_code`: command "
                                               "auth_request_code missing required key email"));
  EXPECT_NE(a.thread, std::this_thread::get_id());
}

TEST_F(CommandsTest, AThrowingCommandIsAnsweredOnce) {
  // The recording client runs this hook ahead of an operation, so the exception rises through the
  // command into the handler, which must turn it into an error answer.
  client_->before = [] { throw std::runtime_error("boom"); };
  auto a = call("snapshot");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.json, R"("command snapshot failed: boom")");
  // The future would have thrown on a second answer; the next call works as before.
  client_->before = nullptr;
  // The hook was cleared first; success now shows that the exception left the handler usable.
  EXPECT_TRUE(call("snapshot").ok);
}

TEST_F(CommandsTest, ATaskThatNeverRunsStillAnswersOnce) {
  // Takes tasks without running them. The command's own code then never gets to answer, and the
  // handler has to do so when the task is dropped.
  shell_test::DroppingRunner dropping;
  use_runner(dropping);
  // Has to be a task command, since a main-thread command would not go through the runner.
  auto a = call("update_check");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.json, R"("command update_check ended without an answer")");
}

}  // namespace
