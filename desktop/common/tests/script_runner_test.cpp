/*
 * Writes small zsh scripts into a temporary directory, runs them for real through run_script and
 * compares the outcome: a JSON object, an error code with its message, or a time-out. The fixture
 * pairs each script file with the SHA-256 of its bytes, because the runner refuses a file that
 * does not match its digest. Side effects are observed through marker, pid and environment files
 * that the scripts leave in the same directory. The process checks read /proc, so they need Linux.
 * The last two tests cover the elapsed-time and UTF-8 helpers without running a script.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "common/catalog_loader/catalog_loader.hpp"
#include "common/crypto/crypto.hpp"
#include "common/json/writer.hpp"
#include "common/runtime/outcome.hpp"
#include "common/runtime/script_runner.hpp"
#include "common/text/utf8.hpp"
#include "testing/catalog_fixtures.hpp"
#include "testing/support.hpp"

namespace rt = tovelo_common::runtime;
namespace cl = tovelo_common::catalog_loader;
using nlohmann::json;
using Outcome = rt::FunctionOutcome;
using tovelo_testing::TempDir;
using namespace std::chrono_literals;

namespace {

// The result of an Ok outcome (the duration left aside).
std::optional<json> result(const Outcome& o) {
  // Errors and time-outs become an empty optional, so comparing with an expected object fails
  // cleanly instead of throwing.
  auto* k = std::get_if<Outcome::Ok>(&o.value);
  if (!k) return std::nullopt;
  return k->result;
}

class ScriptRunnerTest : public ::testing::Test {
 protected:
  TempDir tmp;
  // Numbers the script files, so one test can run several without overwriting an earlier one.
  int counter = 0;

  // The digest is taken from the same text that is written, so the reference matches its file
  // until a test changes the file.
  cl::LoadedCatalog::ScriptRef script(std::string_view body) {
    auto path = tmp / ("s" + std::to_string(counter++) + ".zsh");
    tovelo_testing::write_file(path, body);
    return {path, tovelo_common::crypto::sha256_hex(body)};
  }

  // An absent undo means an ordinary call. The default limit of 30 s is generous, so a time-out is
  // expected only where a test passes its own shorter limit.
  Outcome run(std::string_view body, const json& params = json::object(),
              const std::optional<json>& undo = std::nullopt, std::chrono::nanoseconds limit = 30s) {
    return rt::run_script(script(body), params, undo, limit, std::chrono::steady_clock::now());
  }

  // The variables a script sees, less the few that zsh itself exports.
  std::map<std::string, std::string> seen_env(const json& params, const std::optional<json>& undo) {
    // The listing goes to a file because standard output has to carry nothing but the JSON result.
    // env -0 ends each entry with a NUL, so values containing newlines stay whole.
    auto out = tmp / "env.txt";
    auto o = run("/usr/bin/env -0 > '" + out.string() + "'; print '{}'", params, undo);
    EXPECT_EQ(result(o), json::object()) << describe(o);
    std::map<std::string, std::string> env;
    std::string all = tovelo_testing::read_file(out);
    std::stringstream ss(all);
    for (std::string entry; std::getline(ss, entry, '\0');) {
      // Splits at the first equals sign, since a value may contain more of them: A=b=c gives the
      // name A and the value b=c.
      auto eq = entry.find('=');
      std::string name = entry.substr(0, eq);
      if (name == "PWD" || name == "OLDPWD" || name == "SHLVL" || name == "_") continue;
      env[name] = entry.substr(eq + 1);
    }
    return env;
  }

  // Turns an outcome into readable text for failure messages.
  static std::string describe(const Outcome& o) {
    if (auto* e = std::get_if<Outcome::Error>(&o.value)) return e->code + ": " + e->message;
    if (auto* k = std::get_if<Outcome::Ok>(&o.value)) return "ok " + k->result.dump();
    return std::holds_alternative<Outcome::Timeout>(o.value) ? "timeout" : "denied";
  }
};

// Polls up to 500 times at 10 ms, about 5 s in all, because a killed process takes a moment to go
// away. A missing or unreadable stat entry counts as dead, and so does a zombie, which has ended
// but has not yet been reaped by its parent.
bool dead(pid_t pid) {
  for (int i = 0; i < 500; ++i) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!stat || !std::getline(stat, line)) return true;
    // The command name stands in parentheses and may itself contain one, so the search starts from
    // the end. In "12 (sleep) Z 1" the last parenthesis is at index 9 and the state letter two
    // places on, at 11.
    auto close = line.rfind(')');
    if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z') return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

}  // namespace

TEST_F(ScriptRunnerTest, ObjectOnStandardOutputIsTheResult) {
  // The start is set 1.5 s in the past, so even an instant script must report at least 1500 ms. A
  // duration measured from the launch of the process would fall short.
  auto start = std::chrono::steady_clock::now() - 1500ms;
  auto o = rt::run_script(script("print '  {\"ok\": true}  '; print"), json::object(), std::nullopt, 30s, start);
  auto* k = std::get_if<Outcome::Ok>(&o.value);
  ASSERT_TRUE(k) << describe(o);
  EXPECT_EQ(k->result, json({{"ok", true}}));
  EXPECT_GE(k->duration_ms, 1500u);  // counted from the caller's start
  EXPECT_LT(k->duration_ms, 60000u);
}

TEST_F(ScriptRunnerTest, WhatIsNotAnObjectIsABadResult) {
  const Outcome bad = Outcome::error("bad_result", "The script did not return a JSON object.");
  // These scripts all exit with status 0, so the fault lies in the output alone: an array, nothing
  // at all, text after the object, a string, a number, a cut-off object and two objects in a row.
  for (const char* body : {"print '[1,2]'", "true", "print '{\"a\":1} more'", "print '\"text\"'", "print 5",
                           "print '{\"a\":'", "print '{\"a\":1}{}'"}) {
    EXPECT_EQ(run(body), bad) << body;
  }
}

TEST_F(ScriptRunnerTest, AResultTooDeepToStoreIsABadResult) {
  const Outcome bad = Outcome::error("bad_result", "The script did not return a JSON object.");
  // {"a": [[...]]}: one object and levels - 1 arrays.
  auto nested = [](int levels) {
    return "{\"a\":" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
  };
  // The depths straddle the limit, and kMaxResultDepth decides which result is expected for each.
  for (int levels : {127, 128, 129}) {
    auto o = run("print -r -- '" + nested(levels) + "'");
    if (levels <= rt::kMaxResultDepth) {
      auto* k = std::get_if<Outcome::Ok>(&o.value);
      ASSERT_TRUE(k) << describe(o);
      // Comparing the serialized text shows that no level was lost on the way.
      EXPECT_EQ(tovelo_common::json::to_compact(k->result), nested(levels));
    } else {
      EXPECT_EQ(o, bad) << levels;
    }
  }
}

TEST_F(ScriptRunnerTest, FailureCodesAndMessages) {
  std::string long_line(400, 'x');
  // The message is the first line of standard error that is not blank, cut to 300 characters: two
  // blank lines are skipped and 400 letters become 300. A carriage return at the line's end is
  // dropped, but indentation stays. A string under "error" on standard output replaces the general
  // code, while the number 5 does not. With nothing on standard error the exit status is named,
  // and death by a signal counts as -1.
  struct Case {
    std::string body;
    Outcome want;
  } cases[] = {
      {"print '' >&2; print '   ' >&2; print '" + long_line + "' >&2; exit 3",
       Outcome::error("script_failed", std::string(300, 'x'))},
      {"print -n '  \\r\\n  indented\\r\\nnext' >&2; exit 3", Outcome::error("script_failed", "  indented")},
      {"print '{\"error\":\"printer_offline\"}'; print 'the printer is off' >&2; exit 2",
       Outcome::error("printer_offline", "the printer is off")},
      {"print '{\"error\":5}'; exit 2", Outcome::error("script_failed", "The script exited with status 2.")},
      {"exit 1", Outcome::error("script_failed", "The script exited with status 1.")},
      {"kill -9 $$", Outcome::error("script_failed", "The script exited with status -1.")},
      // Characters, not bytes: 300 of them, each two bytes long.
      {"repeat 301 print -n 'é' >&2; exit 4", Outcome::error("script_failed", [] {
         std::string s;
         for (int i = 0; i < 300; ++i) s += "é";
         return s;
       }())},
      // Invalid bytes become U+FFFD.
      {"print -n '\\xff oops' >&2; exit 4", Outcome::error("script_failed", "\xEF\xBF\xBD oops")},
  };
  // The second run happens only after a mismatch, because the streamed text is not evaluated when
  // the comparison holds.
  for (const auto& c : cases) EXPECT_EQ(run(c.body), c.want) << c.body << " -> " << describe(run(c.body));
}

TEST_F(ScriptRunnerTest, EnvironmentCarriesTheCall) {
  // HOME is changed for this test only.
  const char* own = std::getenv("HOME");
  // Restores HOME from a destructor, so it also happens when a fatal assertion leaves the test
  // early. The old value is copied into a string first, because setenv may invalidate the pointer
  // that getenv returned.
  struct RestoreHome {
    std::optional<std::string> value;
    ~RestoreHome() { value ? ::setenv("HOME", value->c_str(), 1) : ::unsetenv("HOME"); }
  } restore{own ? std::optional<std::string>(own) : std::nullopt};
  ::setenv("HOME", "/home/runner-test", 1);
  // Strings reach the script unquoted, other values as compact JSON. "Mixed" and "mixed" both map
  // to TVL_PARAM_MIXED; the JSON object is sorted by byte, capitals first, so "mixed" is written
  // later and its value stays. The full JSON variable still carries both.
  json params = {{"queue_name", "Office Printer"}, {"n", 5}, {"z", nullptr}, {"list", {1, 2}},
                 {"quote", "a \"b\" $c"}, {"Mixed", "first"}, {"mixed", "last"}, {"flag", true}};
  auto env = seen_env(params, std::nullopt);
  std::map<std::string, std::string> want = {
      {"PATH", "/usr/bin:/bin:/usr/sbin:/sbin"},
      {"LANG", "C"},
      {"HOME", "/home/runner-test"},
      {"TVL_PARAMS_JSON", R"({"Mixed":"first","flag":true,"list":[1,2],"mixed":"last","n":5,)"
                          R"("queue_name":"Office Printer","quote":"a \"b\" $c","z":null})"},
      {"TVL_PARAM_QUEUE_NAME", "Office Printer"},
      {"TVL_PARAM_N", "5"},
      {"TVL_PARAM_Z", "null"},
      {"TVL_PARAM_LIST", "[1,2]"},
      {"TVL_PARAM_QUOTE", "a \"b\" $c"},
      {"TVL_PARAM_MIXED", "last"},  // the key that sorts last wins
      {"TVL_PARAM_FLAG", "true"},
  };
  // Comparing the whole map also proves that no other variable of the test process leaks into the
  // script.
  EXPECT_EQ(env, want);

  // Without a HOME of ours the script gets none at all, although zsh would fill in the user's own.
  ::unsetenv("HOME");
  // Looks at the prepared environment directly, where HOME has to be absent and not merely empty.
  for (const auto& [name, value] : rt::script_environment(json::object(), std::nullopt)) EXPECT_NE(name, "HOME");
  // Passing undo data adds the flag and the data variable, and empty parameters leave no
  // TVL_PARAM_ entries.
  env = seen_env(json::object(), json{{"params", json::object()}, {"result", {{"folder", "/tmp/x"}}}});
  want = {{"PATH", "/usr/bin:/bin:/usr/sbin:/sbin"},
          {"LANG", "C"},
          {"TVL_PARAMS_JSON", "{}"},
          {"TVL_UNDO", "1"},
          {"TVL_UNDO_DATA", R"({"params":{},"result":{"folder":"/tmp/x"}})"}};
  EXPECT_EQ(env, want);

  // Only ASCII letters change case; other bytes of a key stay as they are.
  env = seen_env(json{{"día-1", "x"}}, std::nullopt);
  // From día-1 the letters d and a are raised, while the two bytes of í, the hyphen and the digit
  // are left alone.
  EXPECT_EQ(env.count("TVL_PARAM_DíA-1"), 1u);
  EXPECT_EQ(env.count("TVL_UNDO"), 0u);
  // The shell's own view agrees: no HOME or LOGNAME parameter either.
  auto o = run("print -r -- \"{\\\"home\\\":\\\"${+HOME}\\\",\\\"logname\\\":\\\"${+LOGNAME}\\\",\\\"zero\\\":\\\"$0\\\"}\"");
  // In zsh ${+NAME} gives 1 for a set parameter and 0 for an unset one. The value of $0 shows that
  // the shell reads its script from an open descriptor and not from the file's path.
  auto* k = std::get_if<Outcome::Ok>(&o.value);
  ASSERT_TRUE(k) << describe(o);
  EXPECT_EQ(k->result, (json{{"home", "0"}, {"logname", "0"}, {"zero", "/dev/fd/3"}}));
}

TEST_F(ScriptRunnerTest, AmbiguousParameterNamesCannotStart) {
  // An equals sign in a key would move the split between name and value, and a NUL would end the C
  // string early. The explicit length 3 keeps the embedded NUL in the test strings.
  for (const json& params : {json{{"a=b", "1"}}, json{{std::string("a\0b", 3), "1"}}, json{{"a", std::string("x\0y", 3)}}}) {
    auto o = run("touch '" + (tmp / "ran").string() + "'; print '{}'", params);
    auto* e = std::get_if<Outcome::Error>(&o.value);
    ASSERT_TRUE(e) << describe(o);
    EXPECT_EQ(e->code, "spawn_failed");
    EXPECT_TRUE(e->message.starts_with("could not start the script: ")) << e->message;
  }
  // The script would have created this file first, so its absence shows that none of the calls got
  // as far as running.
  EXPECT_FALSE(std::filesystem::exists(tmp / "ran"));
}

TEST_F(ScriptRunnerTest, ClipAtByteLimitByCharacters) {
  // {"a":"…"} has 8 bytes around the text.
  EXPECT_EQ(rt::clip(json{{"a", std::string(8184, 'x')}}), json({{"a", std::string(8184, 'x')}}));
  // With 8,184 letters the object is exactly 8,192 bytes and is left whole; one more letter goes
  // over. The preview then holds 4,096 characters of the JSON text: 6 for the opening {"a":" and
  // 4,090 letters.
  auto clipped = rt::clip(json{{"a", std::string(8185, 'x')}});
  EXPECT_EQ(clipped, json({{"preview", "{\"a\":\"" + std::string(4090, 'x')}, {"truncated", true}}));
  EXPECT_EQ(tovelo_common::json::to_compact(clipped).substr(0, 11), "{\"preview\":");

  std::string wide;
  for (int i = 0; i < 4093; ++i) wide += "é";  // 8,186 bytes + 8 = 8,194
  clipped = rt::clip(json{{"a", wide}});
  std::string preview = clipped.at("preview").get<std::string>();
  // The limit that triggers clipping counts bytes, but the preview counts characters: 6 plus 4,090
  // two-byte letters is 4,096 characters in 8,186 bytes.
  EXPECT_EQ(preview, "{\"a\":\"" + wide.substr(0, 4090 * 2));
  // A character cut in half would be replaced by U+FFFD here and the two strings would differ.
  EXPECT_EQ(tovelo_common::text::lossy_utf8(preview), preview);  // never cut inside a character

  // Through a real run as well.
  auto o = run("print -n '{\"a\":\"'; repeat 9000 print -n y; print '\"}'");
  auto* k = std::get_if<Outcome::Ok>(&o.value);
  ASSERT_TRUE(k) << describe(o);
  EXPECT_EQ(k->result.at("truncated"), true);
  // Each y is one byte, so here 4,096 characters are also 4,096 bytes.
  EXPECT_EQ(k->result.at("preview").get<std::string>().size(), 4096u);
}

TEST_F(ScriptRunnerTest, OutputCapsDoNotStallTheScript) {
  // 40,000 bytes of one object: cut at 32,768, so no object.
  EXPECT_EQ(run("print -n '{\"a\":\"'; repeat 39992 print -n y; print -n '\"}'"),
            Outcome::error("bad_result", "The script did not return a JSON object."));
  // Far more than a pipe holds on standard error while standard output is still open, then on
  // standard output: the script runs to its end and gives its own result.
  auto o = run("head -c 300000 /dev/zero | tr '\\0' e >&2; head -c 30000 /dev/zero | tr '\\0' ' '; "
               "print '{\"done\":1}'; head -c 300000 /dev/zero | tr '\\0' e >&2");
  // The runner has to go on draining both pipes after it stops keeping bytes, or the script would
  // block on a full pipe until the time limit. The 30,000 spaces and the short object stay below
  // the 32,768 bytes kept, so the result survives.
  EXPECT_EQ(result(o), json({{"done", 1}})) << describe(o);
  // Here 300,000 spaces come first, so the object falls beyond the bytes that are kept and is
  // lost, although the script itself succeeds.
  o = run("head -c 300000 /dev/zero | tr '\\0' ' '; print '{\"done\":1}'");
  EXPECT_EQ(o, Outcome::error("bad_result", "The script did not return a JSON object.")) << describe(o);
}

TEST_F(ScriptRunnerTest, TimeoutKillsTheGroupSoonAfterTheLimit) {
  auto pid_file = tmp / "bg.pid";
  auto begin = std::chrono::steady_clock::now();
  // The background sleep writes its pid to a file, so the test can later see whether the whole
  // process group was killed or just the shell.
  auto o = run("sleep 30 & print $! > '" + pid_file.string() + "'; sleep 30", json::object(), std::nullopt, 400ms);
  // The clock was read before the script was written, so this figure includes the setup as well as
  // the kill.
  auto late = std::chrono::steady_clock::now() - begin - 400ms;
  EXPECT_EQ(o, Outcome{Outcome::Timeout{}}) << describe(o);
  EXPECT_GE(late, 0ms);
  // Bounded for a loaded machine; the benchmark program measures the real lateness.
  EXPECT_LT(late, 2s) << std::chrono::duration_cast<std::chrono::milliseconds>(late).count();
  pid_t bg = std::atoi(tovelo_testing::read_file(pid_file).c_str());
  ASSERT_GT(bg, 0);
  EXPECT_TRUE(dead(bg));
}

TEST_F(ScriptRunnerTest, BackgroundChildEndsWithTheScript) {
  auto pid_file = tmp / "bg.pid";
  auto begin = std::chrono::steady_clock::now();
  // The background sleep inherits the output pipes, so waiting for them to close would take 30 s.
  // The 60 s limit rules out a time-out as the reason for an early end, and the 20 s bound below
  // shows that the runner did not wait for the child.
  auto o = run("sleep 30 & print $! > '" + pid_file.string() + "'; print '{\"ok\":1}'", json::object(), std::nullopt, 60s);
  EXPECT_EQ(result(o), json({{"ok", 1}})) << describe(o);
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 20s);
  pid_t bg = std::atoi(tovelo_testing::read_file(pid_file).c_str());
  ASSERT_GT(bg, 0);
  EXPECT_TRUE(dead(bg));
}

TEST_F(ScriptRunnerTest, RunsOnlyTheBytesTheCatalogSigned) {
  auto key = tovelo_testing::throwaway_key();
  auto dir = tmp / "catalog";
  const std::string original = "print '{\"ran\":\"original\"}'\n";
  tovelo_testing::FixtureCatalog c;
  // The same text goes into the function entry and into the script file, so the catalog loads and
  // the reference describes these exact bytes.
  c.functions.push_back(tovelo_testing::fixture_script_function("demo.run", "demo.sh", original));
  c.scripts["demo.sh"] = original;
  tovelo_testing::write_signed_catalog(dir, c, key);
  auto loaded = cl::load_catalog(cl::CatalogSource::single(dir), tovelo_common::catalog::Platform::Macos, key.key_set());
  ASSERT_TRUE(loaded) << loaded.error().text();
  auto ref = loaded->script("demo.run", tovelo_common::catalog::Platform::Macos);
  ASSERT_TRUE(ref);
  // Holds the function and not a time, so each now() below gives its run a fresh start.
  auto now = std::chrono::steady_clock::now;
  EXPECT_EQ(result(rt::run_script(*ref, json::object(), std::nullopt, 30s, now())), json({{"ran", "original"}}));

  // Swapped after loading: refused, and the new bytes never run.
  auto marker = tmp / "swapped-ran";
  // The reference still carries the digest of the first text, so the new content no longer matches
  // it.
  tovelo_testing::write_file(dir / "demo.sh", "touch '" + marker.string() + "'; print '{\"ran\":\"swapped\"}'\n");
  auto o = rt::run_script(*ref, json::object(), std::nullopt, 30s, now());
  auto* e = std::get_if<Outcome::Error>(&o.value);
  ASSERT_TRUE(e) << describe(o);
  EXPECT_EQ(e->code, "spawn_failed");
  EXPECT_FALSE(std::filesystem::exists(marker));

  // Rewritten while it runs: the shell keeps reading the checked bytes.
  auto go = tmp / "go";
  // The two marker files keep the threads in step: started says that the shell is running, and go
  // lets it leave its loop once the file has been rewritten.
  auto started = tmp / "started";
  // The comment is longer than the shell's read buffer, so a shell reading the file itself
  // would read the last line only after the rewrite.
  std::string waiting = "touch '" + started.string() + "'\nwhile [[ ! -e '" + go.string() +
                        "' ]]; do sleep 0.01; done\n#" + std::string(100000, 'p') +
                        "\nprint '{\"ran\":\"original\"}'\n";
  auto path = dir / "demo.sh";
  tovelo_testing::write_file(path, waiting);
  // Built by hand with the digest of the new text, since the catalog's own reference would be
  // refused for this content.
  cl::LoadedCatalog::ScriptRef live{path, tovelo_common::crypto::sha256_hex(waiting)};
  std::optional<Outcome> during;
  // The thread alone writes during, and the test reads it only after the join.
  std::thread t([&] { during = rt::run_script(live, json::object(), std::nullopt, 30s, now()); });
  while (!std::filesystem::exists(started)) std::this_thread::sleep_for(5ms);
  {
    // Same file, rewritten in place, as an attacker with write access could.
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    // Opening for both reading and writing keeps the existing file instead of truncating it. The
    // two words have eight letters each, so the size and all the offsets stay the same and only
    // the printed word differs.
    std::string evil = waiting;
    evil.replace(evil.find("original"), 8, "replaced");
    f.write(evil.data(), static_cast<std::streamsize>(evil.size()));
  }
  // The inner scope has closed the stream by now, so the rewritten bytes are in the file before
  // the shell moves on.
  tovelo_testing::write_file(go, "");
  t.join();
  ASSERT_TRUE(during);
  EXPECT_EQ(result(*during), json({{"ran", "original"}})) << describe(*during);
}

TEST_F(ScriptRunnerTest, ScriptsThatAreNoRegularFileCannotStart) {
  ASSERT_EQ(::mkfifo((tmp / "fifo.zsh").c_str(), 0600), 0);
  // A link to an endless device: the runner has to judge what the link leads to, since reading it
  // would never finish. Opening the FIFO in the ordinary way would likewise block until a writer
  // came.
  std::filesystem::create_symlink("/dev/zero", tmp / "zero.zsh");
  // One byte over the limit, 262,145 in all, the smallest size that has to be refused.
  tovelo_testing::write_file(tmp / "big.zsh", std::string(cl::max_script_bytes + 1, '#'));
  struct Case {
    const char* file;
    std::string message;
  } cases[] = {
      {"none.zsh", "could not start the script: No such file or directory"},
      {"fifo.zsh", "could not start the script: not a regular file"},
      {"zero.zsh", "could not start the script: not a regular file"},
      {"big.zsh", "could not start the script: larger than 262144 bytes"},
  };
  const auto t0 = std::chrono::steady_clock::now();
  for (const auto& c : cases) {
    cl::LoadedCatalog::ScriptRef ref{tmp / c.file, tovelo_common::crypto::sha256_hex("")};
    auto o = rt::run_script(ref, json::object(), std::nullopt, 30s, std::chrono::steady_clock::now());
    auto* e = std::get_if<Outcome::Error>(&o.value);
    ASSERT_TRUE(e) << c.file << ": " << describe(o);
    EXPECT_EQ(e->code, "spawn_failed") << c.file;
    EXPECT_EQ(e->message, c.message) << c.file;
  }
  // Neither the FIFO nor the device held the run: it never waited for its 30 s limit.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
}

TEST_F(ScriptRunnerTest, TheTimeLimitCoversReadingTheScript) {
  // A limit already spent when the script would be read ends as a time-out, before anything runs.
  auto marker = tmp / "ran";
  auto o = run("touch '" + marker.string() + "'; print '{}'", json::object(), std::nullopt, 0s);
  EXPECT_TRUE(std::holds_alternative<Outcome::Timeout>(o.value)) << describe(o);
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(RuntimeOutcomeTest, Elapsed) {
  auto now = std::chrono::steady_clock::now();
  // A start that lies in the future gives 0; as an unsigned number the negative difference would
  // wrap to a huge duration.
  EXPECT_EQ(rt::elapsed(now + 10s), 0u);
  EXPECT_GE(rt::elapsed(now - 2500ms), 2500u);
  EXPECT_LT(rt::elapsed(now - 2500ms), 100000u);
}

TEST(TextUtf8Test, LossyDecodingAndWhiteSpace) {
  namespace t = tovelo_common::text;
  // Invalid input is replaced by its longest valid beginning: E2 82 could start a character, so it
  // gives one U+FFFD, while in ED A0 80 no two bytes fit together and each gets its own. The split
  // literals stop a hex escape from swallowing the letter that follows it.
  struct Case {
    std::string in, want;
  } cases[] = {
      {"plain", "plain"},
      {"\xC3\xA9", "\xC3\xA9"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xE2\x82", "\xEF\xBF\xBD"},               // cut-off sequence: one replacement
      {"\xE2\x82" "A", "\xEF\xBF\xBD" "A"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate: no valid prefix
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},   // overlong
  };
  for (const auto& c : cases) EXPECT_EQ(t::lossy_utf8(c.in), c.want) << c.in;
  // Trimming knows Unicode white space: U+3000 in front and U+00A0 at the end go, while the space
  // between x and y stays. Text made of nothing but white space becomes empty.
  EXPECT_EQ(t::trim_white_space("\xE3\x80\x80 \t\n x y\xC2\xA0\r\n"), "x y");
  EXPECT_EQ(t::trim_white_space(" \xC2\x85 "), "");
  // Counts characters and not bytes, so two of them take three bytes here. Asking for more than
  // there are returns the whole text.
  EXPECT_EQ(t::first_chars("a\xC3\xA9z", 2), "a\xC3\xA9");
  EXPECT_EQ(t::first_chars("ab", 5), "ab");
}
