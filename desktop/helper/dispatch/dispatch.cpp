/*
 * Turns one helper request into a script run or a refusal. The steps go from cheap to costly
 * trust: the folder strings first, then the catalog through the shared cache, then the function,
 * its parameters and its kind, and only then the script. Every failed step returns at once, so
 * nothing runs unless all of them passed. The server calls dispatch_request from many threads with
 * one shared DispatchState, and switches to refuse_helper_updated when it stops.
 */
#include "helper/dispatch/dispatch.hpp"

#include <fmt/format.h>

#include "common/text/utf8.hpp"

namespace tovelo_helper::dispatch {

using protocol::HelperResponse;
namespace refusal = protocol::refusal;
namespace catalog = tovelo_common::catalog;
namespace catalog_loader = tovelo_common::catalog_loader;

namespace {
HelperResponse refused(std::string_view code, std::string message) {
  return HelperResponse::refused(std::string(code), std::move(message));
}
}  // namespace

HelperResponse refusal_from_error(const CheckFailure& failure) {
  if (failure.code) return HelperResponse::refused(*failure.code, failure.message);
  // Without a code the message is dropped and the caller gets only the fixed text.
  return refused(refusal::bad_request, std::string(refusal::call_rejected_text));
}

HelperResponse refuse_helper_updated(const protocol::HelperRequest&, uid_t) {
  return refused(refusal::helper_updated, std::string(refusal::helper_updated_text));
}

HelperResponse dispatch_request(const DispatchState& state, const protocol::HelperRequest& request,
                                uid_t request_user) {
  // An empty string counts as relative, so a missing folder is refused here as well.
  auto absolute = [](const std::string& p) { return !p.empty() && p.front() == '/'; };
  if (!absolute(request.catalog_dir) || !absolute(request.scripts_base)) {
    return refused(refusal::bad_request, std::string(refusal::relative_folders_text));
  }
  // A NUL would cut the path where the system reads it, so another file would be read.
  auto clean = [](const std::string& p) { return p.find('\0') == std::string::npos && tovelo_common::text::is_valid_utf8(p); };
  if (!clean(request.catalog_dir) || !clean(request.scripts_base)) {
    return refused(refusal::bad_request, std::string(refusal::bad_folders_text));
  }
  const catalog_loader::CatalogSource source{request.catalog_dir, request.scripts_base};
  auto loaded = state.catalogs->load(source, catalog::Platform::Macos, state.key_set, request_user);
  if (!loaded) return refused(refusal::catalog_rejected, loaded.error().text());

  // `cat`, and the function and script found through it, rely on `loaded` holding the catalog
  // until the run ends, even if the cache drops its entry meanwhile.
  const catalog_loader::LoadedCatalog& cat = (*loaded)->loaded;
  auto function = state.runtime->find_callable(cat, request.function);
  if (!function) return refusal_from_error(function.error());
  if (auto ok = state.runtime->check_params(cat, (*loaded)->checker, **function, request.params); !ok) {
    return refusal_from_error(ok.error());
  }
  const catalog::CatalogFunction& f = **function;
  // The helper runs only functions that need admin rights on this platform; others are refused
  // even when the call itself is valid.
  if (!f.needs_admin_on(catalog::Platform::Macos)) {
    return refused(refusal::not_admin_function,
                   fmt::format(fmt::runtime(refusal::not_admin_function_text), request.function));
  }
  const catalog::Impl* impl = f.impl_for(catalog::Platform::Macos);
  // The null test comes first, as a function may have no implementation for the platform.
  if (!impl || !std::holds_alternative<catalog::ImplScript>(*impl)) {
    return refused(refusal::not_a_script, std::string(refusal::only_scripts_text));
  }
  auto script = cat.script(request.function, catalog::Platform::Macos);
  if (!script) return refused(refusal::not_a_script, std::string(refusal::no_script_text));

  if (!request.is_undo()) {
    // The clock starts after loading and checking, so the time those took is not part of what the
    // runner is given.
    const auto start = std::chrono::steady_clock::now();
    return HelperResponse::outcome(state.runtime->run_script(*script, request.params, std::nullopt, f.timeout_sec, start));
  }
  // The original params have passed check_params by now; the undo is checked on top of that, and
  // it runs the same script with the params the check returned.
  auto undo = state.runtime->check_undo(cat, (*loaded)->checker, request.function, request.params, *request.undo);
  if (!undo) return refusal_from_error(undo.error());
  const auto start = std::chrono::steady_clock::now();
  return HelperResponse::outcome(state.runtime->run_script(*script, undo->params, *undo, f.timeout_sec, start));
}

}  // namespace tovelo_helper::dispatch
