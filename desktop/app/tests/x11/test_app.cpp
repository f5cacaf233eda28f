// The desktop app with test pages: the same start-up as tovelo-desktop, but the scheme serves the
// files of $TOVELO_TEST_PAGES (with the app's headers) and the pages' console goes to stdout, so
// the desktop tests can see what a page did. Addresses are opened by $TOVELO_TEST_OPENER when set.
// With $TOVELO_TEST_BUILT_IN set it serves the built-in web UI through the asset resolver instead
// and writes one line per request.
//
// For the watch's tests, $TOVELO_TEST_WATCH_FREE_GB makes the health scan report that much free
// disk space and starts the first round of the watch after two seconds, and $TOVELO_TEST_LANGUAGE
// sets the language.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/core/links/links.hpp"
#include "app/functions/registry/register_all.hpp"
#include "app/shell/assets.hpp"
#include "app/shell/gtk/gtk_shell.hpp"
#include "app/shell/ui_serve.hpp"
#include "app/shell/watch_loop.hpp"

namespace {

shell::SchemeResponse serve_test_page(const shell::SchemeRequest& r) {
  const char* root = std::getenv("TOVELO_TEST_PAGES");
  std::string path = r.path;
  while (path.starts_with("/")) path.erase(0, 1);
  if (path.empty()) path = "index.html";
  if (!root || path.find("..") != std::string::npos) return shell::ui_serve::not_found();
  std::ifstream in(std::filesystem::path(root) / path, std::ios::binary);
  if (!in) return shell::ui_serve::not_found();
  std::stringstream body;
  body << in.rdbuf();
  std::string type = path.ends_with(".html") ? "text/html" : path.ends_with(".js") ? "text/javascript" : "text/plain";
  auto headers = shell::ui_serve::headers(type);
  // The frame stands for content of another origin, so it runs without the app's policy.
  if (path.starts_with("frame.")) headers.pop_back();
  return shell::SchemeResponse{200, std::move(headers), body.str()};
}

shell::SchemeResponse serve_built_in(const shell::SchemeRequest& r) {
  std::string path = r.path.empty() || r.path == "/" ? "/index.html" : r.path;
  auto asset = shell::assets::resolve(path);
  if (!asset) {
    std::printf("TOVELO-TEST served %s 404\n", path.c_str());
    std::fflush(stdout);
    return shell::ui_serve::not_found();
  }
  std::vector<std::pair<std::string, std::string>> headers{{"content-type", asset->mime}, {"cache-control", "no-cache"}};
  if (asset->csp) headers.emplace_back("content-security-policy", *asset->csp);
  std::printf("TOVELO-TEST served %s 200 %s policy %s\n", path.c_str(), asset->mime.c_str(),
              asset->csp ? asset->csp->c_str() : "none");
  std::fflush(stdout);
  return shell::SchemeResponse{200, std::move(headers), std::move(asset->bytes)};
}

// A health scan that finds the disk almost full.
class LowDiskScan final : public core::runtime::Builtin {
 public:
  explicit LowDiskScan(double free_gb) : free_gb_(free_gb) {}
  core::runtime::BuiltinResult run(const nlohmann::json&) const override {
    return nlohmann::json{{"score", 40},
                          {"attention", {{{"area", "disk"}, {"severity", "crit"}, {"summary", "Almost full"}}}},
                          {"disk", {{"free_gb", free_gb_}, {"health", "ok"}}}};
  }

 private:
  double free_gb_;
};

void watch_soon(shell::RunParts& parts, double free_gb, std::optional<std::string> language) {
  parts.setup_parts = [inner = parts.setup_parts, free_gb, language] {
    shell::SetupParts p = inner();
    p.register_functions = [free_gb](core::Core& c) {
      functions::register_all(c.runtime());
      c.runtime().register_("system.health_scan", std::make_unique<LowDiskScan>(free_gb));
    };
    if (language) p.current_language = [language](core::Core&) { return *language; };
    p.start_watch_loop = [](shell::Shell& app, std::function<void(shell::Shell&, std::uint8_t)> set_tone) {
      shell::watch::LoopParts loop = shell::watch::system_parts(std::move(set_tone));
      loop.wait = [first = true](std::chrono::milliseconds d) mutable {
        std::this_thread::sleep_for(first ? std::chrono::milliseconds(2000) : d);
        first = false;
        return true;
      };
      shell::watch::start(app, std::move(loop));
    };
    return p;
  };
}

}  // namespace

int main(int argc, char** argv) {
  // Addresses go to a stand-in instead of the desktop's browser.
  if (const char* opener = std::getenv("TOVELO_TEST_OPENER")) core::links::set_opener_program(opener);
  shell::RunParts parts = shell::app_parts(argc, argv);
  parts.make_shell = [] { return shell::gtk::make_shell({.console_to_stdout = true}); };
  parts.scheme = std::getenv("TOVELO_TEST_BUILT_IN") ? serve_built_in : serve_test_page;
  if (const char* free_gb = std::getenv("TOVELO_TEST_WATCH_FREE_GB")) {
    const char* language = std::getenv("TOVELO_TEST_LANGUAGE");
    watch_soon(parts, std::atof(free_gb), language ? std::optional<std::string>(language) : std::nullopt);
  }
  return shell::run(parts);
}
