#pragma once
// Start-up of the desktop app: logging, the TLS provider, the window shell with its scheme,
// setup hook and command handler, the app configuration built on a thread of its own, then the
// event loop. A fatal failure writes its message to standard error and ends with status 101.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/shell/app_config.hpp"
#include "app/shell/setup.hpp"
#include "app/shell/shell.hpp"
#include "app/shell/tasks.hpp"

namespace shell {

inline constexpr std::string_view log_filter_env = "TOVELO_LOG";
inline constexpr std::string_view log_style_env = "TOVELO_LOG_STYLE";
inline constexpr int fatal_status = 101;
inline constexpr std::size_t config_stack_bytes = 8 * 1024 * 1024;
// How long the end of the loop waits for the background threads to stop.
inline constexpr std::chrono::milliseconds quit_grace{3000};

// What the window shell is given before the app is built.
struct Hooks {
  SchemeHandler scheme;
  std::function<std::expected<void, std::string>()> setup;
  CommandHandler commands;
  std::function<void(RunEvent)> on_run_event;
};

// A window shell that can be built and run.
class AppShell : public Shell {
 public:
  // Builds the app from the configuration (the windows are made when the loop is ready).
  virtual Status build(const AppContext& app, Hooks hooks) = 0;
  // Runs the event loop: when ready, creates the configured windows (hidden), runs the setup
  // hook (its failure ends the loop with `setup_failed`), then carries run events to the hook.
  // Returns the process's exit status.
  virtual int run_loop() = 0;
};

// Writes the message to standard error and gives the fatal status.
int fatal(std::string_view message);
// The fatal end of a failing setup hook: "Failed to setup app: <error>".
int setup_failed(std::string_view error);

// The logger's filter and colour from the environment: the default filter when the filter
// variable is unset; colour "always", "never" or (anything else) automatic.
struct LoggerSettings {
  std::string filter;
  enum class Colour { automatic, always, never } colour = Colour::automatic;
};
LoggerSettings logger_settings(const char* filter, const char* style);

// Runs `install` once per process, whoever calls first.
void install_tls_provider_once(const std::function<void()>& install);

// Builds the configuration on a new thread with a stack of `stack_bytes` and waits for it.
// Errors: "unable to create thread with 8MiB stack: <system error>", or the line saying that
// the configuration failed while it was being created.
std::expected<AppContext, std::string> build_config_on_thread(
    const std::function<std::expected<AppContext, std::string>()>& build, std::size_t stack_bytes);

struct RunParts {
  std::function<std::unique_ptr<AppShell>()> make_shell;
  std::function<void()> install_tls_provider;
  std::function<std::expected<AppContext, std::string>()> build_config = run::inner;
  std::function<SetupParts()> setup_parts;
  SchemeHandler scheme;
  std::size_t config_stack = config_stack_bytes;
  std::function<std::unique_ptr<TaskRunner>()> make_tasks;
};

// The whole start-up; returns the process's exit status.
int run(const RunParts& parts);

// The parts of the real app on this machine (the GTK window shell).
RunParts app_parts(int argc, char** argv);

}  // namespace shell
