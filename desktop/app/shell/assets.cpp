/*
 * Maps a request path to a built-in file. The path is decoded and stripped of leading slashes,
 * then candidate names are looked up in order and the first one present is decompressed. HTML
 * pages also get a policy made from the table's script hash.
 */
#include "app/shell/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>

#include "app/shell/app_config.hpp"
#include "common/encoding/percent.hpp"

namespace shell::assets {

namespace {

const Entry* find(const Table& table, std::string_view path) {
  auto it = std::ranges::find(table.entries, path, &Entry::path);
  return it == table.entries.end() ? nullptr : &*it;
}

std::optional<std::string> decompress(const Entry& e) {
  std::string out(e.size, '\0');
  std::size_t size = out.size();
  auto result = BrotliDecoderDecompress(e.brotli.size(), reinterpret_cast<const std::uint8_t*>(e.brotli.data()),
                                        &size, reinterpret_cast<std::uint8_t*>(out.data()));
  // Brotli reads the room from `size` and leaves the bytes written there, so a stream shorter than
  // the recorded size is refused too.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || size != e.size) return std::nullopt;
  return out;
}

}  // namespace

std::optional<Asset> resolve_in(const Table& table, std::string_view path) {
  std::string p = tovelo_common::encoding::percent_decode(path);
  std::size_t start = p.find_first_not_of('/');
  p.erase(0, start == std::string::npos ? p.size() : start);
  // An empty path keeps `dir` empty, so "/" finds "index.html"; "docs" tries "docs", "docs.html",
  // "docs/index.html", then "index.html".
  std::string dir = p.empty() || p.ends_with('/') ? p : p + "/";
  const std::array<std::string, 4> tries{p, p + ".html", dir + "index.html", "index.html"};
  for (const std::string& candidate : tries) {
    const Entry* e = find(table, candidate);
    if (!e) continue;
    auto bytes = decompress(*e);
    // An entry that is found but does not decompress ends the search; later names are not tried.
    if (!bytes) return std::nullopt;
    Asset a{std::string(e->mime), std::move(*bytes), std::nullopt};
    if (a.mime == "text/html") a.csp = page_policy(table.script_hash);
    return a;
  }
  return std::nullopt;
}

std::optional<Asset> resolve(std::string_view path) { return resolve_in(built_in(), path); }

}  // namespace shell::assets
