// The bodies of the health scan commands: the kept scan, and a new one on the blocking pool.
#include "app/core/app_core/core.hpp"
#include "app/core/scan/scan.hpp"
#include "app/core/words/words.hpp"
#include "app/shell/commands.hpp"
#include "app/shell/icon_tone.hpp"
#include "common/helper_protocol/helper_protocol.hpp"

namespace shell::commands {

namespace {

Answer scan_last(const Args& a) {
  auto kept = a.core->last_scan();
  if (!kept) return std::string("null");
  return core::scan::to_json(*kept);
}

Answer outcome_error(const core::FunctionOutcome& outcome) {
  std::string out;
  (void)tovelo_common::runtime::write_function_outcome(out, outcome);
  return std::unexpected(std::move(out));
}

// The scan's outcome when it is not a kept scan: the outcome record itself, not a text.
Answer scan_run(const Args& a, Shell& app) {
  std::optional<std::expected<core::scan::LastScan, core::FunctionOutcome>> ran;
  try {
    ran = a.core->run_scan(true);
  } catch (...) {
    // Left empty: the work could not finish.
  }
  if (!ran) {
    return outcome_error(
        core::FunctionOutcome::error("run_failed", std::string(core::words::now()[core::words::SCAN_FAILED])));
  }
  if (!*ran) return outcome_error(ran->error());
  if (auto tone = app.state().get<IconTone>(); tone && tone->set) {
    tone->set(app, core::scan::tone_for_scan(**ran));
  }
  return core::scan::to_json(**ran);
}

}  // namespace

Bodies scan_bodies() {
  return {
      {"scan_last", [](const Args& a, Shell&) { return scan_last(a); }},
      {"scan_run", [](const Args& a, Shell& app) { return scan_run(a, app); }},
  };
}

}  // namespace shell::commands
