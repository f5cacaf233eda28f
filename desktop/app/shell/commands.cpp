/*
 * Takes a page's call from its name to its one answer. The table, built on first use, says for
 * each command which states it needs, how its arguments are typed and where it runs. The handler
 * looks the name up, then runs the command at once or inside a task; either way the states and
 * arguments are read just before the body is called. Bodies find their arguments by position, so a
 * spec's place in the table and the index used in the body must change together. Results and
 * errors both travel as JSON text.
 */
#include "app/shell/commands.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <exception>

#include "common/json/writer.hpp"
#include "common/log/log.hpp"

namespace shell::commands {

namespace json = tovelo_common::json;

std::string json_text(std::string_view s) {
  std::string out;
  json::write_string(out, s);
  return out;
}

std::optional<std::string> Args::optional_text(std::size_t i) const {
  if (const auto* s = std::get_if<std::string>(&values[i])) return *s;
  return std::nullopt;
}

// Gives the position of the word in the spec's list, not the word itself; nothing when the
// argument was absent.
std::optional<std::size_t> Args::word(std::size_t i) const {
  if (const auto* w = std::get_if<Word>(&values[i])) return w->index;
  return std::nullopt;
}

std::vector<protocol::Attachment> Args::attachments(std::size_t i) const {
  if (const auto* a = std::get_if<std::vector<protocol::Attachment>>(&values[i])) return *a;
  return {};
}

namespace {

// A body receives only the index into these lists ("accessibility" is 1, "never" is 2), so
// reordering the words changes what the bodies see.
constexpr std::array<std::string_view, 2> permission_words{"screen", "accessibility"};
constexpr std::array<std::string_view, 8> group_words{"printer", "network", "power",  "cleanup",
                                                      "apps",    "devices", "system", "settings"};
constexpr std::array<std::string_view, 3> mode_words{"auto", "ask", "never"};

// Reads one value of `spec`'s type from its JSON form; the reader's description on mismatch.
std::expected<ArgValue, std::string> read_typed(const ArgSpec& spec, const json::Value& v) {
  // The value is written back to compact JSON so that the streaming reader can check it; a
  // mismatch found anywhere inside ends the read and comes back as the error.
  auto read = json::read(json::to_compact(v), [&](json::Reader& r) -> ArgValue {
    switch (spec.type) {
      case ArgType::text:
        return r.read_string();
      case ArgType::yes_no:
        return r.read_bool();
      case ArgType::whole:
        return r.read_i64();
      case ArgType::number:
        return r.read_f64();
      case ArgType::object:
        // `read_value` alone does not narrow the type, so the kind is checked first.
        if (r.peek() != json::Token::Object) r.invalid_type("a JSON object");
        return r.read_value();
      case ArgType::word:
        return Word{r.read_word(spec.words)};
      case ArgType::attachments: {
        std::vector<protocol::Attachment> list;
        r.begin_array("a sequence of attachments");
        while (r.next_element()) {
          protocol::Attachment a;
          r.begin_object("struct Attachment");
          json::ObjectFields fields(r, {"kind", "mime", "data_base64", "text"});
          while (auto key = r.next_key()) {
            // Keys other than the four named above are skipped together with their value, so a
            // page may send extra ones.
            if (!fields.take(*key)) {
              r.skip_value();
            } else if (*key == "kind") {
              a.kind = protocol::AttachmentKind(
                  static_cast<protocol::AttachmentKind::Value>(r.read_word(protocol::AttachmentKind::words)));
            } else if (*key == "mime") {
              // An explicit null is consumed here and leaves `mime` as it was, the same as leaving
              // the key out.
              if (!r.take_null()) {
                a.mime = protocol::AttachmentMime(
                    static_cast<protocol::AttachmentMime::Value>(r.read_word(protocol::AttachmentMime::words)));
              }
            } else if (*key == "data_base64") {
              json::read_optional(r, a.data_base64, [&] { return r.read_string(); });
            } else {
              json::read_optional(r, a.text, [&] { return r.read_string(); });
            }
          }
          // Checked after the whole object is read, since keys may come in any order; the other
          // three may be missing.
          fields.require({"kind"});
          list.push_back(std::move(a));
        }
        return list;
      }
    }
    // Each type above returns from its own case; this only gives the lambda a value after the
    // switch.
    return std::monostate{};
  });
  if (!read) return std::unexpected(read.error().description);
  return std::move(*read);
}

// The common start of every argument error, to which the caller adds the reason: "invalid args
// `id` for command `conversation_open`: command conversation_open missing required key id".
std::string invalid(std::string_view key, std::string_view command) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: ";
}

std::string missing_state(std::string_view field, std::string_view command) {
  return "state not managed for field `" + std::string(field) + "` on command `" + std::string(command) +
         "`. Put it into the shell's state container before the command is used.";
}

Answer null_answer() { return std::string("null"); }

// Adapts a body that needs nothing but its arguments to the common signature by dropping the
// shell.
Body client_call(std::function<Answer(const Args&)> f) {
  return [f = std::move(f)](const Args& a, Shell&) { return f(a); };
}

// Turns a word's index into the protocol enum, which relies on the enum's values following the
// order of its `words`. The word must be present: an optional one has to be tested before this is
// called, as `start_problem` does.
template <class W>
W word_of(const Args& a, std::size_t i) {
  return W(static_cast<typename W::Value>(*a.word(i)));
}

// The error is encoded as a JSON string, since an `Answer` holds JSON on both sides; success
// without a value is "null".
Answer void_or_error(const std::expected<void, std::string>& r) {
  if (!r) return std::unexpected(json_text(r.error()));
  return null_answer();
}

Answer text_or_error(const std::expected<std::string, std::string>& r) {
  if (!r) return std::unexpected(json_text(r.error()));
  return json_text(*r);
}

// Builds the table in two steps: all rows first, the client commands with their bodies and the
// others without, then the bodies of each family matched to their rows by name. A row that no
// family fills keeps an empty body, which `run_command` reports when it is called.
std::vector<Command> build_table() {
  using enum Runs;
  using T = ArgType;
  const auto sources = std::span<const std::string_view>(protocol::StartSource::words);
  const auto reasons = std::span<const std::string_view>(protocol::EndReason::words);
  const auto events = std::span<const std::string_view>(protocol::UserEventKind::words);
  const auto permissions = std::span<const std::string_view>(permission_words);
  std::vector<Command> t;
  // Every command added through this needs the client but not the core and runs on the main
  // thread, so its body can use `a.client` without a test.
  auto client = [&](std::string_view name, std::vector<ArgSpec> args, std::function<Answer(const Args&)> f) {
    t.push_back(Command{name, false, true, main, std::move(args), client_call(std::move(f))});
  };
  // Conversation commands.
  client("connect", {}, [](const Args& a) {
    a.client->connect();
    return null_answer();
  });
  client("disconnect", {}, [](const Args& a) {
    a.client->disconnect();
    return null_answer();
  });
  // The snapshot is JSON already and goes out as it is; `json_text` would turn it into a quoted
  // string.
  client("snapshot", {}, [](const Args& a) -> Answer { return a.client->snapshot().to_json(); });
  client("conversations_list", {}, [](const Args& a) -> Answer {
    auto rows = a.client->conversations(200);
    if (!rows) return std::unexpected(json_text(rows.error()));
    return core::conversations::to_json(*rows);
  });
  client("conversation_open", {{"id", T::text}},
         [](const Args& a) { return void_or_error(a.client->open_conversation(a.text(0))); });
  client("conversation_delete", {{"id", T::text}},
         [](const Args& a) { return void_or_error(a.client->delete_conversation(a.text(0))); });
  client("start_problem", {{"text", T::text}, {"source", T::word, true, sources}, {"attachments", T::attachments, true}},
         [](const Args& a) -> Answer {
           // Stays empty when the page sent no source, so the client is told of the absence and
           // not given a default.
           std::optional<protocol::StartSource> source;
           if (a.word(1)) source = word_of<protocol::StartSource>(a, 1);
           return text_or_error(a.client->start_problem(a.text(0), a.attachments(2), source));
         });
  client("send_message", {{"text", T::text}, {"attachments", T::attachments, true}},
         [](const Args& a) { return void_or_error(a.client->send_message(a.text(0), a.attachments(1))); });
  client("decide_call", {{"callId", T::text}, {"approved", T::yes_no}, {"alwaysAllow", T::yes_no}}, [](const Args& a) {
    a.client->decide_call(a.text(0), a.yes_no(1), a.yes_no(2));
    return null_answer();
  });
  client("answer_call", {{"callId", T::text}, {"result", T::object}}, [](const Args& a) {
    a.client->answer_call(a.text(0), a.object(1));
    return null_answer();
  });
  client("end_problem", {{"reason", T::word, false, reasons}}, [](const Args& a) {
    a.client->end_problem(word_of<protocol::EndReason>(a, 0));
    return null_answer();
  });
  client("stop_turn", {}, [](const Args& a) {
    a.client->stop_turn();
    return null_answer();
  });
  client("user_event", {{"event", T::word, false, events}, {"callId", T::text, true}}, [](const Args& a) {
    a.client->user_event(word_of<protocol::UserEventKind>(a, 0), a.optional_text(1));
    return null_answer();
  });
  client("start_rescue", {}, [](const Args& a) { return text_or_error(a.client->start_rescue()); });
  client("control_decline", {}, [](const Args& a) {
    a.client->decline_control();
    return null_answer();
  });

  // The other families: their arguments are read here, their bodies come with their modules.
  auto other = [&](std::string_view name, bool core, bool cl, Runs runs, std::vector<ArgSpec> args = {}) {
    t.push_back(Command{name, core, cl, runs, std::move(args), {}});
  };
  other("auth_request_code", true, false, task, {{"email", T::text}});
  other("auth_verify_code", true, true, task, {{"email", T::text}, {"code", T::text}});
  other("auth_sign_out", true, true, task);
  other("auth_delete_account", true, true, task);
  other("auth_providers", true, false, task);
  other("auth_oauth_start", true, true, task, {{"provider", T::text}});
  other("auth_oauth_continue", true, true, task, {{"email", T::text, true}, {"emailCode", T::text, true}});
  other("auth_oauth_cancel", true, false, main);
  other("auth_oauth_reopen", true, false, main);
  other("auth_state", true, false, main);
  other("identities_list", true, false, task);
  other("identity_add", true, true, task, {{"provider", T::text}});
  other("identity_remove", true, false, task, {{"id", T::text}});
  other("app_info", true, true, main);
  other("catalog_status", true, false, main);
  other("ui_status", false, false, main);
  other("ui_ready", false, false, main);
  other("update_check", false, false, task);
  other("update_install", false, false, task);
  other("open_url", false, false, main, {{"url", T::text}});
  other("control_permissions", false, false, main);
  other("control_ask_permission", false, false, main, {{"permission", T::word, false, permissions}});
  other("capture_window", false, false, blocking);
  other("scan_last", true, false, main);
  other("scan_run", true, false, blocking);
  other("permissions_get", true, false, main);
  other("permissions_set", true, false, main,
        {{"group", T::word, false, group_words}, {"mode", T::word, false, mode_words}});
  other("activity_list", true, false, main, {{"limit", T::whole, true}});
  other("undo_available", true, false, main, {{"undoId", T::whole}});
  other("undo_change", true, false, main, {{"undoId", T::whole}});
  other("language_get", true, false, main);
  other("language_set", true, false, main, {{"choice", T::text}});
  other("watch_status", true, false, main);
  other("watch_set", true, false, main, {{"on", T::yes_no}});
  other("watch_put_off", true, false, main, {{"card", T::text}});
  other("open_at_login_get", false, false, main);
  other("open_at_login_set", true, false, main, {{"on", T::yes_no}});
  other("settings_app_name", false, false, main);
  other("macos_major", false, false, main);
  other("open_settings_page", false, false, main, {{"page", T::text}});
  other("helper_status", true, false, main);
  other("helper_install", true, false, main);
  other("helper_uninstall", false, false, main);
  other("helper_open_settings", false, false, main);
  other("quick_submit", false, false, main, {{"text", T::text}});
  other("quick_hide", false, false, main);
  other("quick_resize", false, false, main, {{"height", T::number}});

  for (auto family : {account_bodies, status_bodies, scan_bodies, update_bodies, control_bodies, settings_bodies,
                      helper_bodies, quick_bodies}) {
    for (Binding& b : family()) {
      // Client commands have their bodies by now, so a family that binds one of their names, such
      // as "connect", ends up in the abort below as well.
      auto it = std::find_if(t.begin(), t.end(), [&](const Command& c) { return c.name == b.name; });
      // A body for a name the table lacks, or a second body for one name, is a fault of this build.
      if (it == t.end() || it->body) {
        tovelo_common::log::get(log_target)->critical("command body for {} does not fit the table", b.name);
        std::abort();
      }
      it->body = std::move(b.body);
    }
  }
  return t;
}

// Passes the first answer on; a call left unanswered (a task that never ran to its end) is
// failed when the last owner lets go of it, so every call gets exactly one answer.
class OnceReply {
 public:
  OnceReply(std::unique_ptr<Reply> reply, std::string name) : reply_(std::move(reply)), name_(std::move(name)) {}
  // Does nothing after `answer`, which leaves `reply_` empty.
  ~OnceReply() {
    if (reply_) reply_->fail(json_text("command " + name_ + " ended without an answer"));
  }
  void answer(const Answer& a) {
    if (!reply_) return;
    // The reply is moved out before it is used, so a second answer, even one made while the first
    // is being delivered, finds nothing to send.
    auto r = std::move(reply_);
    if (a) {
      r->ok(*a);
    } else {
      r->fail(a.error());
    }
  }

 private:
  std::unique_ptr<Reply> reply_;
  std::string name_;
};

// Runs one call from start to end and turns every failure, exceptions included, into an error
// answer. States and arguments are read before the body is looked at, so a call with bad arguments
// to a command without a body gets the argument error.
Answer run_command(const Command& c, const CommandCall& call, Shell& app) {
  try {
    auto args = read_args(c, call, app.state());
    if (!args) return std::unexpected(json_text(args.error()));
    if (!c.body) return std::unexpected(json_text("command " + std::string(c.name) + " is not available in this build"));
    return c.body(*args, app);
  } catch (const std::exception& e) {
    tovelo_common::log::get(log_target)->error("command {} failed: {}", c.name, e.what());
    return std::unexpected(json_text("command " + std::string(c.name) + " failed: " + e.what()));
  } catch (...) {
    tovelo_common::log::get(log_target)->error("command {} failed", c.name);
    return std::unexpected(json_text("command " + std::string(c.name) + " failed"));
  }
}

}  // namespace

// Built once and not changed afterwards, so the pointers that `find` returns stay valid and a task
// may keep one.
const std::vector<Command>& table() {
  static const std::vector<Command> t = build_table();
  return t;
}

const Command* find(std::string_view name) {
  for (const Command& c : table()) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

// Goes through the specs and not through the keys of the call, adding exactly one value per spec,
// so `values[i]` belongs to `command.args[i]`. Keys that no spec names are ignored, and the first
// problem ends the reading.
std::expected<Args, std::string> read_args(const Command& command, const CommandCall& call, StateContainer& states) {
  Args args;
  if (command.needs_core) {
    args.core = states.core();
    if (!args.core) return std::unexpected(missing_state("core", command.name));
  }
  if (command.needs_client) {
    args.client = states.client();
    if (!args.client) return std::unexpected(missing_state("client", command.name));
  }
  const std::string name(command.name);
  for (const ArgSpec& spec : command.args) {
    const std::string key(spec.key);
    // Tested inside the loop, so a command without arguments accepts a bytes payload too.
    const auto* value = std::get_if<json::Value>(&call.args);
    if (!value) {
      return std::unexpected(invalid(key, name) + "command " + name + " expected a value for key " + key +
                             " but the IPC call used a bytes payload");
    }
    const json::Value* member = nullptr;
    // JSON that is not an object leaves `member` null, so each key then counts as absent.
    if (value->is_object()) {
      if (auto it = value->find(key); it != value->end()) member = &*it;
    }
    // Null counts as absent only for an optional argument. For a required one it goes on to
    // `read_typed`, and the page is told of a wrong type instead of a missing key.
    if (!member || (spec.optional && member->is_null())) {
      if (!spec.optional) return std::unexpected(invalid(key, name) + "command " + name + " missing required key " + key);
      // The placeholder holds the position: without it, `attachments(2)` in `start_problem` would
      // read the wrong slot when "source" is absent.
      args.values.emplace_back(std::monostate{});
      continue;
    }
    auto read = read_typed(spec, *member);
    if (!read) return std::unexpected(invalid(key, name) + read.error());
    args.values.push_back(std::move(*read));
  }
  return args;
}

// For an unknown name the call is left untouched, its reply included, so the caller can still
// answer it. For a known one the reply moves into a `OnceReply` before anything runs, and from
// then on every path ends in an answer.
bool Handler::operator()(CommandCall& call) {
  const Command* c = find(call.name);
  if (!c) return false;
  auto reply = std::make_shared<OnceReply>(std::move(call.reply), call.name);
  if (c->runs == Runs::main) {
    reply->answer(run_command(*c, call, app_));
    return true;
  }
  // The task may run after this function has returned, when `call` may be gone, so it gets its own
  // copy. The reply slot is null because `reply` already holds it.
  auto owned = std::make_shared<CommandCall>(CommandCall{call.name, call.args, call.window, nullptr});
  // The task keeps `this` and uses both references through it, so the handler, the shell and the
  // runner must outlive it. If the task is dropped before it runs, its copy of `reply` goes with
  // it and the call is failed.
  tasks_.spawn([this, c, owned, reply] {
    if (c->runs == Runs::blocking) {
      Answer a;
      // `run_command` catches what a body throws, so this is for a failure of `run_blocking`
      // itself. The lambda writes to the local `a` by reference, so the answer may be read only
      // after the call has come back.
      try {
        tasks_.run_blocking([&] { a = run_command(*c, *owned, app_); });
      } catch (...) {
        a = std::unexpected(json_text("command " + std::string(c->name) + " failed"));
      }
      reply->answer(a);
    } else {
      reply->answer(run_command(*c, *owned, app_));
    }
  });
  return true;
}

}  // namespace shell::commands
