/*
 * Assembles the app's fixed settings and checks them before anyone uses them. `inner` runs the
 * private `build` on its first call and afterwards returns copies of that result. `build` fills in
 * the windows, policy and operations, then tests the window addresses, the icon, the updater key
 * and the version, and stops at the first that fails.
 */
#include "app/shell/app_config.hpp"

#include <algorithm>
#include <charconv>

#include <boost/url/parse.hpp>

#include "app/shell/shell.hpp"
#include "app/version.hpp"

namespace shell {

std::string page_policy(std::string_view script_hash) {
  std::string policy(content_security_policy);
  if (!script_hash.empty()) {
    // A `script-src` replaces `default-src` for scripts instead of adding to it, so 'self' has to
    // be named again. Without a hash the directive is left out and `default-src` governs scripts.
    policy += "; script-src 'self' ";
    policy += script_hash;
  }
  return policy;
}

// The whole key must match, with its case; there are no patterns or prefixes.
bool operation_allowed(const AppContext& app, std::string_view key) {
  return std::ranges::find(app.allowed_operations, key) != app.allowed_operations.end();
}

// Takes one dot-separated part per round and needs exactly three. "1.02.0" fails on the leading
// zero, "1.2" on the count, "1.2.3." on the empty last part and "1.2.3-rc" because the number
// stops before the hyphen. A part too large for the integer type fails as well.
bool is_plain_semver(std::string_view v) {
  int parts = 0;
  while (true) {
    std::size_t end = v.find('.');
    std::string_view part = v.substr(0, end);
    if (part.empty() || (part.size() > 1 && part[0] == '0')) return false;
    unsigned long long n = 0;
    auto [p, ec] = std::from_chars(part.data(), part.data() + part.size(), n);
    if (ec != std::errc() || p != part.data() + part.size()) return false;
    ++parts;
    if (end == std::string_view::npos) break;
    v.remove_prefix(end + 1);
  }
  return parts == 3;
}

}  // namespace shell

namespace run {

namespace {

std::expected<shell::AppContext, std::string> build() {
  shell::AppContext app;
  app.identity = {"Tovelo", std::string(tovelo_desktop::app_version), std::string(shell::app_id)};
  app.package = {"Tovelo", std::string(tovelo_desktop::app_version), "",
                 "Finds and fixes everyday computer problems with an AI guide", "tovelo-desktop"};

  shell::WindowDef main;
  main.label = "main";
  main.url = "tovui://localhost/index.html";
  main.title = "Tovelo";
  main.size = {760, 560};
  main.min_size = shell::Size{560, 420};
  main.focus = true;
  main.hidden_title = true;

  shell::WindowDef quick;
  quick.label = "quick";
  quick.url = "tovui://localhost/index.html#quick";
  quick.title = "Tovelo quick bar";
  quick.size = {620, 92};
  quick.resizable = false;
  quick.decorations = false;
  quick.always_on_top = true;
  quick.skip_taskbar = true;
  quick.native_drag_drop = true;

  app.windows = {main, quick};
  app.csp = std::string(shell::content_security_policy);
  app.allowed_operations.assign(shell::page_operations.begin(), shell::page_operations.end());

  for (const shell::WindowDef& w : app.windows) {
    if (!boost::urls::parse_uri(w.url)) return std::unexpected("window " + w.label + ": bad address " + w.url);
  }
  app.updater = shell::built_in_updater_config();
  app.bundle = shell::bundle_settings();
  auto icon = shell::default_window_icon();
  if (!icon) return std::unexpected("window icon: " + icon.error());
  app.window_icon = std::move(*icon);
  // A build without an updater key is valid; only a key that is present has to decode.
  if (!app.updater.pubkey.empty()) {
    if (auto key = shell::decode_minisign_pubkey(app.updater.pubkey); !key) {
      return std::unexpected("updater key: " + key.error());
    }
  }
  if (!shell::is_plain_semver(app.identity.version)) return std::unexpected("bad version " + app.identity.version);
  return app;
}

}  // namespace

// Built from this build's own values only, so it is made (and its icon decoded) once per process.
std::expected<shell::AppContext, std::string> inner() {
  // Initialisation of a local static runs once even with several threads calling. A failure is
  // kept too, so calling again does not retry.
  static const std::expected<shell::AppContext, std::string> built = build();
  return built;
}

}  // namespace run
