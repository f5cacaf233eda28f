#pragma once
// The web UI built into the app: its files, found by a request path the way the window shell's
// asset resolver finds them.

#include <cstddef>
#include <optional>
#include <span>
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

// One built-in file as the build stores it: its path without a leading "/", its MIME type, its
// bytes compressed with Brotli and their size uncompressed.
struct Entry {
  std::string_view path;
  std::string_view mime;
  std::string_view brotli;
  std::size_t size = 0;
};

struct Table {
  std::span<const Entry> entries;
  // The hash-source of the page's module script ("'sha256-…'"), empty when no page is built in.
  std::string_view script_hash;
};

// The table the build generated from the web UI's files (empty when the build left them out).
const Table& built_in();

// `resolve` over any table.
std::optional<Asset> resolve_in(const Table& table, std::string_view path);

}  // namespace shell::assets
