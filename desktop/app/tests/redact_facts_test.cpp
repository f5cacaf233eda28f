/*
 * Checks how facts about the computer, its saved Wi-Fi networks and its printers are read from
 * system files and command output. Most tests fill a FakeTools object with environment values,
 * file contents and command answers, wrap it in the macOS or Linux sources, and compare what the
 * finders return; the recorded runs then show which commands were asked and with what limits. The
 * interface tests call the parsers directly. The last test alone uses the sources of the machine
 * it runs on.
 */
#include <gtest/gtest.h>

#include <plist/plist.h>

#include <cstdlib>

#include "app/core/interfaces/interfaces.hpp"
#include "app/core/redact/facts.hpp"
#include "testing/fake_tools.hpp"

namespace {

using core::redact::DeviceFacts;
using core::redact::MacSources;
using core::redact::Printer;
using tovelo_testing::FakeTools;

// Doubles as the key in FakeTools::files, so it must equal the path the code under test reads,
// letter for letter.
const std::string plist_path = "/Library/Preferences/SystemConfiguration/NetworkInterfaces.plist";

// Takes pairs of interface type and device name. They go into the XML unescaped, so they must not
// hold characters such as & or <.
std::string interfaces_plist(const std::vector<std::pair<std::string, std::string>>& typed_names) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>Interfaces</key><array>";
  for (const auto& [type, name] : typed_names) {
    xml += "<dict><key>BSD Name</key><string>" + name + "</string><key>SCNetworkInterfaceType</key><string>" + type +
           "</string></dict>";
  }
  // A string that is no dictionary closes every list, so each use also checks that such an entry
  // is passed over.
  xml += "<string>not a dict</string></array></dict></plist>";
  return xml;
}

// Turns XML into the binary property list format, to show that the parser takes both.
std::string to_binary(const std::string& xml) {
  plist_t p = nullptr;
  plist_from_xml(xml.data(), static_cast<uint32_t>(xml.size()), &p);
  char* bin = nullptr;
  uint32_t len = 0;
  plist_to_bin(p, &bin, &len);
  // Copied by length, as binary data can hold zero bytes. The buffer belongs to the caller and is
  // released with free, the node tree with plist_free.
  std::string out(bin, len);
  free(bin);
  plist_free(p);
  return out;
}

TEST(RedactInterfacesTest, WifiInList) {
  using core::interfaces::wifi_in_list;
  const std::string xml = interfaces_plist({{"Ethernet", "en0"}, {"IEEE80211", "en1"}, {"IEEE80211", "en1"},
                                            {"IEEE80211", "EN2"}, {"IEEE80211", "awdl0"}});
  // Keeps the order of the list and drops the Ethernet entry, the repeated en1 and the upper-case
  // EN2.
  EXPECT_EQ(wifi_in_list(xml), (std::vector<std::string>{"en1", "awdl0"}));
  EXPECT_EQ(wifi_in_list(to_binary(xml)), (std::vector<std::string>{"en1", "awdl0"}));
  // An empty list is an answer: interfaces were listed and none is Wi-Fi. nullopt means there was
  // no usable list, as in the cases below, and lets the caller try another source.
  EXPECT_EQ(wifi_in_list(interfaces_plist({{"Ethernet", "en0"}})), std::vector<std::string>{});
  EXPECT_EQ(wifi_in_list(interfaces_plist({})), std::nullopt);
  EXPECT_EQ(wifi_in_list("<plist version=\"1.0\"><dict><key>Other</key><array/></dict></plist>"), std::nullopt);
  EXPECT_EQ(wifi_in_list("<plist version=\"1.0\"><array/></plist>"), std::nullopt);
  EXPECT_EQ(wifi_in_list("not a plist"), std::nullopt);
  EXPECT_EQ(wifi_in_list(""), std::nullopt);
}

TEST(RedactInterfacesTest, WifiInPorts) {
  using core::interfaces::wifi_in_ports;
  const std::string listing =
      "\r\nHardware Port: Thunderbolt Bridge\nDevice: bridge0\nEthernet Address: aa\n\n"
      "Hardware Port: Wi-Fi\r\nDevice: en1\r\n\nHardware Port: Wi-Fi 2\nDevice:  en3 \n"
      "Device: en4\nHardware Port: AirPort\nEthernet Address: x\nDevice: en1\n"
      "Hardware Port: Wi-Fi\nDevice: Wi-Fi0\n";
  // A device counts only as the first one under a Wi-Fi port heading. So en4, a second device
  // under the same heading, is dropped, the en1 under AirPort is a repeat, and Wi-Fi0 is no valid
  // device name. Carriage returns and extra blanks are trimmed.
  EXPECT_EQ(wifi_in_ports(listing), (std::vector<std::string>{"en1", "en3"}));
  EXPECT_EQ(wifi_in_ports(""), std::vector<std::string>{});
}

TEST(RedactInterfacesTest, IsWifiPort) {
  using core::interfaces::is_wifi_port;
  // Surrounding blanks are ignored, a number may follow after a space, and the non-breaking hyphen
  // U+2011 counts as a hyphen.
  for (const char* yes : {"Wi-Fi", " Wi-Fi ", "Wi-Fi 2", "Wi\u2011Fi", "WLAN", "Wifi", "AirPort", "AirMac",
                          "\u05E8\u05E9\u05EA \u05D0\u05DC\u05D7\u05D5\u05D8\u05D9\u05EA",
                          "\u0935\u093E\u0908-\u092B\u093C\u093E\u0908"}) {
    EXPECT_TRUE(is_wifi_port(yes)) << yes;
  }
  // Letter case matters, and so does the exact spelling: WiFi fails where Wifi passes, and Wi-Fi2
  // lacks the space before its number.
  for (const char* no : {"wi-fi", "WiFi", "Wi-Fi2", "Ethernet", "Bluetooth PAN", "AirPorts", ""}) {
    EXPECT_FALSE(is_wifi_port(no)) << no;
  }
}

TEST(RedactFactsTest, DetectOnAMac) {
  FakeTools tools;
  tools.environment = {{"USER", "jane"}, {"HOME", "/Users/jane"}};
  // Answers are keyed by the whole command line, arguments included. The blanks and the line end
  // around the name must be trimmed, while the curly apostrophe stays.
  tools.outputs["/usr/sbin/scutil --get ComputerName"] = "  Jane\u2019s MacBook Pro\n";
  tools.outputs["/usr/sbin/scutil --get LocalHostName"] = "Janes-MacBook-Pro\n";
  tools.outputs["/usr/sbin/ioreg -c IOPlatformExpertDevice -d 2"] =
      "+-o Root\n  | \"IOPlatformUUID\" = \"x\"\n  | \"IOPlatformSerialNumber\" = \"C02xK0ABJGH5\"\n";
  MacSources mac(tools);
  const DeviceFacts f = DeviceFacts::detect(mac);
  EXPECT_EQ(f.user_name, "jane");
  EXPECT_EQ(f.home_folder, "/Users/jane");
  EXPECT_EQ(f.computer_name, "Jane\u2019s MacBook Pro");
  EXPECT_EQ(f.local_host_name, "Janes-MacBook-Pro");
  // The serial number is taken from its own quoted key, not from the UUID line before it, and
  // keeps its letter case.
  EXPECT_EQ(f.serial_number, "C02xK0ABJGH5");
  // Each command must run under the shared time limit, so a hanging tool cannot hold up detection
  // for ever.
  for (const auto& run : tools.runs) {
    EXPECT_EQ(run.limit, core::redact::finder_time_limit) << run.command;
    EXPECT_FALSE(run.probe);
  }
}

TEST(RedactFactsTest, AbsentFactsStayAbsent) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string ioreg;
  };
  // Unusable values count as absent: an empty or invalid UTF-8 user name, a home folder that is
  // just the root or ends in a cut character, and serial numbers holding a hyphen or a space.
  const Case cases[] = {
      {{{"USER", ""}, {"HOME", "/"}}, "\"IOPlatformSerialNumber\" = \"C02-XK0\""},
      {{{"USER", "\xFF\xFE"}, {"HOME", "/Users/\xC3"}}, "\"IOPlatformSerialNumber\" = \"C02 XK0\""},
      {{}, "nothing here"},
  };
  for (const Case& c : cases) {
    FakeTools tools;
    tools.environment = c.env;
    tools.outputs["/usr/sbin/scutil --get ComputerName"] = " \n\t";
    tools.outputs["/usr/sbin/ioreg -c IOPlatformExpertDevice -d 2"] = c.ioreg;
    MacSources mac(tools);
    // Equality with a default DeviceFacts covers all the facts at once, including the local host
    // name, for which no answer is set up.
    EXPECT_EQ(DeviceFacts::detect(mac), DeviceFacts{}) << c.ioreg;
  }
}

TEST(RedactFactsTest, SavedWifiNetworksFromThePropertyList) {
  FakeTools tools;
  tools.files[plist_path] = interfaces_plist({{"IEEE80211", "en0"}, {"Ethernet", "en5"}, {"IEEE80211", "en1"}});
  // Names are the lines that begin with a tab, and just that one tab is removed, so the second
  // name keeps its own leading space. The blank name and the line without a leading tab are
  // skipped.
  tools.outputs["/usr/sbin/networksetup -listpreferredwirelessnetworks en0"] =
      "Preferred networks on en0:\n\tSunrise\n\t Spaced\n\t  \nnot\ta name\n\tShared\n";
  tools.outputs["/usr/sbin/networksetup -listpreferredwirelessnetworks en1"] = "Preferred networks on en1:\n\tShared\n\tMoon\r\n";
  MacSources mac(tools);
  // Networks follow the order of the devices. Shared is saved on both en0 and en1 but is listed
  // once, and the carriage return after Moon is gone.
  EXPECT_EQ(core::redact::saved_wifi_networks(mac),
            (std::vector<std::string>{"Sunrise", " Spaced", "Shared", "Moon"}));
}

TEST(RedactFactsTest, SavedWifiNetworksWithoutWifiDevices) {
  FakeTools tools;
  tools.files[plist_path] = interfaces_plist({{"Ethernet", "en0"}});
  // This answer would lead to en0 if it were asked for, so an unwanted fallback would show up in
  // the recorded runs.
  tools.outputs["/usr/sbin/networksetup -listallhardwareports"] = "Hardware Port: Wi-Fi\nDevice: en0\n";
  MacSources mac(tools);
  EXPECT_TRUE(core::redact::saved_wifi_networks(mac).empty());
  EXPECT_TRUE(tools.runs.empty());  // the list said there is no Wi-Fi: networksetup is not asked
}

TEST(RedactFactsTest, SavedWifiNetworksFromTheHardwarePorts) {
  FakeTools tools;
  // A property list without an Interfaces key gives no answer, unlike one that lists no Wi-Fi, so
  // the hardware ports are asked instead.
  tools.files[plist_path] = "<plist version=\"1.0\"><dict/></plist>";
  tools.outputs["/usr/sbin/networksetup -listallhardwareports"] = "Hardware Port: Wi-Fi\nDevice: en1\n";
  tools.outputs["/usr/sbin/networksetup -listpreferredwirelessnetworks en1"] = "Preferred networks on en1:\n\tSunrise\n";
  MacSources mac(tools);
  EXPECT_EQ(core::redact::saved_wifi_networks(mac), std::vector<std::string>{"Sunrise"});
  // One run lists the ports and one lists the networks of en1.
  ASSERT_EQ(tools.runs.size(), 2u);
  EXPECT_EQ(tools.runs[0].limit, core::redact::finder_time_limit);
}

TEST(RedactFactsTest, PrintersFromLpstat) {
  FakeTools tools;
  tools.outputs["/usr/bin/lpstat -l -p"] =
      "\tDescription: before any printer\n"
      "printer Office_4 is idle.  enabled since Mon\n"
      "\tForm mounted:\n"
      "\tDescription: Office printer \n"
      "printer Laser_2 disabled since Tue -\n"
      "\tDescription:   \n"
      "printer  broken\n";
  MacSources mac(tools);
  // A description belongs to the printer line above it, so the first one is ignored. A blank
  // description falls back to the queue name, and the last line, with two spaces after the word
  // printer, has no name and is skipped.
  EXPECT_EQ(core::redact::printers_on_this_mac(mac),
            (std::vector<Printer>{{"Office_4", "Office printer"}, {"Laser_2", "Laser_2"}}));
  ASSERT_EQ(tools.runs.size(), 1u);
  EXPECT_TRUE(tools.runs[0].probe);
  EXPECT_EQ(tools.runs[0].limit, core::redact::lpstat_time_limit);
  // CUPS reads this variable to choose its server; the local socket keeps lpstat on this machine's
  // own printers.
  EXPECT_EQ(tools.runs[0].env, (core::redact::EnvPairs{{"CUPS_SERVER", "/private/var/run/cupsd"}}));

  // With no answer from lpstat the result is an empty list, not a failure.
  FakeTools none;
  MacSources empty(none);
  EXPECT_TRUE(core::redact::printers_on_this_mac(empty).empty());
}

TEST(RedactFactsTest, LinuxSources) {
  FakeTools tools;
  tools.environment = {{"USER", "jane"}, {"HOME", "/home/jane"}};
  // The value is quoted in shell style, so the outer quotes go and the escaped inner quote becomes
  // a plain one.
  tools.files["/etc/machine-info"] = "ICON_NAME=computer\nPRETTY_HOSTNAME=\"Jane\\\"s Laptop\"\n";
  tools.files["/proc/sys/kernel/hostname"] = "janes-laptop\n";
  tools.files["/sys/class/dmi/id/product_serial"] = "PF2ABC12\n";
  // Wireless rows lead to one more command per UUID. The Ethernet row and the row whose id holds a
  // colon add no network.
  tools.outputs["/usr/bin/nmcli -t -f TYPE,UUID connection show"] =
      "802-3-ethernet:1111-aaaa\n802-11-wireless:2222-bbbb\n802-11-wireless:3333-cccc\n802-11-wireless:bad:id\n";
  // Without --escape no, nmcli would put a backslash before the colon in the name. Both
  // connections carry the same name, which is returned once.
  tools.outputs["/usr/bin/nmcli --escape no -g 802-11-wireless.ssid connection show uuid 2222-bbbb"] = "Sun:rise\n";
  tools.outputs["/usr/bin/nmcli --escape no -g 802-11-wireless.ssid connection show uuid 3333-cccc"] = "Sun:rise\n";
  tools.outputs["/usr/bin/lpstat -l -p"] = "printer Office_4 is idle.\n\tDescription: Office printer\n";
  core::redact::LinuxSources linux_sources(tools);
  const DeviceFacts f = DeviceFacts::detect(linux_sources);
  EXPECT_EQ(f.computer_name, "Jane\"s Laptop");
  EXPECT_EQ(f.local_host_name, "janes-laptop");
  EXPECT_EQ(f.serial_number, "PF2ABC12");
  EXPECT_EQ(f.user_name, "jane");
  EXPECT_EQ(core::redact::saved_wifi_networks(linux_sources), std::vector<std::string>{"Sun:rise"});
  EXPECT_EQ(core::redact::printers_on_this_mac(linux_sources), (std::vector<Printer>{{"Office_4", "Office printer"}}));
  for (const auto& run : tools.runs) EXPECT_GT(run.limit.count(), 0) << run.command;

  // Without the pretty name the host name stands for the computer name; placeholders are no serial.
  FakeTools bare;
  bare.files["/proc/sys/kernel/hostname"] = "box\n";
  bare.files["/sys/class/dmi/id/product_serial"] = "To be filled by O.E.M.\n";
  core::redact::LinuxSources bare_sources(bare);
  const DeviceFacts g = DeviceFacts::detect(bare_sources);
  EXPECT_EQ(g.computer_name, "box");
  EXPECT_EQ(g.serial_number, std::nullopt);
  // No answer from nmcli means no saved networks.
  EXPECT_TRUE(core::redact::saved_wifi_networks(bare_sources).empty());
}

TEST(RedactFactsTest, ThisSystemGivesItsHostName) {
  // The real sources of this machine: the host name is always there; nothing else is assumed.
  const DeviceFacts f = DeviceFacts::detect();
  EXPECT_TRUE(f.local_host_name.has_value());
}

}  // namespace
