/*
 * Answers the custom scheme's requests for web UI files. handle takes the run's Choice from
 * choose_ui and passes it to serve, which tries the chosen package first, then the resolver for
 * the built-in files, and ends in a 404. The Choice is a function-local static filled under a
 * once_flag, so requests share it without changing it. A package file is compared with its
 * manifest entry again on each request, and one that no longer matches is treated as absent.
 */
#include "app/shell/ui_serve.hpp"

#include <algorithm>
#include <array>
#include <mutex>
#include <utility>

#include "app/shell/app_config.hpp"
#include "common/build_config.hpp"
#include "common/log/log.hpp"

namespace shell::ui_serve {

namespace {

const std::shared_ptr<spdlog::logger>& logger() {
  static const auto l = tovelo_common::log::get("tovelo_desktop_lib::shell::ui_serve");
  return l;
}

bool header_value_ok(std::string_view v) {
  return std::none_of(v.begin(), v.end(), [](char c) {
    // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative, fall
    // below 0x20 and be refused. Tab is the one control character let through; CR and LF, which
    // would end a header line, are not.
    const auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && u != '\t') || u == 0x7F;
  });
}

}  // namespace

std::vector<std::pair<std::string, std::string>> headers(std::string content_type) {
  return {{"content-type", std::move(content_type)},
          {"cache-control", "no-cache"},
          {"content-security-policy", std::string(content_security_policy)}};
}

SchemeResponse not_found() { return SchemeResponse{404, headers("text/plain"), "not found"}; }

Choice choose_from(const std::optional<std::filesystem::path>& data_dir, std::string_view key_set) {
  if (!data_dir) return {};
  // The package must be strictly newer than the app: against 0.4.4 a 0.4.5 folder can win, while a
  // 0.4.4 folder leaves the built-in UI in use.
  Choice c{ui_package::pick(*data_dir, key_set, builtin_version)};
  if (c.package) {
    logger()->info("web UI: package {}", c.package->version);
  } else {
    logger()->info("web UI: built in");
  }
  return c;
}

const Choice& choose_ui(Shell& app) {
  static std::once_flag once;
  static Choice choice;
  // If choose_from throws, the flag stays unset and the next caller tries again. A package
  // installed later in the run does not change the choice.
  std::call_once(once, [&app] {
    auto data = app.data_dir();
    choice = choose_from(data ? std::optional(*data) : std::nullopt, tovelo_common::build_config::catalog_keyset);
  });
  return choice;
}

std::string_view mime_for(std::string_view path) {
  const std::size_t dot = path.rfind('.');
  // Without a dot the whole path counts as the extension, and a dot in a folder name is found too:
  // "v1.2/readme" gives "2/readme", which is not in the table and ends as
  // application/octet-stream.
  std::string ext(dot == std::string_view::npos ? path : path.substr(dot + 1));
  std::transform(ext.begin(), ext.end(), ext.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; });
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 20> table{{
      {"js", "text/javascript"},   {"mjs", "text/javascript"},       {"htm", "text/html"},
      {"html", "text/html"},       {"css", "text/css"},              {"json", "application/json"},
      {"map", "application/json"}, {"svg", "image/svg+xml"},         {"png", "image/png"},
      {"jpg", "image/jpeg"},       {"jpeg", "image/jpeg"},           {"gif", "image/gif"},
      {"ico", "image/x-icon"},     {"webp", "image/webp"},           {"ttf", "font/ttf"},
      {"woff", "font/woff"},       {"woff2", "font/woff2"},          {"wasm", "application/wasm"},
      {"txt", "text/plain"},       {"", "application/octet-stream"},
  }};
  for (const auto& [e, mime] : table) {
    if (e == ext) return mime;
  }
  return "application/octet-stream";
}

std::optional<PackageFile> from_package(const ui_package::Picked& package, std::string_view path) {
  while (path.starts_with('/')) path.remove_prefix(1);
  if (path.empty()) path = "index.html";
  if (!ui_package::safe_relative(path)) return std::nullopt;
  const auto listed = std::find_if(package.manifest.files.begin(), package.manifest.files.end(),
                                   [&](const ui_package::UiFile& f) { return f.path == path; });
  if (listed == package.manifest.files.end()) return std::nullopt;
  auto bytes = ui_package::read_listed(package.folder, *listed);
  // The file can have changed on disk since pick verified the package, so the check runs on the
  // very bytes that are returned.
  if (!bytes || bytes->size() != listed->size || tovelo_common::signing::sha256_hex(*bytes) != listed->sha256) {
    return std::nullopt;
  }
  return PackageFile{std::move(*bytes), std::string(mime_for(path))};
}

SchemeResponse respond(int status, std::string_view mime, std::string body, std::optional<std::string_view> csp) {
  if (!header_value_ok(mime) || (csp && !header_value_ok(*csp))) return SchemeResponse{200, {}, {}};
  SchemeResponse r{status, {{"content-type", std::string(mime)}, {"cache-control", "no-cache"}}, std::move(body)};
  if (csp) r.headers.emplace_back("content-security-policy", std::string(*csp));
  return r;
}

SchemeResponse serve(const Choice& choice, const SchemeRequest& request, const Resolver& resolve) {
  const std::string path = request.path.empty() || request.path == "/" ? "/index.html" : request.path;
  if (choice.package) {
    if (auto file = from_package(*choice.package, path)) {
      std::optional<std::string_view> csp;
      // The policy is added here only to a package's HTML; a built-in asset brings its own or
      // none.
      if (file->mime == "text/html" && !content_security_policy.empty()) csp = content_security_policy;
      return respond(200, file->mime, std::move(file->bytes), csp);
    }
  }
  if (auto asset = resolve(path)) {
    return respond(200, asset->mime, std::move(asset->bytes),
                   asset->csp ? std::optional<std::string_view>(*asset->csp) : std::nullopt);
  }
  return respond(404, "text/plain", "not found", std::nullopt);
}

SchemeResponse handle(Shell& app, const SchemeRequest& request) {
  return serve(choose_ui(app), request, [](std::string_view p) { return assets::resolve(p); });
}

}  // namespace shell::ui_serve
