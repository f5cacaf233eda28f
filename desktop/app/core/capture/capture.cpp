/*
 * Runs an external capture tool that writes a PNG file, then turns that file into a Capture
 * holding base64 text. capture_window tells three results apart: an error text when the folder,
 * the file name or running the tool fails, an empty optional when the tool ran but gave no
 * picture, and otherwise the Capture.
 */
#include "app/core/capture/capture.hpp"

#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include "common/encoding/base64.hpp"
#include "common/json/writer.hpp"
#include "common/process/process.hpp"
#include "common/random/random.hpp"

namespace core::capture {

std::string Capture::to_json() const {
  std::string out;
  tovelo_common::json::ObjectWriter w(out);
  w.field("mime", mime);
  w.field("bytes", bytes);
  w.field("data_base64", data_base64);
  w.end();
  return out;
}

Capture Capture::of_png(std::span<const std::uint8_t> png) {
  // The size is that of the raw PNG, not of the text: 3 bytes become 4 characters, yet bytes is 3.
  return Capture{"image/png", png.size(), tovelo_common::encoding::base64_encode(png)};
}

std::expected<std::optional<Capture>, std::string> capture_window(const std::filesystem::path& folder,
                                                                  const std::string& tool) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(ec.message());
  auto id = tovelo_common::random::uuid_v4(*tovelo_common::random::system_random());
  if (!id) return std::unexpected(id.error());
  const auto file = folder / ("capture-" + *id + ".png");
  tovelo_common::process::Options o;
  o.program = tool;
  o.args = {"-i", "-W", "-x", "-o", file.string()};
  o.inherit_env = true;
  o.capture_stdout = false;
  o.capture_stderr = false;
  auto ran = tovelo_common::process::run(o);
  std::vector<std::uint8_t> bytes;
  {
    // This scope closes the file before its removal; a file that cannot be opened leaves bytes
    // empty.
    std::ifstream in(file, std::ios::binary);
    if (in) bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Removed before the results are checked, so that the early returns below do not leave the
  // picture behind.
  std::filesystem::remove(file, ec);
  if (!ran) return std::unexpected("could not run " + tool + ": " + ran.error().message);
  if (!ran->success() || bytes.empty()) return std::optional<Capture>{};
  return std::optional<Capture>{Capture::of_png(bytes)};
}

}  // namespace core::capture
