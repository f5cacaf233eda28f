// The desktop app with test pages: the same start-up as tovelo-desktop, but the scheme serves the
// files of $TOVELO_TEST_PAGES (with the app's headers) and the pages' console goes to stdout, so
// the desktop tests can see what a page did. Addresses are opened by $TOVELO_TEST_OPENER when set.

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "app/core/links/links.hpp"
#include "app/shell/gtk/gtk_shell.hpp"
#include "app/shell/ui_serve.hpp"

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

}  // namespace

int main(int argc, char** argv) {
  // Addresses go to a stand-in instead of the desktop's browser.
  if (const char* opener = std::getenv("TOVELO_TEST_OPENER")) core::links::set_opener_program(opener);
  shell::RunParts parts = shell::app_parts(argc, argv);
  parts.make_shell = [] { return shell::gtk::make_shell({.console_to_stdout = true}); };
  parts.scheme = serve_test_page;
  return shell::run(parts);
}
