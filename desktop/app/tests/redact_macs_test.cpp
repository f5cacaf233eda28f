/*
 * Checks the search for hardware addresses in free text, the rule that ambiguous spellings need a
 * label such as ether or bssid before them, and the conversion to one canonical form. Fixed cases
 * cover the full search and its helper checks. A generated test then holds the faster search over
 * limited runs against the plain regular expressions, which define the right answer.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/core/redact/macs.hpp"

namespace {

using core::redact::find_macs;

// Shows each match as the text found, an equals sign and its canonical form, so one comparison
// covers both position and value. A failed search becomes a single error entry and cannot pass for
// an empty result.
std::vector<std::string> found(const std::string& text) {
  std::vector<std::string> out;
  const auto macs = find_macs(text);
  if (!macs) return {"error: " + macs.error().message};
  for (const auto& c : *macs) out.push_back(text.substr(c.start, c.end - c.start) + "=" + c.canonical);
  return out;
}

TEST(RedactMacsTest, FindMacs) {
  struct Case {
    std::string text;
    std::vector<std::string> expected;
  };
  // The label starts 35 bytes before the number. The 32 bytes that are looked at begin inside the
  // word, leaving just its last two letters, so no label is found.
  const std::string far_label = "ether" + std::string(30, ' ') + "001122334455";
  // Single digits are padded, so 0:1B:2c:3:4:5 becomes 00:1b:2c:03:04:05. A label must stand on
  // the same line, and one group too many, as in the seven-pair case, rejects the whole run.
  const Case cases[] = {
      {"aa:bb:cc:dd:ee:ff", {"aa:bb:cc:dd:ee:ff=aa:bb:cc:dd:ee:ff"}},
      {"AA-BB-CC-DD-EE-FF", {"AA-BB-CC-DD-EE-FF=aa:bb:cc:dd:ee:ff"}},
      {"0:1B:2c:3:4:5 seen", {"0:1B:2c:3:4:5=00:1b:2c:03:04:05"}},
      {"10:20:30:40:50:60", {"10:20:30:40:50:60=10:20:30:40:50:60"}},
      // IPv6 addresses are not hardware addresses.
      {"fe80::1:2:3:4:5:6", {}},
      {"2001:db8:0:0:0:0:2:1", {}},
      {"1:2:3:4:5:6:7", {}},
      // Dotted forms of digits only need a label.
      {"1234.5678.9012", {}},
      {"MAC address: 1234.5678.9012", {"1234.5678.9012=12:34:56:78:90:12"}},
      {"12ab.34cd.56ef", {"12ab.34cd.56ef=12:ab:34:cd:56:ef"}},
      {"version 1.2.1234.5678.9012", {}},
      // Bare forms always need a label.
      {"001122334455", {}},
      {"bssid=001122334455", {"001122334455=00:11:22:33:44:55"}},
      {"ether 00 11 22 33 44 55", {"00 11 22 33 44 55=00:11:22:33:44:55"}},
      {"my_macaddr:001122334455", {"001122334455=00:11:22:33:44:55"}},
      {"ether\n001122334455", {}},
      {far_label, {}},
      {"ether 00 11 22 33 44 55 66", {}},
      // Glued to a word character: no word boundary, no match.
      {"x00:11:22:33:44:55", {}},
      {"00:11:22:33:44:55_", {}},
      {"00:11:22:33:44:55\u00e9", {}},
      // Sorted by start across both kinds.
      {"ether 00 11 22 33 44 55 then aa-bb-cc-dd-ee-ff",
       {"00 11 22 33 44 55=00:11:22:33:44:55", "aa-bb-cc-dd-ee-ff=aa:bb:cc:dd:ee:ff"}},
  };
  for (const Case& c : cases) EXPECT_EQ(found(c.text), c.expected) << c.text;
}

TEST(RedactMacsTest, CanonicalFormsAgree) {
  // Separators, letter case and missing leading zeros must not matter, or one device would be
  // taken for several.
  for (const char* form : {"0:1B:2c:3:4:5", "00-1B-2C-03-04-05", "001B.2C03.0405", "00 1b 2c 03 04 05", "001B2C030405"}) {
    EXPECT_EQ(core::redact::canonical_mac(form), "00:1b:2c:03:04:05") << form;
  }
}

TEST(RedactMacsTest, HexRunsAndLabels) {
  using core::redact::continues_hex_run;
  const auto has_mac_label = [](const std::string& t, std::size_t pos) {
    return core::redact::has_mac_label(t, pos).value();
  };
  const std::string t = "ab:00:11:22:33:44:55";
  // The match would start at byte 3, but ab: before it is one more group, so this is part of a
  // longer run. Five digits such as abcde are no group and do not extend it. After the match a
  // double colon does, as in IPv6, while a single closing colon does not.
  EXPECT_TRUE(continues_hex_run(t, 3, t.size(), ':'));
  EXPECT_FALSE(continues_hex_run("abcde:00:11:22:33:44:55", 6, 23, ':'));
  EXPECT_TRUE(continues_hex_run("00:11:22:33:44:55::", 0, 17, ':'));
  EXPECT_FALSE(continues_hex_run("00:11:22:33:44:55:", 0, 17, ':'));
  EXPECT_TRUE(has_mac_label("HWaddr ", 7));
  // Letters straight after mac make it another word, while bssid counts even inside one.
  EXPECT_FALSE(has_mac_label("macintosh ", 10));
  EXPECT_TRUE(has_mac_label("xbssidx ", 8));
  // Only the last 32 bytes of the line count, cut at a character boundary.
  EXPECT_TRUE(has_mac_label("mac" + std::string(29, ' '), 32));
  EXPECT_FALSE(has_mac_label("mac" + std::string(30, ' '), 33));
  EXPECT_FALSE(has_mac_label("mac\n", 4));
  // These are 33 bytes, so the window would begin on the second byte of the accented letter. The
  // cut must avoid that half character and still keep the label.
  const std::string cut = "\xC3\xA9mac" + std::string(28, ' ');
  EXPECT_TRUE(has_mac_label(cut, cut.size()));
}

}  // namespace

namespace {

// Searching only long enough runs of hex digits and separators (what the filter does) finds what
// a search of the whole text finds.
TEST(RedactMacsTest, RunLimitedSearchFindsTheSameMatches) {
  using core::redact::Regex;
  // With ucp, word boundaries follow Unicode, so an accented letter touching an address prevents a
  // match.
  const auto mac = Regex::compile(core::redact::MAC_RE, {.ucp = true});
  const auto bare = Regex::compile(core::redact::BARE_HEX_ID_RE, {.ucp = true});
  ASSERT_TRUE(mac && bare);
  // Single bytes are drawn, so the two bytes of the accented letter can also turn up apart and the
  // texts include invalid UTF-8.
  const std::string alphabet = "0a1B:-. x_\xC3\xA9";
  std::uint32_t seed = 99;
  for (int n = 0; n < 3000; ++n) {
    std::string t;
    // Lengths run from 10 to 49 bytes. The fixed seed makes each run use the same texts.
    const int len = 10 + static_cast<int>(seed % 40);
    for (int i = 0; i < len; ++i) {
      seed = seed * 1103515245u + 12345u;
      t += alphabet[(seed >> 16) % alphabet.size()];
    }
    seed = seed * 1103515245u + 12345u;
    const auto runs = core::redact::mac_form_matches(t);
    ASSERT_TRUE(runs) << runs.error().message;
    EXPECT_EQ(runs->address, mac->find_all(t).value()) << t;
    EXPECT_EQ(runs->bare, bare->find_all(t).value()) << t;
  }
}

}  // namespace
