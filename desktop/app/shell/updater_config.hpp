#pragma once
// The self-updater's settings and the bundle's resources, fixed when the app is built. The
// updater reads `UpdaterConfig`; the running app never consults `BundleSettings`.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

// Where the updater asks for a newer version, and the minisign public key that a download's
// signature must verify with before anything is installed.
struct UpdaterConfig {
  // One address; the updater fills the placeholders each time it asks (`fill_endpoint`).
  std::vector<std::string> endpoints;
  // The key as the updater takes it: Base64 of a minisign public key file. Empty when this build
  // has no key, in which case no update may be installed.
  std::string pubkey;
  bool operator==(const UpdaterConfig&) const = default;
};

inline constexpr std::string_view update_path = "/api/updates/{{target}}/{{arch}}/{{current_version}}";

// The settings for an API host ("https://api.example"), with the update path appended.
UpdaterConfig updater_config(std::string_view api_host, std::string pubkey);

// The plug-in settings as the window shell reads them: {"updater":{"endpoints":[…],"pubkey":…}}.
std::string updater_plugin_settings(const UpdaterConfig& config);

// The endpoint with {{target}}, {{arch}} and {{current_version}} replaced.
std::string fill_endpoint(std::string_view endpoint, std::string_view target, std::string_view arch,
                          std::string_view current_version);

// This build's operating system and processor in the updater's words ("linux", "x86_64").
std::string_view updater_target();
std::string_view updater_arch();

// A minisign public key, decoded from the updater's Base64 form.
struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
  std::string comment;  // the first line without its line feed
};

// Checks the whole form: 152 Base64 characters; two lines each ending in a line feed; a comment
// ending in the key id as 16 hex digits; a key line of 56 Base64 characters holding "Ed", the
// same key id and a 32-byte Ed25519 key that is a curve point.
std::expected<MinisignPublicKey, std::string> decode_minisign_pubkey(std::string_view base64);

// The same key in the updater's form, from its parts (used to make keys for tests and releases).
std::string encode_minisign_pubkey(std::span<const std::uint8_t, 8> key_id, std::span<const std::uint8_t, 32> key);

// What the bundle is made of.
struct BundleSettings {
  std::vector<std::string> icons;
  std::vector<std::string> external_bin;
  std::string minimum_macos;
};

BundleSettings bundle_settings();

// An image of 8-bit RGBA pixels, row by row.
struct WindowIcon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
  bool operator==(const WindowIcon&) const = default;
};

// A PNG file decoded to RGBA.
std::expected<WindowIcon, std::string> decode_png(std::span<const std::uint8_t> png);

// The icon for windows without one of their own: the first bundle icon, built into the program.
std::expected<WindowIcon, std::string> default_window_icon();

// The settings built into this program (build settings TOVELO_UPDATE_HOST and TOVELO_UPDATER_PUBKEY).
UpdaterConfig built_in_updater_config();

}  // namespace shell
