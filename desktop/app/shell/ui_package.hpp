#pragma once
// Downloaded web UI packages in the data folder: the signed manifest, version texts and their
// order, the checks that decide whether an installed package may be used, the marker of a
// package whose screens did not start, and removing old packages. Works on the file system only.

#include <array>
#include <compare>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/signing/signing.hpp"

namespace shell::ui_package {

inline constexpr std::string_view packages_folder = "ui-packages";
inline constexpr std::string_view failed_marker = ".failed";
inline constexpr std::string_view manifest_file = "manifest.json";
inline constexpr std::string_view signature_file = "manifest.sig.json";

struct UiFile {
  std::string path;
  std::string sha256;
  std::uint64_t size = 0;
  bool operator==(const UiFile&) const = default;
};

struct UiManifest {
  std::uint32_t format = 0;
  std::string version;
  std::string min_core;
  std::vector<UiFile> files;
  bool operator==(const UiManifest&) const = default;
};

struct UiError {
  enum class Kind { Signature, Invalid, Io, Manifest };
  Kind kind;
  // Invalid: the message; Io: the system's text; Manifest: the JSON reader's text.
  std::string detail;
  std::optional<tovelo_common::signing::SignatureError> signature;

  std::string text() const;
};

// Three parts of 1 to 9 ASCII digits separated by ".".
bool version_ok(std::string_view v);
// The numeric triple of the version order: the text before the first "-", its first three
// "."-parts as unsigned numbers (a leading "+" accepted; anything unreadable counts as 0).
std::array<std::uint64_t, 3> parse_version(std::string_view v);
std::strong_ordering compare_versions(std::string_view a, std::string_view b);
inline bool newer(std::string_view a, std::string_view b) { return compare_versions(a, b) > 0; }

// Not empty, no leading "/", no "\", and no part that is empty, "." or "..".
bool safe_relative(std::string_view path);

// Reads `manifest.json` as a manifest ("struct UiManifest" / "struct UiFile" in its errors).
std::expected<UiManifest, std::string> read_manifest(std::string_view bytes);

// Checks the package folder in order: files, signature, manifest, format, versions, index.html,
// min_core, then each listed file (safe path, no symbolic link on the way, size, SHA-256).
std::expected<UiManifest, UiError> verify_package(const std::filesystem::path& dir, std::string_view key_set,
                                                  std::string_view app_version);

// The well-formed version names of the folders in `<data>/ui-packages`, newest first.
std::vector<std::string> installed_versions(const std::filesystem::path& data_dir);

struct Picked {
  std::string version;
  std::filesystem::path folder;
  // The verified manifest: the only files the package may serve.
  UiManifest manifest;
};

// The newest installed package strictly newer than `builtin_version` that is not marked failed,
// verifies and names itself by its folder's name; each one passed over is logged.
std::optional<Picked> pick(const std::filesystem::path& data_dir, std::string_view key_set,
                           std::string_view builtin_version);

bool is_failed(const std::filesystem::path& package_dir);

// Keeps the `keep` newest package folders, removes the older ones and every "*.tmp" entry.
void prune(const std::filesystem::path& data_dir, std::size_t keep);

// True when no component of `rel` below `root` is a symbolic link (each is looked at itself).
bool no_link_below(const std::filesystem::path& root, std::string_view rel);

// A listed file's bytes, read whole without following a link and never more than its stated
// size; nothing when it is not there as such a file.
std::optional<std::string> read_listed(const std::filesystem::path& dir, const UiFile& file);

}  // namespace shell::ui_package
