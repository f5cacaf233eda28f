// Printer reachability: reading device URIs and the service lookups' output, and the built-in
// against a loopback TCP listener.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "app/functions/printer/printer.hpp"
#include "testing/fake_prober.hpp"

namespace printer = functions::printer;
using namespace std::chrono_literals;
using std::nullopt;

namespace {

// A listening socket on 127.0.0.1 with a port of the system's choosing, closed at the end.
struct Listener {
  // -1 means that no socket is open; close() relies on it.
  int fd = -1;
  std::uint16_t port = 0;
  // The checks are EXPECT because gtest's fatal assertions can't be used in a constructor. A
  // failed setup is recorded, and the test body still runs.
  Listener() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Zeroing the address leaves the port at 0, which asks the system for a free one. Parallel
    // test runs therefore do not compete for a fixed port.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // Nothing calls accept: the kernel completes the handshake by itself and keeps the connection
    // in this queue. A test that connects many times to one listener may need a longer queue.
    EXPECT_EQ(::listen(fd, 4), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    // The number is known only after bind and comes in network byte order.
    port = ntohs(a.sin_port);
  }
  ~Listener() { close(); }
  // Tests call this early to get a port that refuses connections. Resetting fd keeps the
  // destructor from closing the number again, which might by then belong to another descriptor.
  void close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// Goes from the listing to a URI, from the URI to the kind of attachment, and from a Bonjour name
// to its service type.
TEST(FunctionsPrinterTest, DeviceUris) {
  // Lab has stray blanks around its name, which must not keep it from being found.
  const std::string listing =
      "device for Office: ipp://office.local:631/ipp/print\n"
      "device for  Lab : socket://10.0.0.5\n"
      "device for USB_Printer: usb://HP/LaserJet?serial=X\n"
      "printer Office is idle\n";
  EXPECT_EQ(printer::device_uri(listing, "Office"), "ipp://office.local:631/ipp/print");
  EXPECT_EQ(printer::device_uri(listing, "Lab"), "socket://10.0.0.5");
  // Printer names are case-sensitive.
  EXPECT_EQ(printer::device_uri(listing, "office"), nullopt);
  EXPECT_EQ(printer::device_uri(listing, ""), nullopt);

  // Schemes ignore case and supply the default port, such as 631 for ipp and 9100 for socket. User
  // data, the brackets of an IPv6 address, path and query are removed. Port 99999 is out of range,
  // so the default replaces it, while ":abc" is no port and stays part of the host. In Bonjour
  // names %20 is decoded, the malformed %zz is kept, and the byte FF, invalid in UTF-8, becomes
  // the replacement character.
  struct Case {
    const char* uri;
    // A device is one of three kinds: a network host with a port, a Bonjour service still to be
    // looked up, or a direct attachment that keeps only its scheme.
    printer::Device want;
  } cases[] = {
      {"IPP://host/x", printer::Network{"host", 631}},
      {"ipps://user:pw@host:8631/printers/a", printer::Network{"host", 8631}},
      {"ipp://user@host:8631", printer::Network{"host", 8631}},
      {"ipp://host:99999/", printer::Network{"host", 631}},
      {"socket://host:abc/", printer::Network{"host:abc", 9100}},
      {"lpd://[fe80::1]:515/queue", printer::Network{"fe80::1", 515}},
      {"https://[2001:db8::5]/ipp", printer::Network{"2001:db8::5", 443}},
      {"http://printer?x", printer::Network{"printer", 80}},
      {"dnssd://HP%20LaserJet._ipp._tcp.local./?uuid=1", printer::Bonjour{"HP LaserJet._ipp._tcp"}},
      {"mdns://Caf%C3%A9%zz%FF", printer::Bonjour{"Caf\xC3\xA9%zz\xEF\xBF\xBD"}},
      {"usb://HP/LaserJet?serial=X", printer::Direct{"usb"}},
      {"://x", printer::Direct{""}},
      {"parallel", printer::Direct{"parallel"}},
  };
  for (const auto& c : cases) EXPECT_EQ(printer::parse_device(c.uri), c.want) << c.uri;
  EXPECT_EQ(printer::split_service_name("HP LaserJet._ipp._tcp"), (std::pair<std::string, std::string>{"HP LaserJet", "_ipp._tcp"}));
  // A name without a service type is looked up as _ipp._tcp.
  EXPECT_EQ(printer::split_service_name("Office"), (std::pair<std::string, std::string>{"Office", "_ipp._tcp"}));
}

TEST(FunctionsPrinterTest, ServiceLookups) {
  // The host loses the final dot of its fully qualified form.
  EXPECT_EQ(printer::parse_dns_sd("Lookup Office._ipp._tcp.local\n10:00:00.000  Office._ipp._tcp.local. can be reached at "
                                  "Office-Printer.local.:631 (interface 4)\n"),
            (printer::HostPort{"Office-Printer.local", 631}));
  EXPECT_EQ(printer::parse_dns_sd("can be reached at host:9100\n"), (printer::HostPort{"host", 9100}));
  // A port above 65535 voids the whole answer. A device URI falls back to its scheme's default
  // instead, but a lookup has no such default.
  EXPECT_EQ(printer::parse_dns_sd("can be reached at host.local.:70000\n"), nullopt);
  EXPECT_EQ(printer::parse_dns_sd("can be reached at \n"), nullopt);
  EXPECT_EQ(printer::parse_dns_sd(""), nullopt);

  // Lines with + only announce a service; those with = are resolved and carry an address. The name
  // is escaped with decimal codes, so \032 is a blank and must be decoded before it is compared.
  // The result takes the address field, not the host name before it.
  const std::string avahi =
      "+;eth0;IPv4;HP\\032LaserJet;Internet Printer;local\n"
      "=;eth0;IPv4;Other;Internet Printer;local;other.local;192.168.1.9;631;\"txt\"\n"
      "=;eth0;IPv4;HP\\032LaserJet;Internet Printer;local;hp.local;192.168.1.5;631;\"rp=ipp/print\"\n";
  EXPECT_EQ(printer::parse_avahi_browse(avahi, "HP LaserJet"), (printer::HostPort{"192.168.1.5", 631}));
  EXPECT_EQ(printer::parse_avahi_browse(avahi, "Nobody"), nullopt);
}

TEST(FunctionsPrinterTest, ConnectionTiming) {
  Listener open;
  const auto ms = printer::tcp_latency("127.0.0.1", open.port, 4s);
  // Stops here on failure, because the next line reads the value.
  ASSERT_TRUE(ms);
  // A loopback connection can take less than a millisecond, so zero is a valid time.
  EXPECT_GE(*ms, 0);
  const std::uint16_t port = open.port;
  open.close();
  EXPECT_EQ(printer::tcp_latency("127.0.0.1", port, 4s), nullopt);  // refused
}

// Joins the built-in to canned command output. The prober is declared before the source because
// members are initialized in that order and the source is built from it. Outputs set later still
// reach the source.
struct Printers {
  tovelo_testing::FakeProber prober;
  std::shared_ptr<printer::MacSource> source = std::make_shared<printer::MacSource>(prober);
  // An error result fails the test but does not end it; the caller then gets a null value.
  nlohmann::json run(const std::string& name) {
    auto r = printer::CheckReachable(source).run({{"printer", name}});
    EXPECT_TRUE(r) << name;
    return r ? *r : nlohmann::json();
  }
};

TEST(FunctionsPrinterTest, ReachabilityByKindOfAttachment) {
  Listener listener;
  Printers p;
  const std::string port = std::to_string(listener.port);
  // Outputs are keyed by the full command line. The lookup for Office Jet shows that the name is
  // decoded before it is passed on. There is no entry for Gone, so its lookup finds nothing.
  p.prober.outputs = {
      {"/usr/bin/lpstat -v",
       "device for Net: ipp://127.0.0.1:" + port + "/ipp/print\n"
       "device for Usb: usb://HP/LaserJet\n"
       "device for Announced: dnssd://Office%20Jet._ipp._tcp.local./\n"
       "device for Gone: dnssd://Gone\n"},
      {"/usr/bin/dns-sd -L Office Jet _ipp._tcp local", "can be reached at 127.0.0.1.:" + port + " (interface 1)\n"},
  };
  const auto net = p.run("Net");
  EXPECT_EQ(net["reachable"], true);
  EXPECT_EQ(net["port"], listener.port);
  EXPECT_TRUE(net["latency_ms"].is_number_integer());
  EXPECT_TRUE(net["note"].is_null());

  // A USB printer counts as reachable without a connection attempt, hence the null latency and
  // port.
  EXPECT_EQ(p.run("Usb"), (nlohmann::json{{"reachable", true},
                                         {"latency_ms", nullptr},
                                         {"port", nullptr},
                                         {"note", "Not a network printer (usb); it is connected to this Mac directly."}}));
  EXPECT_EQ(p.run("Announced")["port"], listener.port);
  EXPECT_EQ(p.run("Gone")["note"],
            "The printer does not announce itself on the network. It may be off or on another network.");
  const auto runs = p.prober.runs();
  // The recorded runs show how the lookup was made as well as what came of it.
  const auto gone = std::find_if(runs.begin(), runs.end(), [](const auto& r) { return r.command.find("Gone") != std::string::npos; });
  ASSERT_NE(gone, runs.end());
  EXPECT_EQ(gone->command, "/usr/bin/dns-sd -L Gone _ipp._tcp local");
  // dns-sd keeps listening until it is stopped, so reaching the limit is its normal end and not a
  // failure. The limit also bounds how long a silent printer holds up the answer.
  EXPECT_TRUE(gone->until_limit);
  EXPECT_EQ(gone->limit, 3s);

  // With the listener gone, the same printer gives an ordinary result with reachable false, not an
  // error.
  listener.close();
  EXPECT_EQ(p.run("Net"), (nlohmann::json{{"reachable", false},
                                         {"latency_ms", nullptr},
                                         {"port", nullptr},
                                         {"note", "No answer on port " + port + "."}}));
}

TEST(FunctionsPrinterTest, Errors) {
  Printers p;
  p.prober.outputs = {{"/usr/bin/lpstat -v", "device for Office: ipp://office/\n"}};
  const printer::CheckReachable check(p.source);
  // A missing name and one of the wrong type get the same error.
  for (const auto& params : {nlohmann::json::object(), nlohmann::json{{"printer", 5}}}) {
    EXPECT_EQ(check.run(params).error(), (core::runtime::BuiltinError{"bad_params", "printer is required"}));
  }
  EXPECT_EQ(check.run({{"printer", "office"}}).error(),
            (core::runtime::BuiltinError{"unknown_printer", "No printer called office is set up on this Mac."}));
  // An empty name is still a string, so it passes the parameter check and fails at the search.
  EXPECT_EQ(check.run({{"printer", ""}}).error().code, "unknown_printer");
  // If lpstat gives no output, the printer is reported as unknown; there is no separate error for
  // the tool.
  tovelo_testing::FakeProber none;
  EXPECT_EQ(printer::CheckReachable(std::make_shared<printer::MacSource>(none)).run({{"printer", "Office"}}).error().code,
            "unknown_printer");
}

}  // namespace
