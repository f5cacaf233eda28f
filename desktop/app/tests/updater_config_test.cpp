// The self-updater's settings: the endpoint and its placeholders, the plug-in settings' shape and
// the minisign public key's form, checked with throwaway keys made here.

#include <gtest/gtest.h>

#include <array>
#include <string>

#include <nlohmann/json.hpp>

#include "app/shell/app_config.hpp"
#include "app/shell/updater_config.hpp"
#include "app/version.hpp"
#include "common/crypto/crypto.hpp"
#include "common/encoding/base64.hpp"

namespace {

namespace enc = tovelo_common::encoding;

// A key in the three forms the tests need: the raw id, the key pair, and the encoded text that
// goes into the settings.
struct Throwaway {
  std::array<std::uint8_t, 8> id{};
  tovelo_common::crypto::Ed25519KeyPair pair;
  std::string pubkey;
};

Throwaway make_key() {
  Throwaway k;
  k.pair = tovelo_common::crypto::ed25519_generate();
  // The id is the first 8 bytes of the public key's SHA-256, so it is fixed by the key and differs
  // from one key to the next.
  const auto seed = tovelo_common::crypto::sha256(k.pair.public_key);
  std::copy_n(seed.begin(), 8, k.id.begin());
  k.pubkey = shell::encode_minisign_pubkey(k.id, k.pair.public_key);
  return k;
}

// The key file as text, to spoil one part of it.
std::string file_of(const std::string& pubkey) {
  // Takes only text known to be base64, such as the pubkey of make_key: the decoded result is used
  // without a check.
  auto bytes = enc::base64_decode(pubkey);
  return {bytes->begin(), bytes->end()};
}

// Undoes file_of. A spoiled file wrapped this way still passes the base64 step, so a later check
// has to refuse it.
std::string pubkey_of(std::string_view file) { return enc::base64_encode(file); }

TEST(UpdaterConfig, EndpointIsTheApiHostWithTheUpdatePath) {
  for (std::string host : {"https://api.tovelo.app", "https://api.tovelo.app/", "https://updates.example.org"}) {
    // The empty key does not stop the endpoint from being built; the two settings are independent
    // here.
    const auto config = shell::updater_config(host, "");
    ASSERT_EQ(config.endpoints.size(), 1u) << host;
    while (host.back() == '/') host.pop_back();
    EXPECT_EQ(config.endpoints[0], host + "/api/updates/{{target}}/{{arch}}/{{current_version}}");
  }
}

TEST(UpdaterConfig, PlaceholdersAreFilledInOrder) {
  const auto endpoint = shell::updater_config("https://api.tovelo.app", "").endpoints[0];
  EXPECT_EQ(shell::fill_endpoint(endpoint, "darwin", "aarch64", "0.4.4"),
            "https://api.tovelo.app/api/updates/darwin/aarch64/0.4.4");
  // This build's own values, and the running version.
  const std::string own = shell::fill_endpoint(endpoint, shell::updater_target(), shell::updater_arch(),
                                               tovelo_desktop::app_version);
  // Target and version are written out, so a new app version has to be entered here as well. The
  // architecture comes from the function under test and is pinned separately below, for the two
  // processors named there.
  EXPECT_EQ(own, "https://api.tovelo.app/api/updates/linux/" + std::string(shell::updater_arch()) + "/0.4.4");
  EXPECT_EQ(shell::updater_target(), "linux");
#if defined(__x86_64__)
  EXPECT_EQ(shell::updater_arch(), "x86_64");
#elif defined(__aarch64__)
  EXPECT_EQ(shell::updater_arch(), "aarch64");
#endif
  // Changing the host changes nothing else.
  EXPECT_EQ(shell::fill_endpoint(shell::updater_config("https://other.example", "").endpoints[0], "darwin",
                                 "aarch64", "0.4.4"),
            "https://other.example/api/updates/darwin/aarch64/0.4.4");
}

TEST(UpdaterConfig, PluginSettingsHoldExactlyEndpointsAndKey) {
  const auto key = make_key();
  const auto config = shell::updater_config("https://api.tovelo.app", key.pubkey);
  const auto json = nlohmann::json::parse(shell::updater_plugin_settings(config));
  // The sizes are checked along with the members, so a setting added by mistake fails the test as
  // much as a missing one.
  ASSERT_EQ(json.size(), 1u);
  const auto& updater = json.at("updater");
  ASSERT_EQ(updater.size(), 2u) << updater.dump();
  EXPECT_EQ(updater.at("endpoints"), nlohmann::json::array({config.endpoints[0]}));
  EXPECT_EQ(updater.at("pubkey"), key.pubkey);
}

TEST(UpdaterConfig, ThrowawayKeyHasTheMinisignForm) {
  const auto key = make_key();
  // 152 base64 characters hold at most 114 bytes. The key line with its line feed takes 57 of
  // them, which leaves 57 for the comment line with its own.
  ASSERT_EQ(key.pubkey.size(), 152u);
  const std::string file = file_of(key.pubkey);
  const auto first = file.find('\n');
  ASSERT_NE(first, std::string::npos);
  const std::string comment = file.substr(0, first);
  const std::string line = file.substr(first + 1);
  // The 42 raw bytes encode to 56 characters without padding (42 / 3 * 4), and the line feed makes
  // 57.
  ASSERT_EQ(line.size(), 57u);
  EXPECT_EQ(line.back(), '\n');
  auto raw = enc::base64_decode(line.substr(0, 56));
  ASSERT_TRUE(raw);
  ASSERT_EQ(raw->size(), 42u);
  EXPECT_EQ((*raw)[0], 'E');
  EXPECT_EQ((*raw)[1], 'd');
  // The raw bytes are 2 for the algorithm, 8 for the key id and 32 for the public key, so the id
  // starts at 2 and the key at 10.
  EXPECT_TRUE(std::equal(key.id.begin(), key.id.end(), raw->begin() + 2));
  EXPECT_TRUE(std::equal(key.pair.public_key.begin(), key.pair.public_key.end(), raw->begin() + 10));

  // Decoding must give back the parts that went in, with the comment free of its line feed.
  auto decoded = shell::decode_minisign_pubkey(key.pubkey);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->key_id, key.id);
  EXPECT_EQ(decoded->key, key.pair.public_key);
  EXPECT_EQ(decoded->comment, comment);
  // The comment ends in the key id as 16 hex digits.
  const std::string hex = comment.substr(comment.size() - 16);
  // Upper case only: a lower-case digit would be found here and fail the check.
  EXPECT_EQ(hex.find_first_not_of("0123456789ABCDEF"), std::string::npos) << hex;
}

// Each case spoils one thing and leaves the rest of the key sound, so the error text shows which
// check turned it away.
TEST(UpdaterConfig, SpoiledKeysAreRefused) {
  const auto key = make_key();
  const std::string file = file_of(key.pubkey);
  const auto first = file.find('\n');
  const std::string comment = file.substr(0, first);
  // Stops before the final line feed, so that each case can put it back or leave it out.
  const std::string line = file.substr(first + 1, 56);
  auto raw = *enc::base64_decode(line);
  // Builds the file anew around changed raw bytes. As long as there are still 42 of them, the text
  // stays at 152 characters and gets past the length check.
  auto with_raw = [&](std::vector<std::uint8_t> r) { return pubkey_of(comment + "\n" + enc::base64_encode(r) + "\n"); };

  auto other_algorithm = raw;
  other_algorithm[1] = 'D';
  auto other_id = raw;
  // Flips one bit of the first id byte, while the comment goes on naming the old id.
  other_id[2] ^= 0x01;
  auto no_point = raw;  // y = 2 has no x on the curve
  std::fill(no_point.begin() + 10, no_point.end(), 0);
  // Ed25519 stores y with its lowest byte first, so a 2 in the first key byte and zeros after it
  // give y = 2. The id is left alone, so the id check passes.
  no_point[10] = 2;
  std::string other_comment = comment;
  // Swaps the last digit for another valid one: the comment still ends in 16 hex digits, just not
  // the right ones.
  other_comment.back() = other_comment.back() == '0' ? '1' : '0';

  // The field because is a part of the expected error, not all of it. The rows that spoil the line
  // structure replace a line feed with a space or a hyphen instead of dropping it, since a shorter
  // text would be refused for its length first.
  const struct {
    const char* what;
    std::string pubkey;
    const char* because;
  } cases[] = {
      {"empty", "", "characters, not 152"},
      {"one character short", key.pubkey.substr(1), "characters, not 152"},
      {"not base64", std::string(152, '!'), "not Base64"},
      {"no final line feed", pubkey_of(file.substr(0, file.size() - 1) + " "), "two lines"},
      {"one line", pubkey_of(comment + "-" + line + "\n"), "the key line is"},
      {"another algorithm", with_raw(other_algorithm), "not an Ed25519 key"},
      {"the id in the key line differs", with_raw(other_id), "does not end in the key id"},
      {"the comment's id differs", pubkey_of(other_comment + "\n" + line + "\n"), "does not end in the key id"},
      {"not a curve point", with_raw(no_point), "not an Ed25519 public key"},
  };
  for (const auto& c : cases) {
    auto decoded = shell::decode_minisign_pubkey(c.pubkey);
    ASSERT_FALSE(decoded) << c.what;
    EXPECT_NE(decoded.error().find(c.because), std::string::npos) << c.what << ": " << decoded.error();
  }
}

TEST(UpdaterConfig, AppConfigurationCarriesTheBuiltInSettings) {
  auto app = run::inner();
  ASSERT_TRUE(app) << app.error();
  EXPECT_EQ(app->updater, shell::built_in_updater_config());
  ASSERT_EQ(app->updater.endpoints.size(), 1u);
  // Only the scheme and the path are pinned; the host is left open.
  EXPECT_TRUE(app->updater.endpoints[0].starts_with("https://")) << app->updater.endpoints[0];
  EXPECT_TRUE(app->updater.endpoints[0].ends_with(shell::update_path));
  EXPECT_EQ(app->bundle.external_bin, std::vector<std::string>{"binaries/tovelo-helper"});
  ASSERT_EQ(app->bundle.icons.size(), 5u);
  // The order of the icons matters: the window icon is decoded from the first one, which therefore
  // has to be the 32 by 32 image.
  EXPECT_EQ(app->bundle.icons[0], "icons/32x32.png");
  EXPECT_EQ(app->bundle.icons[2], "icons/128x128@2x.png");
  EXPECT_EQ(app->window_icon, *shell::default_window_icon());
}

TEST(UpdaterConfig, DefaultWindowIconIsTheFirstIconDecoded) {
  auto icon = shell::default_window_icon();
  ASSERT_TRUE(icon) << icon.error();
  ASSERT_EQ(icon->width, 32u);
  ASSERT_EQ(icon->height, 32u);
  ASSERT_EQ(icon->rgba.size(), 4096u);
  // Pixels lie row by row, four bytes each, with alpha last. For (31, 31) that is (31 * 32 + 31) *
  // 4 + 3 = 4095, the last byte of the 4096.
  auto alpha = [&](int x, int y) { return icon->rgba[(y * 32 + x) * 4 + 3]; };
  auto pixel = [&](int x, int y) { return &icon->rgba[(y * 32 + x) * 4]; };
  EXPECT_EQ(alpha(0, 0), 0) << "a transparent background";
  EXPECT_EQ(alpha(31, 31), 0);
  const std::uint8_t* side = pixel(16, 5);  // inside the rounded square, above the tick
  EXPECT_EQ(side[3], 255);
  EXPECT_GT(side[1], side[0]) << "green";
  EXPECT_GT(side[1], side[2]);
  int soft = 0;
  // Starts at the first alpha byte and goes on in steps of four, counting values that are neither
  // clear nor solid.
  for (std::size_t i = 3; i < icon->rgba.size(); i += 4) soft += icon->rgba[i] > 0 && icon->rgba[i] < 255;
  EXPECT_GT(soft, 8) << "anti-aliased, partly transparent edges";
  // Half of the eight-byte PNG signature: input cut off this early must give an error, not an
  // image.
  EXPECT_FALSE(shell::decode_png(std::vector<std::uint8_t>{0x89, 'P', 'N', 'G'}));
}

}  // namespace
