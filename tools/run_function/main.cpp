// tovelo-run-function: opens the app core on a data folder the way the app does at start-up and
// runs one catalog function, printing its outcome as JSON — for trying the whole road of a call
// (checks, aliases, run, privacy filter, activity and undo records) by hand.
//
//   tovelo-run-function [--data DIR] [--catalog DIR] [--key-set TEXT] [--problem ID] [--no-record]
//                       FUNCTION_ID [PARAMS_JSON]
//
// --data defaults to the app's data folder; --catalog to the source tree's catalog. Downloaded
// catalogs are read from the data folder's catalog-updates. PARAMS_JSON defaults to {}.
// Exit status: 0 for an "ok" outcome, 1 for any other outcome, 2 when nothing could be run.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "app/core/app_core/core.hpp"
#include "app/functions/registry/register_all.hpp"
#include "common/build_config.hpp"
#include "common/helper_protocol/helper_protocol.hpp"
#include "common/json/reader.hpp"
#include "common/log/log.hpp"
#include "common/random/random.hpp"

namespace {

void usage() {
  fmt::print(stderr,
             "usage: tovelo-run-function [--data DIR] [--catalog DIR] [--key-set TEXT] [--problem ID] [--no-record] "
             "FUNCTION_ID [PARAMS_JSON]\n");
}

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  std::optional<fs::path> data;
  std::optional<fs::path> catalog_dir;
  std::string key_set = tovelo_common::build_config::catalog_keyset;
  std::optional<std::string> problem;
  bool record = true;
  std::optional<std::string> function_id;
  std::optional<std::string> params_text;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if ((a == "--data" || a == "--catalog" || a == "--key-set" || a == "--problem") && i + 1 < argc) {
      const std::string v = argv[++i];
      if (a == "--data") data = v;
      if (a == "--catalog") catalog_dir = v;
      if (a == "--key-set") key_set = v;
      if (a == "--problem") problem = v;
    } else if (a == "--no-record") {
      record = false;
    } else if (a.starts_with("--")) {
      fmt::print(stderr, "unknown argument: {}\n", a);
      usage();
      return 2;
    } else if (!function_id) {
      function_id = a;
    } else if (!params_text) {
      params_text = a;
    } else {
      usage();
      return 2;
    }
  }
  if (!function_id) {
    usage();
    return 2;
  }
  const char* filter = std::getenv("TOVELO_LOG");
  tovelo_common::log::init_stderr(filter ? filter : tovelo_common::log::default_filter);

  tovelo_common::runtime::Call call;
  auto call_id = tovelo_common::random::uuid_v4(*tovelo_common::random::system_random());
  if (!call_id) {
    std::fprintf(stderr, "no random call id: %s\n", call_id.error().c_str());
    return 1;
  }
  call.call_id = "cli-" + *call_id;
  call.function_id = *function_id;
  call.problem_id = problem;
  if (params_text) {
    auto params = tovelo_common::json::read_value(*params_text);
    if (!params) {
      fmt::print(stderr, "the parameters are not JSON: {}\n", params.error().message());
      return 2;
    }
    if (!params->is_object()) {
      fmt::print(stderr, "the parameters must be a JSON object\n");
      return 2;
    }
    call.params = std::move(*params);
  }

  if (!data) data = core::data_dir();
  if (!data) {
    fmt::print(stderr, "no data folder: set XDG_DATA_HOME or HOME, or give --data\n");
    return 2;
  }
  auto opened = core::Core::open(*data / core::database_file);
  if (!opened) {
    fmt::print(stderr, "could not open the database: {}\n", opened.error().text());
    return 2;
  }
  core::Core& app = **opened;
  functions::register_all(app.runtime());
  app.detect_facts();
  const auto source = catalog_dir ? tovelo_common::catalog_loader::CatalogSource::single(*catalog_dir)
                                  : core::builtin_catalog_source(std::nullopt);
  app.load_catalog(source, *data / core::updates_folder, key_set);
  fmt::print(stderr, "catalog: {}\n", app.catalog_state().to_json());

  core::RunResult run = app.run_function(call, record);
  std::string out;
  if (!tovelo_common::runtime::write_function_outcome(out, run.outcome)) {
    fmt::print(stderr, "the outcome cannot be written as JSON\n");
    return 2;
  }
  fmt::print("{}\n", out);
  if (run.recorded.activity_id) fmt::print(stderr, "activity row: {}\n", *run.recorded.activity_id);
  if (run.recorded.undo_id) fmt::print(stderr, "undo record: {}\n", *run.recorded.undo_id);
  return std::holds_alternative<tovelo_common::runtime::FunctionOutcome::Ok>(run.outcome.value) ? 0 : 1;
}
