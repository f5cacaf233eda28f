#pragma once
// The answer of the custom scheme: files of the web UI package chosen for this run, or else the
// web UI built into the app. The choice is made once per process.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/shell/assets.hpp"
#include "app/shell/shell.hpp"
#include "app/shell/ui_package.hpp"

namespace shell::ui_serve {

// The built-in version: the app's own.
inline constexpr std::string_view builtin_version = "0.4.4";

// The web UI of this run: a package, or the built-in files when none.
struct Choice {
  std::optional<ui_package::Picked> package;
};

// Makes the choice on first use (other callers wait) and answers it from then on.
const Choice& choose_ui(Shell& app);
// The choice from a data folder (or none); what `choose_ui` does once.
Choice choose_from(const std::optional<std::filesystem::path>& data_dir, std::string_view key_set);

std::string_view mime_for(std::string_view path);

struct PackageFile {
  std::string bytes;
  std::string mime;
};
// A file of the chosen package: only one its manifest lists, read without following a link and
// only when its size and SHA-256 are still the manifest's.
std::optional<PackageFile> from_package(const ui_package::Picked& package, std::string_view path);

// The status, content-type, cache-control "no-cache" and, when given, the policy, then the body.
SchemeResponse respond(int status, std::string_view mime, std::string body, std::optional<std::string_view> csp);

using Resolver = std::function<std::optional<assets::Asset>(std::string_view)>;
// One request against a choice, with the built-in files behind `resolve`.
SchemeResponse serve(const Choice& choice, const SchemeRequest& request, const Resolver& resolve);
// The scheme's handler: `serve` with this run's choice and the built-in files.
SchemeResponse handle(Shell& app, const SchemeRequest& request);

// Status 404, "not found" as text/plain, with cache-control and content-security-policy.
SchemeResponse not_found();
// The headers every answer carries, with the given content type.
std::vector<std::pair<std::string, std::string>> headers(std::string content_type);

}  // namespace shell::ui_serve
