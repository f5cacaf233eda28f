#pragma once
// The command handler: the one entry of every command a page calls. It matches the name against
// the command table, reads the arguments and the shared states the command needs, runs it on the
// main thread or as a task, and answers exactly once.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/shell/service_client.hpp"
#include "app/shell/shell.hpp"
#include "app/shell/tasks.hpp"

namespace shell::commands {

enum class Runs { main, task, blocking };

enum class ArgType { text, yes_no, whole, number, object, word, attachments };

struct ArgSpec {
  std::string_view key;
  ArgType type;
  bool optional = false;
  std::span<const std::string_view> words = {};
};

struct Word {
  std::size_t index;
};
using ArgValue = std::variant<std::monostate, std::string, bool, std::int64_t, double, tovelo_common::json::Value,
                              Word, std::vector<protocol::Attachment>>;

// What a command runs with: its states and its keyed arguments in the order of its specs
// (an absent optional argument is std::monostate).
struct Args {
  std::shared_ptr<core::Core> core;
  std::shared_ptr<ServiceClient> client;
  std::vector<ArgValue> values;

  const std::string& text(std::size_t i) const { return std::get<std::string>(values[i]); }
  std::optional<std::string> optional_text(std::size_t i) const;
  bool yes_no(std::size_t i) const { return std::get<bool>(values[i]); }
  std::int64_t whole(std::size_t i) const { return std::get<std::int64_t>(values[i]); }
  double number(std::size_t i) const { return std::get<double>(values[i]); }
  const tovelo_common::json::Value& object(std::size_t i) const {
    return std::get<tovelo_common::json::Value>(values[i]);
  }
  std::optional<std::size_t> word(std::size_t i) const;
  // An absent list is an empty one.
  std::vector<protocol::Attachment> attachments(std::size_t i) const;
};

// A result or an error, each as JSON text.
using Answer = std::expected<std::string, std::string>;
using Body = std::function<Answer(const Args&, Shell&)>;

struct Command {
  std::string_view name;
  bool needs_core = false;
  bool needs_client = false;
  Runs runs = Runs::main;
  std::vector<ArgSpec> args;
  // Empty for a command whose family is not in this build.
  Body body;
};

// The bodies of one family of commands, by name. Each family's module gives its own; a family not
// in this build gives none, and its commands answer that they are not available.
struct Binding {
  std::string_view name;
  Body body;
};
using Bodies = std::vector<Binding>;
Bodies account_bodies();   // account_commands.cpp
Bodies status_bodies();    // status_commands.cpp
Bodies scan_bodies();      // scan_commands.cpp
Bodies update_bodies();    // update_commands.cpp
Bodies control_bodies();   // control_commands.cpp
Bodies settings_bodies();  // settings_commands.cpp
Bodies helper_bodies();    // helper_commands.cpp
Bodies quick_bodies();     // quick_commands.cpp

// Every command the handler accepts, in the table's order.
const std::vector<Command>& table();
const Command* find(std::string_view name);

// Reads the states and arguments of `command` from `call`, or answers the error text.
std::expected<Args, std::string> read_args(const Command& command, const CommandCall& call, StateContainer& states);

class Handler {
 public:
  Handler(Shell& app, TaskRunner& tasks) : app_(app), tasks_(tasks) {}
  // True when the name is in the table; the call is then answered exactly once.
  bool operator()(CommandCall& call);

 private:
  Shell& app_;
  TaskRunner& tasks_;
};

// The JSON text of a string.
std::string json_text(std::string_view s);

}  // namespace shell::commands
