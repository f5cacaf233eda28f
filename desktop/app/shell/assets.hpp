#pragma once
// The web UI built into the app: its files, found by a request path the way the window shell's
// asset resolver finds them.

#include <optional>
#include <string>
#include <string_view>

namespace shell::assets {

struct Asset {
  std::string mime;
  std::string bytes;
  // The content-security-policy value for an HTML page; nothing for any other file.
  std::optional<std::string> csp;
};

// Decodes percent-escapes in `path`, then tries the path itself, the path with ".html", the path
// followed by "/index.html" and at last "index.html" among the built-in files.
std::optional<Asset> resolve(std::string_view path);

}  // namespace shell::assets
