/*
 * Brings the process up in a fixed order and turns its end into an exit status. run sets up
 * logging and the TLS provider, makes the shell and wires hooks that refer to locals of run, so
 * those must outlive the event loop. The configuration is built on a separate, joined thread and
 * handed with the hooks to build; run_loop then blocks until the app ends. A failed configuration
 * or build goes through fatal, while after the loop the background threads get 3000 ms to stop.
 */
#include "app/shell/startup.hpp"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "app/shell/background.hpp"
#include "app/shell/commands.hpp"
#include "app/shell/main_window.hpp"
#include "app/shell/ui_serve.hpp"
#include "common/log/log.hpp"

namespace shell {

int fatal(std::string_view message) {
  // A string_view need not end in a zero byte, so its length is passed as the precision.
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  return fatal_status;
}

int setup_failed(std::string_view error) { return fatal("Failed to setup app: " + std::string(error)); }

LoggerSettings logger_settings(const char* filter, const char* style) {
  LoggerSettings s;
  // Only an unset variable gives the default; an empty filter is passed on as it is. The style is
  // matched by exact text, so "Always" stays automatic.
  s.filter = filter ? filter : std::string(tovelo_common::log::default_filter);
  const std::string_view st = style ? style : "";
  if (st == "always") {
    s.colour = LoggerSettings::Colour::always;
  } else if (st == "never") {
    s.colour = LoggerSettings::Colour::never;
  }
  return s;
}

void install_tls_provider_once(const std::function<void()>& install) {
  static std::once_flag once;
  std::call_once(once, install);
}

namespace {

struct ConfigJob {
  const std::function<std::expected<AppContext, std::string>()>* build;
  std::expected<AppContext, std::string> result = std::unexpected(std::string());
};

void* config_thread(void* p) {
  auto* job = static_cast<ConfigJob*>(p);
  // An exception leaving a thread function would end the process, so it becomes an error in the
  // job, like one the builder returns.
  try {
    auto built = (*job->build)();
    if (built) {
      job->result = std::move(*built);
    } else {
      job->result = std::unexpected("the generated app configuration panicked during creation: " + built.error());
    }
  } catch (const std::exception& e) {
    job->result = std::unexpected(std::string("the generated app configuration panicked during creation: ") + e.what());
  }
  return nullptr;
}

}  // namespace

std::expected<AppContext, std::string> build_config_on_thread(
    const std::function<std::expected<AppContext, std::string>()>& build, std::size_t stack_bytes) {
  // The job lives on this stack, which works because pthread_join returns only after the thread is
  // done with it.
  ConfigJob job{&build};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread;
  if (rc == 0) rc = pthread_create(&thread, &attr, config_thread, &job);
  pthread_attr_destroy(&attr);
  // The pthread calls return the error number instead of setting errno, so rc itself goes to
  // strerror.
  if (rc != 0) return std::unexpected("unable to create thread with 8MiB stack: " + std::string(std::strerror(rc)));
  pthread_setname_np(thread, "app-config");
  pthread_join(thread, nullptr);
  return std::move(job.result);
}

int run(const RunParts& parts) {
  // 1: logging.
  const LoggerSettings logger = logger_settings(std::getenv(log_filter_env.data()), std::getenv(log_style_env.data()));
  const bool colour = logger.colour == LoggerSettings::Colour::always ||
                      (logger.colour == LoggerSettings::Colour::automatic && isatty(STDERR_FILENO));
  tovelo_common::log::init_stderr(logger.filter, colour);
  // 2: the TLS provider, before anything can connect.
  install_tls_provider_once(parts.install_tls_provider);
  // 3-7: the shell with its scheme, setup hook and command handler.
  std::unique_ptr<AppShell> app = parts.make_shell();
  // Declared after app, so it is destroyed first: the default runner joins its threads while the
  // shell still exists.
  std::unique_ptr<TaskRunner> tasks = parts.make_tasks ? parts.make_tasks() : make_thread_pool_runner();
  commands::Handler handler(*app, *tasks);
  Hooks hooks;
  hooks.scheme = parts.scheme ? parts.scheme
                             : SchemeHandler([&app](const SchemeRequest& r) { return ui_serve::handle(*app, r); });
  // The parts are made when the shell runs this hook, not here.
  hooks.setup = [&app, &parts] { return setup(*app, parts.setup_parts()); };
  hooks.commands = [&handler](CommandCall& call) { return handler(call); };
  hooks.on_run_event = [&app](RunEvent e) {
    if (e == RunEvent::reopen) tray::show_main(*app);
  };
  // 8: the configuration, on a thread of its own.
  auto config = build_config_on_thread(parts.build_config, parts.config_stack);
  if (!config) return fatal(config.error());
  // 9-10
  if (auto built = app->build(*config, std::move(hooks)); !built) {
    return fatal("error while building the Tovelo app: " + built.error());
  }
  const int code = app->run_loop();
  // The background threads use the shell, so they end before it does. One still busy after the
  // grace time (a download, say) is left to the end of the process, which then skips destructors.
  if (auto threads = app->state().get<background::Threads>(); threads && !threads->stop(quit_grace)) {
    tovelo_common::log::get("tovelo_desktop_lib::shell")->warn("background work still running at quit; not waiting");
    std::quick_exit(code);
  }
  return code;
}

}  // namespace shell
