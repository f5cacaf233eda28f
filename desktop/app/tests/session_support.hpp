/*
 * Turns a text script into calls on the session state and turns the effects that come back into
 * JSON a test can compare. `run_case` builds one `Driver` per case, so each case starts with its
 * own temporary core, its own id counter and its own clock. Each step goes through `Driver::run`,
 * which fills in the current ids, picks the matching `ClientState` method and returns its effects.
 * `effects_json` then writes these out and `contains` checks them against the expectation. Steps
 * depend on each other: the state, the stored settings and the ids all carry over from one step to
 * the next.
 */
#pragma once
// The session state machine over a real core (temporary database, fixture facts, a signed fixture
// catalog), driven by a small script of inputs, with effects written as compact JSON and compared
// by containment: every member the expected JSON names must be there with that value, arrays
// element by element with the same length.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/app_core/core.hpp"
#include "app/core/session/outgoing.hpp"
#include "app/core/session/state.hpp"
#include "app/core/settings/settings.hpp"
#include "common/json/reader.hpp"
#include "common/json/writer.hpp"
#include "core_support.hpp"
#include "storage_support.hpp"
#include "testing/catalog_fixtures.hpp"
#include "testing/fake_control.hpp"
#include "testing/support.hpp"

namespace session_test {

namespace json = tovelo_common::json;
namespace protocol = tovelo_common::generated::protocol;
using core::session::ClientState;
using core::session::Effect;
using core::session::Effects;

// The operation's own members are laid flat beside the ids, so an expectation can name `op` and
// `text` at the same level as `run`. `page` and `input` are written only when they hold a value,
// which lets a script demand their absence with null.
inline json::Value step_json(const core::control::Step& s) {
  json::Value v{{"problem_id", s.problem_id}, {"request_id", s.request_id}, {"run", s.run}};
  std::visit(
      [&](const auto& op) {
        using T = std::decay_t<decltype(op)>;
        if constexpr (std::is_same_v<T, core::control::Begin>) {
          v["op"] = "begin";
          if (op.page) v["page"] = *op.page;
          v["text"] = op.text;
        } else if constexpr (std::is_same_v<T, core::control::Screenshot>) {
          v["op"] = "screenshot";
        } else if constexpr (std::is_same_v<T, core::control::Action>) {
          v["op"] = "action";
          v["name"] = op.name;
          if (op.input) v["input"] = *op.input;
        } else {
          // Catches whatever is not one of the three types above, so a new kind of operation would
          // be written as "end" until it gets its own branch.
          v["op"] = "end";
        }
      },
      s.op);
  return v;
}

// Each effect becomes an object with one member whose key names the kind, so an expectation such
// as `[{"stop_control": 1}]` fixes the kind and the value together. Screen events and outgoing
// messages are parsed back from their own serialized text, so the comparison sees what that
// serialization produces and not the C++ fields.
inline json::Value effect_json(const Effect& e) {
  return std::visit(
      [](const auto& x) -> json::Value {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, Effect::Screen>) {
          return {{"screen", json::Value::parse(x.event.to_json())}};
        } else if constexpr (std::is_same_v<T, Effect::Send>) {
          return {{"send", json::Value::parse(x.message.serialize())}};
        } else if constexpr (std::is_same_v<T, Effect::RunCall>) {
          return {{"run",
                   {{"problem_id", x.run.problem_id},
                    {"call_id", x.run.call_id},
                    {"function", x.run.function},
                    {"params", x.run.params}}}};
        } else if constexpr (std::is_same_v<T, Effect::Control>) {
          return {{"control", step_json(x.step)}};
        } else if constexpr (std::is_same_v<T, Effect::StopControl>) {
          return {{"stop_control", x.run}};
        } else if constexpr (std::is_same_v<T, Effect::CheckCatalog>) {
          return {{"check_catalog", x.version}};
        } else if constexpr (std::is_same_v<T, Effect::RefreshToken>) {
          return {{"refresh_token", true}};
        } else {
          // The fallback branch: an effect type not tested above would also appear as
          // "stop_connecting", so new types need a branch before this one.
          return {{"stop_connecting", true}};
        }
      },
      e.value);
}

// Keeps the order of the effects. Since `contains` compares arrays by position and length, an
// expected list must name the effects in order, and an extra or lacking effect fails the step.
inline json::Value effects_json(const Effects& effects) {
  json::Value a = json::Value::array();
  for (const auto& e : effects) a.push_back(effect_json(e));
  return a;
}

// Whether `actual` holds everything `expected` names; `path` says where the first difference is.
inline bool contains(const json::Value& actual, const json::Value& expected, std::string& path) {
  // Members that only `actual` has are ignored, so an expected `{}` matches any object but nothing
  // that is not an object.
  if (expected.is_object()) {
    if (!actual.is_object()) return false;
    for (auto it = expected.begin(); it != expected.end(); ++it) {
      auto found = actual.find(it.key());
      if (it.value().is_null()) {
        // null in the expectation: the member must be absent.
        if (found != actual.end()) {
          path += "/" + it.key() + " (should be absent)";
          return false;
        }
        // Absence is what was asked for here, so the search must not go on to the "(missing)"
        // branch below.
        continue;
      }
      if (found == actual.end()) {
        path += "/" + it.key() + " (missing)";
        return false;
      }
      // The longer path is built in a copy and handed back only on failure, so members that match
      // leave no trace in the message. For example, a wrong `op` in the first effect gives
      // "/0/control/op".
      std::string sub = path + "/" + it.key();
      if (!contains(*found, it.value(), sub)) {
        path = sub;
        return false;
      }
    }
    return true;
  }
  if (expected.is_array()) {
    if (!actual.is_array() || actual.size() != expected.size()) {
      // Something that is not an array is reported with length 0, so "array length 0" can also
      // mean that the value has another type.
      path += " (array length " + std::to_string(actual.is_array() ? actual.size() : 0) + ", expected " +
              std::to_string(expected.size()) + ")";
      return false;
    }
    for (std::size_t i = 0; i < expected.size(); ++i) {
      std::string sub = path + "/" + std::to_string(i);
      if (!contains(actual[i], expected[i], sub)) {
        path = sub;
        return false;
      }
    }
    return true;
  }
  // Strings, numbers and booleans must be equal. A null that stands as an array element also ends
  // up here and must meet a null; only as an object member does it mean absence.
  return actual == expected;
}

// The search goes on behind the inserted text, so a replacement that itself contains `from` is not
// replaced again. `from` must not be empty, because an empty string matches at every position and
// the loop would not end.
inline std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The fixture catalog: one function of each shape the session decides on.
inline tovelo_testing::FixtureCatalog session_catalog() {
  tovelo_testing::FixtureCatalog c;
  c.version = "2026.1";
  // Only `risk`, `title` and the group are set on top of what `fixture_function` gives. The title
  // is made from the id, which is why the goldens show "net.fix title". Without a group the member
  // is left out altogether.
  auto fn = [&](std::string_view id, std::string_view kind, std::string_view risk, std::optional<std::string> group) {
    auto f = tovelo_testing::fixture_function(id, kind);
    f["risk"] = risk;
    f["title"] = std::string(id) + " title";
    if (group) f["permission_group"] = *group;
    return f;
  };
  c.functions.push_back(fn("net.check", "check", "none", "network"));
  c.functions.push_back(fn("net.fix", "action", "low", "network"));
  c.functions.push_back(fn("net.big", "action", "high", "network"));
  c.functions.push_back(fn("misc.fix", "action", "low", std::nullopt));
  c.functions.push_back(fn("odd.fix", "action", "low", "garden"));
  c.functions.push_back(fn("ui.steps", "ui", "none", std::nullopt));
  c.functions.push_back(fn("system.disk_repair", "action", "medium", "system"));
  c.functions.push_back(fn("system.disk_verify", "check", "none", "system"));
  // Built apart from the others because the `undo` member has to be there before the function is
  // copied into the catalog.
  auto undoable = fn("print.fix", "action", "low", "printer");
  undoable["undo"] = {{"strategy", "inverse"}, {"note", "Puts the queue back."}};
  c.functions.push_back(undoable);
  return c;
}

// A real core over a temporary folder, with facts and the fixture catalog.
class CoreFixture {
 public:
  // The catalog is signed with a key made for this one fixture, and the same key's public set is
  // passed to `load_catalog`, so both calls must use the same `key`. Any failure throws, which
  // ends the test before a step runs against a half-built core.
  CoreFixture() {
    auto key = tovelo_testing::throwaway_key();
    tovelo_testing::write_signed_catalog(tmp_ / "builtin", session_catalog(), key);
    core::Core::Options o;
    o.clock = clock;
    auto c = core::Core::open(tmp_ / "data" / "tovelo.sqlite", std::move(o));
    if (!c) throw std::runtime_error(c.error().text());
    core = std::move(*c);
    core_test::FixtureFacts facts;
    core_test::FixtureDevice device;
    core->detect_facts(facts, device);
    core->load_catalog(tovelo_common::catalog_loader::CatalogSource::single(tmp_ / "builtin"), std::nullopt,
                       key.key_set());
    // The result of `load_catalog` is not read, so the presence of a catalog is what shows that
    // loading worked.
    if (!core->catalog()) throw std::runtime_error("the fixture catalog did not load");
  }
  std::filesystem::path path(std::string_view name) const { return tmp_ / name; }

  // Shared by the core and by the `Driver`'s state, so both read the same time. The start value
  // shows up unchanged as `started_at` in the snapshot golden.
  std::shared_ptr<storage_test::FakeClock> clock = std::make_shared<storage_test::FakeClock>(1'766'000'000'000);
  std::unique_ptr<core::Core> core;

 private:
  tovelo_testing::TempDir tmp_;
};

// Runs one scripted input against the state and gives its effects.
//   {…}                     a service frame ("$P" is the current problem id)
//   start:TEXT              start_problem from the bar
//   type:TEXT               send_user_message
//   continue:TEXT           continue_conversation
//   local:TITLE             start_local_problem
//   sent                    the connection wrote the pending start
//   conn:WORD               set_connection (offline, online, signed_out, connecting)
//   decide:ID:yes|no|always decide_call
//   answer:ID:JSON          answer_call
//   outcome:ID:JSON[:UNDO]  on_outcome with the outcome's JSON (tag "status")
//   event:KIND[:ID]         user_event
//   stop                    stop_turn
//   end:REASON              end_problem
//   done:JSON               on_control_done: {"run","request_id","ms", and "text"|"kind"+"error"?|"screen"+"accessibility"}
//   decline                 close_control(declined)
//   perm:GROUP:MODE         stores a permission setting
//   forget                  forget_conversation
class Driver {
 public:
  explicit Driver(bool can_control = true) : state(can_control, fixture.clock) {}

  // Empty when there is no problem, so "$P" then simply vanishes from a script line.
  std::string problem_id() const { return state.problem() ? state.problem()->id : std::string(); }

  // Ids are read at the moment of the call. `run` expands its input before the state changes,
  // while `run_case` expands the expectation afterwards, so "$P" in the expectation of a "start:"
  // step already means the new problem.
  std::string expand(std::string text) const {
    text = replace_all(std::move(text), "$P", problem_id());
    return replace_all(std::move(text), "$C", state.conversation() ? state.conversation()->id : std::string());
  }

  // Ids come from a counter, which keeps the goldens stable: the first start gets a problem id
  // ending in 1 and a conversation id ending in 2, and the next draw begins at 3.
  core::session::FreshIds fresh() {
    auto ids = core::session::FreshIds::draw(ids_);
    if (!ids) throw std::runtime_error(ids.error());
    return *ids;
  }

  // Inputs that carry free text are matched by prefix before the line is split, so colons in what
  // the user types survive. Frames are tested first of all, by their opening brace. An input that
  // fits nothing throws, so a misspelt command can't pass as a step without effects.
  Effects run(const std::string& raw) {
    const std::string input = expand(raw);
    const core::Core& c = *fixture.core;
    auto rest = [&](std::string_view head) { return input.substr(head.size()); };
    if (input.starts_with("{")) {
      auto m = protocol::ServerMessage::deserialize(input);
      if (!m) throw std::runtime_error("bad frame in the script: " + m.error().message());
      return state.on_server_message(*m, c);
    }
    if (input.starts_with("start:"))
      return state.start_problem(fresh(), rest("start:"), {}, protocol::StartSource::bar,
                                 core::session::device_summary(c, "0.4.4"), c)
          .effects;
    if (input.starts_with("type:")) return state.send_user_message(rest("type:"), {}, c);
    if (input.starts_with("continue:"))
      return state.continue_conversation(fresh(), rest("continue:"), {}, core::session::device_summary(c, "0.4.4"), c);
    if (input.starts_with("local:")) return state.start_local_problem(fresh(), rest("local:")).effects;
    if (input == "sent") {
      state.mark_start_sent(problem_id());
      return {};
    }
    if (input.starts_with("conn:")) {
      const std::string w = rest("conn:");
      if (w == "online") return state.set_connection(core::session::ConnectionState::Online{});
      if (w == "signed_out") return state.set_connection(core::session::ConnectionState::SignedOut{});
      if (w == "connecting") return state.set_connection(core::session::ConnectionState::Connecting{});
      // Any word other than the three above counts as offline, a misspelt one included.
      return state.set_connection(core::session::ConnectionState::Offline{});
    }
    // There is at least one part even for an empty input, so `parts[0]` can be read without a
    // check.
    auto parts = split(input);
    // Everything but "no" allows the call, and "always" also sets the last flag: "yes" gives true
    // and false, "always" gives true and true, "no" gives false and false.
    if (parts[0] == "decide") return state.decide_call(parts[1], parts[2] != "no", parts[2] == "always", c);
    if (parts[0] == "answer") return state.answer_call(parts[1], json::Value::parse(parts[2]));
    if (parts[0] == "outcome") {
      std::optional<std::int64_t> undo;
      // The undo id follows the JSON: `outcome:c1:{"status":"ok"}:4` splits into four parts and
      // gives 4, while without the last part `undo` stays empty.
      if (parts.size() > 3) undo = std::stoll(parts[3]);
      return state.on_outcome(parts[1], outcome(json::Value::parse(parts[2])), undo);
    }
    if (parts[0] == "event") {
      auto kind = protocol::UserEventKind::variant_from_str(parts[1]);
      std::optional<std::string> id;
      if (parts.size() > 2) id = parts[2];
      return state.user_event(*kind, id);
    }
    if (input == "stop") return state.stop_turn();
    if (parts[0] == "end") return state.end_problem(*protocol::EndReason::variant_from_str(parts[1]));
    if (input.starts_with("done:")) return state.on_control_done(done(json::Value::parse(rest("done:"))));
    if (input == "decline") return state.close_control(core::session::ControlClose::declined);
    if (parts[0] == "perm") {
      // Writes straight to the core's database and never touches the state, so the step has no
      // effects. It must come before the call whose handling it is meant to change.
      auto saved = core::settings::Settings(c.db()).set_permission(*core::settings::PermissionGroup::parse(parts[1]),
                                                                   *core::settings::PermissionMode::parse(parts[2]));
      if (!saved) throw std::runtime_error(saved.error().text());
      return {};
    }
    if (input == "forget") {
      state.forget_conversation();
      return {};
    }
    throw std::runtime_error("unknown script input: " + input);
  }

  static tovelo_common::runtime::FunctionOutcome outcome(const json::Value& v) {
    using O = tovelo_common::runtime::FunctionOutcome;
    const std::string status = v.at("status");
    if (status == "ok")
      return O{O::Ok{v.value("result", json::Value::object()), v.value("duration_ms", std::uint64_t{0})}};
    if (status == "error") return O::error(v.at("code"), v.at("message"));
    if (status == "denied") return O{O::Denied{}};
    // Any status other than the three above becomes a timeout, so a misspelt one does too.
    return O{O::Timeout{}};
  }

  // The members present choose the result: `text` wins over `kind`, and with neither the object
  // must hold both permission flags. Missing numbers and ids get defaults (run 1, request "r1", 5
  // ms), so a script names only what differs. The problem id is always the current one.
  core::control::Done done(const json::Value& v) const {
    core::control::Done d;
    d.run = v.value("run", std::uint64_t{1});
    d.problem_id = problem_id();
    d.request_id = v.value("request_id", std::string("r1"));
    d.duration_ms = v.value("ms", std::uint64_t{5});
    if (v.contains("text")) {
      d.result = core::control::Success{v.at("text").get<std::string>()};
    } else if (v.contains("kind")) {
      std::optional<std::string> text;
      if (v.contains("error")) text = v.at("error").get<std::string>();
      d.result = core::control::Failure{*protocol::ControlReplyKind::variant_from_str(v.at("kind").get<std::string>()),
                                        text};
    } else {
      d.result = core::control::PermissionReport{v.at("screen"), v.at("accessibility")};
    }
    return d;
  }

  // Must stay declared before `state`, whose initializer reads `fixture.clock`.
  CoreFixture fixture;
  ClientState state;

 private:
  static std::vector<std::string> split(const std::string& s) {
    // Colons inside a JSON argument stay: the split stops at the first "{".
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
      if (start < s.size() && s[start] == '{') {
        // Takes the last closing brace of the whole line, so nested objects stay in one piece.
        // What follows "}:" becomes one final part.
        auto close = s.rfind('}');
        out.push_back(s.substr(start, close - start + 1));
        if (close + 1 < s.size() && s[close + 1] == ':') out.push_back(s.substr(close + 2));
        return out;
      }
      auto colon = s.find(':', start);
      // With no colon left, `colon` is `npos` and the count runs past the end, so `substr` returns
      // the rest of the string.
      out.push_back(s.substr(start, colon - start));
      if (colon == std::string::npos) return out;
      start = colon + 1;
    }
  }

  tovelo_testing::CountingIds ids_;
};

// One scripted step and what its effects must contain ("*" checks nothing).
struct Step {
  std::string input;
  // "[]" is stricter than "*": it demands that the step has no effects at all.
  std::string expected;
};

struct Case {
  std::string name;
  std::vector<Step> steps;
};

// The hello answer of a service that takes Stop and knows conversations.
inline const std::string hello_ok =
    R"({"type":"hello_ok","protocol":1,"server_version":"s1","user":{"email":"ada@example.com"},"catalog_version":"2026.1","features":["stop_turn","conversation"]})";
// Online, a problem started, its start written and confirmed.
inline std::vector<Step> confirmed_problem(std::string text = "my printer is broken") {
  // The start frame uses seq 1, so tests that carry on from here number their frames from 2. "$P"
  // stays in the text and is filled in only when the step runs, after the start has created the
  // problem.
  return {{hello_ok, "*"},
          {"start:" + text, "*"},
          {"sent", "[]"},
          {R"({"type":"problem_started","problem_id":"$P","seq":1})", "*"}};
}

// A mismatch is recorded with EXPECT, so the later steps still run and report; a script error
// throws and ends the test. Both traces are attached to each failure, which shows the case, the
// step number and the input.
inline void run_case(const Case& c, bool can_control = true) {
  SCOPED_TRACE(c.name);
  Driver d(can_control);
  for (std::size_t i = 0; i < c.steps.size(); ++i) {
    const auto& step = c.steps[i];
    SCOPED_TRACE("step " + std::to_string(i) + ": " + step.input);
    // Runs before the "*" check, because an unchecked step still has to move the state forward.
    Effects effects = d.run(step.input);
    if (step.expected == "*") continue;
    json::Value actual = effects_json(effects);
    json::Value expected = json::Value::parse(d.expand(step.expected));
    std::string path;
    EXPECT_TRUE(contains(actual, expected, path)) << "differs at " << path << "\nactual:   " << actual.dump()
                                                  << "\nexpected: " << expected.dump();
  }
}

}  // namespace session_test
