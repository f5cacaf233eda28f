/*
 * Reads whole files and tidies text, so that callers meet a single empty case, whether reading
 * failed or only blanks were found.
 */
#include "app/functions/system/source.hpp"

#include "common/fs/files.hpp"
#include "common/text/utf8.hpp"

namespace functions::system {

std::optional<std::string> file_text(const std::filesystem::path& path) {
  auto bytes = tovelo_common::fs::read_file(path);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

std::optional<std::string> trimmed_text(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  // `t` is a view into this string, so the result has to be copied out.
  const std::string valid = tovelo_common::text::lossy_utf8(*text);
  const std::string_view t = tovelo_common::text::trim_white_space(valid);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

}  // namespace functions::system
