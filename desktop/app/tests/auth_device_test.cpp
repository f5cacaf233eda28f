// Device details, the device key, the signed texts and the keychain item's text: parsers with
// fixtures, goldens checked against values made with other tools (openssl, sha256sum).
#include <gtest/gtest.h>

#include <map>

#include "app/core/auth/device.hpp"
#include "app/core/auth/stored.hpp"
#include "common/encoding/base64.hpp"
#include "common/json/writer.hpp"
#include "testing/support.hpp"

namespace {

using namespace core::auth;
using tovelo_testing::TempDir;
using tovelo_testing::write_file;

// RFC 8032, test 1.
constexpr const char* SEED_B64 = "nWGxne/9WmC6hEr0kuwsxERJxWl7MmkZcDusAxyuf2A=";
// The public half of the seed above, so a seed that is decoded or expanded wrongly shows up as
// another key.
constexpr const char* PUBLIC_B64 = "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=";
constexpr const char* DEVICE = "8c0e4e2a-5b7d-4f3e-9a1c-2d3e4f5a6b7c";
// sha256("tovelo-hardware-id-v1\n2a3b4c5d-6e7f-4a1b-9c2d-3e4f5a6b7c8d")
constexpr const char* HARDWARE_ID = "82664866b37e2725b7e2d8f50c5a644e7501cf48f65117e55f51afd294521c00";

// Holds the traps for the parser: a line that names the key but has no `=`, a serial number under
// another key, and a second UUID that must not win over the first.
constexpr const char* IOREG = R"(+-o J314sAP  <class IOPlatformExpertDevice, id 0x100000227, registered, matched, active, busy 0 (123 ms), retain 40>
    {
      "IOPlatformUUID" is not a value line
      "IOPlatformSerialNumber" = "C02XYZ123ABC"
      "IOPlatformUUID" = "2A3B4C5D-6E7F-4A1B-9C2D-3E4F5A6B7C8D"
      "IOPlatformUUID" = "11111111-1111-1111-1111-111111111111"
    }
)";

TEST(AuthDeviceTest, KeychainItemGolden) {
  // Compares the whole text, including the key order and the escaped quote and backslash in the
  // token, because this is the form in which the item is stored.
  EXPECT_EQ(write_item(StoredAuth{DEVICE, SEED_B64, Session{"ada@example.com", "tok\"1\\", "2026-02-01T00:00:00.000Z"}}),
            R"({"device_id":"8c0e4e2a-5b7d-4f3e-9a1c-2d3e4f5a6b7c","secret_key":"nWGxne/9WmC6hEr0kuwsxERJxWl7MmkZcDusAxyuf2A=","session":{"email":"ada@example.com","token":"tok\"1\\","expires_at":"2026-02-01T00:00:00.000Z"}})");
  // Signed out is an explicit null; the device id and key stay in the item.
  EXPECT_EQ(write_item(StoredAuth{DEVICE, SEED_B64, std::nullopt}),
            R"({"device_id":"8c0e4e2a-5b7d-4f3e-9a1c-2d3e4f5a6b7c","secret_key":"nWGxne/9WmC6hEr0kuwsxERJxWl7MmkZcDusAxyuf2A=","session":null})");
  // The newline in the token has to survive writing and reading.
  const StoredAuth item{DEVICE, SEED_B64, Session{"e", "t\n", "x"}};
  EXPECT_EQ(*read_item(write_item(item)), item);
}

TEST(AuthDeviceTest, DeviceKeyAndDeviceBlockGolden) {
  auto key = signing_key(StoredAuth{DEVICE, SEED_B64, std::nullopt});
  ASSERT_TRUE(key);
  EXPECT_EQ(tovelo_common::encoding::base64_encode(key->public_key), PUBLIC_B64);

  // All five details are set, yet memory and CPU do not appear in the block below; only model,
  // system version and hardware id join the fixed fields. The app version is part of the expected
  // text, so a new version changes both goldens.
  DeviceDetails all{16, "MacBookPro18,3", "14.2.1", "Apple M1 Pro", HARDWARE_ID};
  EXPECT_EQ(tovelo_common::json::to_compact(device_block(DEVICE, key->public_key, all)),
            std::string(R"({"app_version":"0.4.4","hardware_id":")") + HARDWARE_ID +
                R"(","id":"8c0e4e2a-5b7d-4f3e-9a1c-2d3e4f5a6b7c","model":"MacBookPro18,3","os_version":"14.2.1","platform":"macos","public_key":"11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo="})");
  // Unknown details are left out of the block, not sent as null.
  EXPECT_EQ(tovelo_common::json::to_compact(device_block(DEVICE, key->public_key, DeviceDetails{})),
            R"({"app_version":"0.4.4","id":"8c0e4e2a-5b7d-4f3e-9a1c-2d3e4f5a6b7c","platform":"macos","public_key":"11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo="})");
}

TEST(AuthDeviceTest, SignedTextsGolden) {
  // The lengths show that each tag is the bare word, without a newline or terminator. The
  // different tags keep a signature over one kind of text from fitting another kind.
  EXPECT_EQ(REFRESH_TAG.size(), 17u);
  EXPECT_EQ(SIGN_IN_TAG.size(), 17u);
  EXPECT_EQ(HARDWARE_ID_TAG.size(), 21u);
  const std::string refresh = refresh_message(DEVICE, "2025-01-31T08:05:09.042Z", "00112233445566778899aabbccddeeff");
  // Four lines joined by newlines with none at the end; one extra byte would give another
  // signature.
  EXPECT_EQ(refresh,
            "tovelo-refresh-v1\n8c0e4e2a-5b7d-4f3e-9a1c-2d3e4f5a6b7c\n2025-01-31T08:05:09.042Z\n"
            "00112233445566778899aabbccddeeff");
  EXPECT_EQ(sign_in_message("code-1", DEVICE), "tovelo-sign-in-v1\ncode-1\n8c0e4e2a-5b7d-4f3e-9a1c-2d3e4f5a6b7c");
  auto key = signing_key(StoredAuth{DEVICE, SEED_B64, std::nullopt});
  ASSERT_TRUE(key);
  // Made with `openssl pkeyutl -sign -rawin` over the same seed and text.
  EXPECT_EQ(sign(*key, refresh),
            "ZrUewhICGEfUpZvFKeY2phlxg1n/o1zA8wC3vj85r7N8nTf6YPww9/cCkxTPyybiHKRKIB8dzTaxnytqfRjgAw==");
}

TEST(AuthDeviceTest, StoredKeyThatIsNoSeedIsRefused) {
  // 31 bytes
  auto short_key = signing_key(StoredAuth{DEVICE, "nWGxne/9WmC6hEr0kuwsxERJxWl7MmkZcDusAxyufw==", std::nullopt});
  // The text is valid base64 but decodes to 31 bytes, while an Ed25519 seed has 32, so the length
  // needs a check of its own.
  ASSERT_FALSE(short_key);
  EXPECT_EQ(short_key.error(), AuthError::crypto("the stored key has the wrong length"));
  EXPECT_EQ(short_key.error().user_text(), "Something is wrong with this Mac's device key: the stored key has the wrong length");
  auto not_b64 = signing_key(StoredAuth{DEVICE, "not base64!", std::nullopt});
  ASSERT_FALSE(not_b64);
  EXPECT_TRUE(not_b64.error().is<AuthError::Crypto>());
}

TEST(AuthDeviceTest, HardwareIdFromPlatformUuid) {
  EXPECT_EQ(hardware_id_from("2A3B4C5D-6E7F-4A1B-9C2D-3E4F5A6B7C8D"), HARDWARE_ID);
  // Blanks and case are evened out before hashing, so both spellings give one id.
  EXPECT_EQ(hardware_id_from(" 2a3b4c5d-6e7f-4a1b-9c2d-3e4f5a6b7c8d\n"), HARDWARE_ID);
  // 16 hex digits are just enough; the 15 digits in the list below are refused.
  EXPECT_TRUE(hardware_id_from("0123456789abcdef"));
  // An all-zero id is refused because it would give different computers the same hardware id.
  // Letters outside hex, blanks in place of hyphens and blank text fail too.
  for (const char* bad : {"00000000-0000-0000-0000-000000000000", "0123456789abcde", "2A3B4C5D-6E7F-4A1B-9C2D-3E4F5A6B7C8G",
                          "2a3b4c5d 6e7f 4a1b 9c2d 3e4f5a6b7c8d", "", "   "})
    EXPECT_FALSE(hardware_id_from(bad)) << bad;
}

TEST(AuthDeviceTest, IoregParserTakesTheFirstValueLine) {
  EXPECT_EQ(ioreg_platform_uuid(IOREG), "2A3B4C5D-6E7F-4A1B-9C2D-3E4F5A6B7C8D");
  // Spaces around `=` and a Windows line end are tolerated and do not become part of the value.
  EXPECT_EQ(ioreg_platform_uuid("  \"IOPlatformUUID\"   =   \"ab-cd\"\r\n"), "ab-cd");
  EXPECT_EQ(ioreg_platform_uuid("\"IOPlatformUUID\"=abc"), "abc");
  // The quoted key must match as a whole, so the longer name does not count, and the second line
  // has no value.
  EXPECT_FALSE(ioreg_platform_uuid("\"IOPlatformUUIDX\" = \"1\"\n\"IOPlatformUUID\" is here\n"));
  EXPECT_FALSE(ioreg_platform_uuid(""));
}

TEST(AuthDeviceTest, MacToolsAreAskedWithTheirCommandLines) {
  // Answers by full command line; a command that is not listed gives nothing, like a tool that
  // failed. The runner holds the map by reference, so later changes take effect in the same `mac`.
  std::map<std::string, std::optional<std::string>> out;
  std::vector<std::string> asked;
  MacToolSources mac([&](const std::string& program, const std::vector<std::string>& args) {
    std::string line = program;
    for (const auto& a : args) line += " " + a;
    asked.push_back(line);
    auto it = out.find(line);
    return it == out.end() ? std::nullopt : it->second;
  });
  const std::string model100(100, 'M');
  out = {
      {"/usr/sbin/sysctl -n hw.model", model100},
      {"/usr/bin/sw_vers -productVersion", "14.2.1"},
      {"/usr/sbin/sysctl -n machdep.cpu.brand_string", std::string(38, 'c') + "\xC3\xA9\xC3\xA9\xC3\xA9"},
      {"/usr/sbin/sysctl -n hw.memsize", "17179869184"},
      {"/usr/sbin/ioreg -rd1 -c IOPlatformExpertDevice", IOREG},
  };
  DeviceDetails d = DeviceDetails::detect(mac);
  // Fixes the programs, their arguments and their order, and shows that each is asked once per
  // detection.
  EXPECT_EQ(asked, (std::vector<std::string>{"/usr/sbin/sysctl -n hw.model", "/usr/bin/sw_vers -productVersion",
                                             "/usr/sbin/sysctl -n machdep.cpu.brand_string",
                                             "/usr/sbin/sysctl -n hw.memsize",
                                             "/usr/sbin/ioreg -rd1 -c IOPlatformExpertDevice"}));
  // The 100 characters are cut to 80.
  EXPECT_EQ(d.model, std::string(80, 'M'));
  EXPECT_EQ(d.os_version, "14.2.1");
  // The input has 38 + 3 = 41 characters, so one é goes. The limit counts characters, not bytes:
  // the result is 42 bytes long.
  EXPECT_EQ(d.cpu, std::string(38, 'c') + "\xC3\xA9\xC3\xA9");  // 40 characters, no character split
  // 17179869184 bytes divided by 2^30 is 16.
  EXPECT_EQ(d.memory_gb, 16u);
  EXPECT_EQ(d.hardware_id, HARDWARE_ID);

  // Each of these must leave the memory unknown instead of giving a wrong number: a trailing
  // letter, a negative value, one too large for 64 bits and a lone sign. The empty entry stands
  // for a tool without an answer.
  for (const char* mem : {"16g", "", "-17179869184", "99999999999999999999", "+"}) {
    out["/usr/sbin/sysctl -n hw.memsize"] = std::string(mem).empty() ? std::nullopt : std::optional<std::string>(mem);
    EXPECT_FALSE(DeviceDetails::detect(mac).memory_gb) << mem;
  }
  out.clear();
  // When no tool answers, detection still succeeds and leaves each field empty.
  EXPECT_EQ(DeviceDetails::detect(mac), DeviceDetails{});
}

TEST(AuthDeviceTest, CommandOutputRunsRealProcessesWithinATimeLimit) {
  TempDir dir;
  // Writes a small shell script and makes it executable, so the real process code runs without
  // depending on installed tools.
  auto tool = [&](const char* name, const std::string& body) {
    auto p = dir / name;
    write_file(p, "#!/bin/sh\n" + body + "\n");
    std::filesystem::permissions(p, std::filesystem::perms::owner_all);
    return p.string();
  };
  // The output is trimmed, and what the tool writes to its error stream is not part of it.
  EXPECT_EQ(command_output(tool("ok", "printf '  16.4 \\n'; echo noise >&2"), {}), "16.4");
  // The arguments reach the program as they are; `x y` stays one argument because no shell splits
  // it.
  EXPECT_EQ(command_output(tool("args", "printf '%s|' \"$@\""), {"-n", "hw.model", "x y"}), "-n|hw.model|x y|");
  // A failing exit status discards output that looks valid, and so does death by a signal in the
  // next case.
  EXPECT_FALSE(command_output(tool("fails", "echo 17179869184; exit 1"), {}));
  EXPECT_FALSE(command_output(tool("killed", "echo 1; kill -9 $$"), {}));
  EXPECT_FALSE(command_output(tool("quiet", "printf '  \\n'"), {}));
  // The byte 0xFF is no valid UTF-8 and becomes U+FFFD. The literal is split because `b` would
  // otherwise be read as one more digit of the hex escape.
  EXPECT_EQ(command_output(tool("bytes", "printf 'a\\377b'"), {}), "a\xEF\xBF\xBD" "b");
  EXPECT_FALSE(command_output((dir / "missing").string(), {}));
  // A tool that hangs (and a child that keeps its pipe open) is cut off at the limit.
  EXPECT_FALSE(command_output(tool("hangs", "sleep 30 & echo late; wait"), {}, std::chrono::milliseconds(200)));
}

TEST(AuthDeviceTest, LinuxSourcesReadThisSystemsFiles) {
  // The reader gets a root directory of its own, so the test depends on these files and not on the
  // computer it runs on.
  TempDir root;
  write_file(root / "sys/class/dmi/id/product_name", "ThinkPad X1 Carbon Gen 11\n");
  write_file(root / "etc/os-release", "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\nPRETTY_NAME=\"Debian 12\"\n");
  write_file(root / "proc/cpuinfo", "processor\t: 0\nmodel name\t: 13th Gen Intel(R) Core(TM) i7-1365U\n\nprocessor\t: 1\n");
  write_file(root / "proc/meminfo", "MemTotal:       32603228 kB\nMemFree: 1 kB\n");
  write_file(root / "etc/machine-id", "2a3b4c5d6e7f4a1b9c2d3e4f5a6b7c8d\n");
  LinuxSources linux_sources(root.path().string());
  DeviceDetails d = DeviceDetails::detect(linux_sources);
  EXPECT_EQ(d.model, "ThinkPad X1 Carbon Gen 11");
  // Taken from `VERSION_ID` without its quotes, not from the name meant for display.
  EXPECT_EQ(d.os_version, "12");
  EXPECT_EQ(d.cpu, "13th Gen Intel(R) Core(TM) i7-1365U");
  // 32603228 kB divided by 1048576 is about 31.09, given as 31.
  EXPECT_EQ(d.memory_gb, 31u);
  // A machine id has no hyphens and is hashed as it stands, which gives another id than the
  // hyphenated form would.
  EXPECT_EQ(d.hardware_id, hardware_id_from("2a3b4c5d6e7f4a1b9c2d3e4f5a6b7c8d"));

  TempDir empty;
  LinuxSources none(empty.path().string());
  // With none of the files present the details are empty, and no error is raised.
  EXPECT_EQ(DeviceDetails::detect(none), DeviceDetails{});
  // This computer's own details never fail.
  (void)DeviceDetails::detect();
}

TEST(AuthDeviceTest, RandomHex) {
  auto a = random_hex(16), b = random_hex(16);
  ASSERT_TRUE(a && b);
  // Two digits a byte: 16 bytes give 32 characters and 300 give 600, while 0 bytes give an empty
  // text and no error.
  EXPECT_EQ(a->size(), 32u);
  for (char c : *a) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
  EXPECT_NE(*a, *b);
  EXPECT_EQ(*random_hex(0), "");
  EXPECT_EQ(random_hex(300)->size(), 600u);
}

}  // namespace
