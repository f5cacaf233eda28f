#pragma once
// The user's picture of one window, for an attachment: the user picks the window; the answer is
// the PNG as base64, or nothing when the user cancelled.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace core::capture {

struct Capture {
  std::string mime = "image/png";
  std::uint64_t bytes = 0;
  std::string data_base64;
  bool operator==(const Capture&) const = default;

  // {"mime":…,"bytes":…,"data_base64":…}
  std::string to_json() const;
  static Capture of_png(std::span<const std::uint8_t> png);
};

// Runs the interactive capture tool ("-i -W -x -o FILE") into a file of its own in `folder`
// ("capture-{uuid}.png"), reads it and removes it. Nothing when the tool wrote nothing or failed.
std::expected<std::optional<Capture>, std::string> capture_window(const std::filesystem::path& folder,
                                                                  const std::string& tool);

// This desktop's own window pick: the user clicks a window (Escape or another button cancels);
// its picture is taken in memory, no file is written.
std::expected<std::optional<Capture>, std::string> pick_window();

}  // namespace core::capture
