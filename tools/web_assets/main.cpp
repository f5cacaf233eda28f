// Build tool: turns the built web UI (a folder holding index.html and its assets) into the C++
// asset table the app serves its pages from. Every file is stored Brotli-compressed with its MIME
// type, and the table records the hash-source of the page's module script, which the page's
// content-security-policy header names.
//
//   tovelo-web-assets OUT.cpp [DIR]
//
// Without DIR the table is empty (a build without the web UI). The page must carry the app's own
// policy in its meta element and no inline script, or the build stops: either would leave a page
// that the header blocks.

#include <brotli/encode.h>

#include <algorithm>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "app/shell/app_config.hpp"
#include "common/crypto/crypto.hpp"
#include "common/encoding/base64.hpp"
#include "common/fs/files.hpp"

namespace {

namespace fs = std::filesystem;

struct File {
  std::string path;  // relative, with "/" separators
  std::string mime;
  std::string bytes;
  std::string brotli;
};

// Only the kinds of file the web build writes.
std::string mime_of(std::string_view path) {
  static const std::pair<std::string_view, std::string_view> types[] = {
      {".html", "text/html"},  {".js", "text/javascript"}, {".css", "text/css"},
      {".map", "application/json"}, {".json", "application/json"}, {".svg", "image/svg+xml"},
      {".png", "image/png"},   {".ico", "image/x-icon"},   {".woff2", "font/woff2"},
      {".txt", "text/plain"},
  };
  for (auto [ext, mime] : types)
    if (path.ends_with(ext)) return std::string(mime);
  return "application/octet-stream";
}

std::expected<std::string, std::string> compress(const std::string& bytes) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16, '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data())))
    return std::unexpected("brotli failed");
  out.resize(size);
  return out;
}

std::expected<std::vector<File>, std::string> read_tree(const fs::path& root) {
  std::vector<File> files;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    File f;
    f.path = it->path().lexically_relative(root).generic_string();
    f.mime = mime_of(f.path);
    tovelo_common::fs::ReadRules rules;
    rules.max_bytes = std::size_t{64} << 20;
    auto bytes = tovelo_common::fs::read_file(it->path(), rules);
    if (!bytes) return std::unexpected("cannot read " + it->path().string());
    f.bytes = std::move(*bytes);
    auto packed = compress(f.bytes);
    if (!packed) return std::unexpected(packed.error() + " on " + f.path);
    f.brotli = std::move(*packed);
    files.push_back(std::move(f));
  }
  if (ec) return std::unexpected("cannot list " + root.string() + ": " + ec.message());
  std::ranges::sort(files, {}, &File::path);
  return files;
}

// The page's checks, and the hash-source of its module script.
std::expected<std::string, std::string> script_hash(const std::vector<File>& files) {
  auto page = std::ranges::find(files, std::string("index.html"), &File::path);
  if (page == files.end()) return std::unexpected("no index.html");
  const std::string& html = page->bytes;
  std::smatch m;
  static const std::regex meta(R"re(<meta http-equiv="Content-Security-Policy" content="([^"]*)")re");
  if (!std::regex_search(html, m, meta)) return std::unexpected("index.html carries no content-security-policy");
  if (m[1].str() != shell::content_security_policy)
    return std::unexpected("index.html's policy is not the app's: " + m[1].str());
  static const std::regex any_script(R"re(<script\b[^>]*>)re");
  static const std::regex module_src(R"re(^<script type="module" crossorigin src="/([^"]+)">$)re");
  std::string hash;
  for (std::sregex_iterator it(html.begin(), html.end(), any_script), end; it != end; ++it) {
    std::string tag = it->str();
    std::smatch src;
    if (!std::regex_match(tag, src, module_src)) return std::unexpected("index.html has a script the policy blocks: " + tag);
    if (!hash.empty()) return std::unexpected("index.html loads more than one script");
    auto script = std::ranges::find(files, src[1].str(), &File::path);
    if (script == files.end()) return std::unexpected("index.html loads a missing script " + src[1].str());
    auto digest = tovelo_common::crypto::sha256(tovelo_common::crypto::bytes_of(script->bytes));
    hash = "'sha256-" + tovelo_common::encoding::base64_encode(digest) + "'";
  }
  if (hash.empty()) return std::unexpected("index.html loads no module script");
  return hash;
}

std::string cpp_string(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string table_source(const std::vector<File>& files, const std::string& hash) {
  std::string out =
      "// Generated by tovelo-web-assets from the built web UI; do not edit.\n"
      "#include \"app/shell/assets.hpp\"\n\n"
      "namespace shell::assets {\n\nnamespace {\n\n";
  // Octal escapes of three digits, so no following character is read as part of one.
  char buf[8];
  for (std::size_t i = 0; i < files.size(); ++i) {
    out += "constexpr char file_" + std::to_string(i) + "[] =";
    const std::string& b = files[i].brotli;
    for (std::size_t j = 0; j < b.size(); ++j) {
      if (j % 32 == 0) out += j == 0 ? "\n    \"" : "\"\n    \"";
      std::snprintf(buf, sizeof buf, "\\%03o", static_cast<unsigned char>(b[j]));
      out += buf;
    }
    out += b.empty() ? " \"\";\n" : "\";\n";
  }
  out += "\nconstexpr Entry entries[] = {\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::string n = std::to_string(i);
    out += "    {" + cpp_string(files[i].path) + ", " + cpp_string(files[i].mime) +
           ", {file_" + n + ", sizeof file_" + n + " - 1}, " +
           std::to_string(files[i].bytes.size()) + "},\n";
  }
  if (files.empty()) out += "    {},\n";
  out += "};\n\n}  // namespace\n\n"
         "const Table& built_in() {\n"
         "  static const Table table{std::span<const Entry>(entries, " + std::to_string(files.size()) + "), " +
         cpp_string(hash) + "};\n"
         "  return table;\n}\n\n}  // namespace shell::assets\n";
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: tovelo-web-assets OUT.cpp [DIR]\n");
    return 2;
  }
  std::vector<File> files;
  std::string hash;
  if (argc == 3) {
    auto tree = read_tree(argv[2]);
    if (!tree) {
      std::fprintf(stderr, "tovelo-web-assets: %s\n", tree.error().c_str());
      return 1;
    }
    files = std::move(*tree);
    auto h = script_hash(files);
    if (!h) {
      std::fprintf(stderr, "tovelo-web-assets: %s\n", h.error().c_str());
      return 1;
    }
    hash = std::move(*h);
  }
  if (auto w = tovelo_common::fs::write_file_atomic(argv[1], table_source(files, hash)); !w) {
    std::fprintf(stderr, "tovelo-web-assets: %s\n", w.error().c_str());
    return 1;
  }
  return 0;
}
