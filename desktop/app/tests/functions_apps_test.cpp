// The busiest apps: the tools' parsers, the classification and grouping of processes, and the
// built-in and the watch's look through a fixture prober.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/functions/apps/apps.hpp"
#include "common/json/writer.hpp"
#include "testing/fake_prober.hpp"

namespace apps = functions::apps;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using std::nullopt;

namespace {

// Canned tool output goes through the parsers first, and the later tests feed the parsed shapes
// into grouping and sorting. The last tests run the whole path: a fake prober answers by exact
// command line, the source reads those answers, and the built-in or the watch's look turns them
// into a listing. The prober also records what was run, so the tests pin which tools are started
// and in what order. The text below is shared by the parser test and the fixture, so a change to
// it affects both.
const char* const kLsappinfo =
    " 1) \"Finder\" ASN:0x0-0x1001:\n"
    "    bundleID=\"com.apple.finder\"\n"
    "    bundle path=\"/System/Library/CoreServices/Finder.app\"\n"
    "    executable path=\"/System/Library/CoreServices/Finder.app/Contents/MacOS/Finder\"\n"
    "    pid = 402 type=\"Foreground\" flavor=3 Version=\"13.1\" Arch=ARM64\n"
    " 2) \"Safari\" ASN:0x0-0x2002: (in front)\n"
    "    bundleID=\"com.apple.Safari\"\n"
    "    bundle path=\"/Applications/Safari.app\"  \r\n"
    "    pid = 501 type=\"Foreground\"\n"
    " 3) \"Helper \"quoted\"\" ASN:0x0-0x3003:\n"
    "    bundleID=\"com.example.helper\"\n"
    "    pid = 12x\n"
    " 4) \"NoBundle\" ASN:0x0-0x4004:\n"
    "    pid = 700\n"
    " 5) \"Tool\" ASN:0x0-0x5005:\n"
    "    bundleID=\"com.example.tool\"\n"
    "    pid = 800\n";

// Takes the pid first, as ps prints it, while the aggregate itself starts with the command.
apps::ProcessRow row(std::int64_t pid, double cpu, std::uint64_t rss, std::string command) {
  return {std::move(command), pid, cpu, rss};
}

// A row needs a whole pid, a CPU figure, a non-negative memory figure and a command; the header
// and the broken rows are dropped without stopping the parse. Rejected here are a pid of x, a CPU
// of 1.2.3, a row without a command, a memory of -3 and a pid too large for 64 bits. The command
// is the rest of the line, so the space in "My App" stays while the trailing blanks and carriage
// return go. A CPU of .5 reads as 0.5.
TEST(FunctionsAppsTest, ParsePs) {
  const std::string text =
      "  PID  %CPU    RSS COMM\n"
      "  501  12.5 204800 /Applications/Safari.app/Contents/MacOS/Safari\n"
      "   77 1.5 100 /Applications/My App.app/Contents/MacOS/My App  \r\n"
      "x 1 2 cmd\n"
      "1 1.2.3 4 cmd\n"
      "1 2 3\n"
      "1 2 -3 cmd\n"
      "99999999999999999999 1 1 cmd\n"
      "2 .5 0 launchd\n";
  EXPECT_EQ(apps::parse_ps(text),
            (std::vector<apps::ProcessRow>{row(501, 12.5, 204800, "/Applications/Safari.app/Contents/MacOS/Safari"),
                                           row(77, 1.5, 100, "/Applications/My App.app/Contents/MacOS/My App"),
                                           row(2, 0.5, 0, "launchd")}));
}

// Each index takes what an entry offers. Helper has the pid 12x, so it is found by name but not by
// pid; NoBundle has no bundle id and appears nowhere. The name runs to the last quote before ASN,
// which keeps the inner quotes of Helper "quoted".
TEST(FunctionsAppsTest, ParseLsappinfo) {
  const apps::BundleIds ids = apps::parse_lsappinfo(kLsappinfo);
  EXPECT_EQ(ids.by_name, (std::map<std::string, std::string>{{"Finder", "com.apple.finder"},
                                                             {"Helper \"quoted\"", "com.example.helper"},
                                                             {"Safari", "com.apple.Safari"},
                                                             {"Tool", "com.example.tool"}}));
  // Only "bundle path" lines count, not "executable path", and the blanks and carriage return
  // after Safari's path are cut off. Tool has no path and is missing here.
  EXPECT_EQ(ids.by_path, (std::map<std::string, std::string>{
                             {"/Applications/Safari.app", "com.apple.Safari"},
                             {"/System/Library/CoreServices/Finder.app", "com.apple.finder"}}));
  EXPECT_EQ(ids.by_pid.size(), 3u);
  EXPECT_EQ(ids.by_pid.at(402), (apps::Listed{"com.apple.finder", "/System/Library/CoreServices/Finder.app"}));
  EXPECT_EQ(ids.by_pid.at(501), (apps::Listed{"com.apple.Safari", "/Applications/Safari.app"}));
  // An entry without a bundle path still gets its pid listed, with the path left empty.
  EXPECT_EQ(ids.by_pid.at(800), (apps::Listed{"com.example.tool", nullopt}));
  // The path is tried first: Safari's is known, so the name x does not matter. Other.app is not
  // known, so the lookup falls back to the name Tool.
  EXPECT_EQ(ids.get("/Applications/Safari.app", "x"), "com.apple.Safari");
  EXPECT_EQ(ids.get("/Applications/Other.app", "Tool"), "com.example.tool");
  EXPECT_EQ(ids.get(nullopt, "Nobody"), nullopt);

  EXPECT_EQ(apps::front_app_id(kLsappinfo), "com.apple.Safari");
  // The entry in front has no bundle id. The search must end at the next entry, or B's id would be
  // reported for A.
  EXPECT_EQ(apps::front_app_id(" 1) \"A\" ASN:1: (in front)\n 2) \"B\" ASN:2:\n    bundleID=\"b\"\n"), nullopt);
}

// Later readings replace earlier ones by pid: 501 goes from 12.0 to 20.5. A process seen only in
// the first sample keeps that value, as 610 does with 3.5. A leading plus sign is accepted, and
// the line "bad" is skipped.
TEST(FunctionsAppsTest, TopPowerTakesTheSecondSample) {
  const std::string text =
      "Processes: 400 total\nPID    POWER  COMMAND\n501    12.0   Safari\n610    3.5    WebContent\n\n"
      "Processes: 400 total\nPID    POWER  COMMAND\n501    20.5   Safari\n77     +1     Tool\nbad\n";
  EXPECT_EQ(apps::parse_top_power(text), (apps::EnergyMap{{501, 20.5}, {610, 3.5}, {77, 1.0}}));
}

TEST(FunctionsAppsTest, Classify) {
  struct Case {
    const char* command;
    apps::Classification want;
  } cases[] = {
      {"/usr/libexec/foo", {"foo", "system", nullopt, true}},
      {"/opt/tool/bin/node", {"node", "background", nullopt, true}},
      {"launchd", {"launchd", "background", nullopt, true}},
      {"/Library/Application Support/Foo/Foo.app/Contents/MacOS/Foo",
       {"Foo", "background", "/Library/Application Support/Foo/Foo.app", true}},
      {"/Applications/Foo.app/Contents/Frameworks/Foo Renderer.app/Contents/MacOS/Foo Renderer",
       {"Foo", "app", "/Applications/Foo.app", false}},
      {"/Applications/Foo.app/Contents/Helpers/tool", {"Foo", "app", "/Applications/Foo.app", false}},
      {"/System/Applications/Mail.app/Contents/MacOS/Mail", {"Mail", "app", "/System/Applications/Mail.app", true}},
      {"/System/Library/CoreServices/Finder.app/Contents/MacOS/Finder",
       {"Finder", "system", "/System/Library/CoreServices/Finder.app", true}},
      {"/Applications/Odd.app.app/Contents/MacOS/Odd", {"Odd", "app", "/Applications/Odd.app.app", true}},
  };
  for (const auto& c : cases) EXPECT_EQ(apps::classify(c.command), c.want) << c.command;
}

// Names become identifiers of a limited alphabet. A character outside it turns into one dash, even
// when it takes two bytes as é does, so "Café" ends in a single dash. A result that does not begin
// with a letter or digit gets the prefix "app-", which is why é alone gives "app--". A single
// letter is padded with x, and 300 letters are cut to 255.
TEST(FunctionsAppsTest, IdentifiersMadeFromNames) {
  struct Case {
    std::string name;
    std::string want;
  } cases[] = {
      {"1Password 7", "1Password-7"}, {"Q", "Qx"},          {"_daemon", "app-_daemon"}, {"", "app-"},
      {"Caf\xC3\xA9", "Caf-"},        {"\xC3\xA9", "app--"}, {"a.b_c-d", "a.b_c-d"},     {std::string(300, 'a'), std::string(255, 'a')},
  };
  for (const auto& c : cases) EXPECT_EQ(apps::app_id_from_name(c.name), c.want) << c.name;
}

// Foo's three processes add up to 16.25 percent, shown as 16.3, and 4095 KiB, which is cut to 3 MB
// rather than rounded to 4. The two node commands lie in different folders but share a name and
// form one group.
TEST(FunctionsAppsTest, GroupsSumTheirProcessesAndTakeTheirNames) {
  const std::vector<apps::ProcessRow> rows = {
      row(10, 10, 1024, "/Applications/Foo.app/Contents/MacOS/Foo"),
      row(11, 5, 2048, "/Applications/Foo.app/Contents/Frameworks/Foo Renderer.app/Contents/MacOS/Foo Renderer"),
      row(12, 1.25, 1023, "/Applications/Foo.app/Contents/Frameworks/Foo Renderer.app/Contents/MacOS/Foo Renderer"),
      row(20, 3, 4096, "/Applications/Safari.app/Contents/MacOS/Safari"),
      row(30, 2, 1023, "/usr/bin/node"),
      row(31, 2, 0, "/opt/node/bin/node"),
      row(40, 0.04, 10, "/usr/sbin/tiny"),
  };
  apps::BundleIds ids;
  // The renderer's own entry does not name the app: it is not the app's main process.
  ids.by_pid[11] = {"com.foo.renderer", "/Applications/Foo.app/Contents/Frameworks/Foo Renderer.app"};
  // The app's id comes from its outer path, since pid 10, its main process, has no entry of its
  // own.
  ids.by_path["/Applications/Foo.app"] = "com.foo";
  // The listed path differs from the one ps shows. The listed one wins for the display name, so
  // the group is called Safari Technology Preview.
  ids.by_pid[20] = {"com.apple.Safari", "/Applications/Safari Technology Preview.app"};
  const auto got = apps::top_apps(rows, nullptr, ids, "cpu", 3);
  EXPECT_EQ(tovelo_common::json::to_compact(got),
            R"({"apps":[)"
            R"({"app_id":"com.foo","cpu_percent":16.3,"energy_impact":null,"kind":"app","memory_mb":3,"name":"Foo"},)"
            R"({"app_id":"node","cpu_percent":4.0,"energy_impact":null,"kind":"background","memory_mb":0,"name":"node"},)"
            R"({"app_id":"com.apple.Safari","cpu_percent":3.0,"energy_impact":null,"kind":"app","memory_mb":4,)"
            R"("name":"Safari Technology Preview"}],"total_cpu_percent":23.3})");
  // By memory; a limit of 0 keeps none.
  const auto by_memory = apps::top_apps(rows, nullptr, ids, "memory", 10);
  // 4096 KiB against Foo's 4095 puts Safari first.
  EXPECT_EQ(by_memory["apps"][0]["name"], "Safari Technology Preview");
  EXPECT_EQ(by_memory["apps"][1]["name"], "Foo");
  EXPECT_TRUE(apps::top_apps(rows, nullptr, ids, "cpu", 0)["apps"].empty());
}

// The first three rows tie at 2 percent, so only their names order them. In byte order the capital
// Z comes before the small a, which puts Zed ahead of alpha.
TEST(FunctionsAppsTest, SortsStablyWithTiesInByteOrderOfNames) {
  const std::vector<apps::ProcessRow> rows = {row(1, 2, 1, "/x/beta"), row(2, 2, 1, "/x/Zed"), row(3, 2, 1, "/x/alpha"),
                                              row(4, 1, 1, "/x/gamma")};
  const apps::EnergyMap energy{{4, 0.01}, {1, 0}};
  const auto names = [](const nlohmann::json& r) {
    std::vector<std::string> out;
    for (const auto& a : r["apps"]) out.push_back(a["name"]);
    return out;
  };
  // With no energy map at all, the energy sort falls back to CPU.
  EXPECT_THAT(names(apps::top_apps(rows, nullptr, {}, "energy", 10)), ElementsAre("Zed", "alpha", "beta", "gamma"));
  // cpu + 1000 × energy: gamma's 0.01 outweighs one percent of CPU.
  const auto with_energy = apps::top_apps(rows, &energy, {}, "energy", 10);
  // Gamma scores 1 + 1000 × 0.01 = 11 against 2 for the others. Its impact is still shown as 0.0,
  // because the output is rounded while the sort uses the full value.
  EXPECT_THAT(names(with_energy), ElementsAre("gamma", "Zed", "alpha", "beta"));
  EXPECT_EQ(with_energy["apps"][0]["energy_impact"], 0.0);
  // Zed has no reading and gets null, while beta below has a reading of 0 and gets 0.0; the two
  // must stay distinct.
  EXPECT_TRUE(with_energy["apps"][1]["energy_impact"].is_null());
  EXPECT_EQ(with_energy["apps"][3]["energy_impact"], 0.0);
}

struct MacTools {
  tovelo_testing::FakeProber prober;
  MacTools() {
    std::string ps = "  PID  %CPU    RSS COMM\n";
    for (int i = 0; i < 12; ++i) {
      ps += std::to_string(100 + i) + " " + std::to_string(12 - i) + ".0 2048 /opt/bin/tool" + std::to_string(i) + "\n";
    }
    ps += "501 0.5 4096 /Applications/Safari.app/Contents/MacOS/Safari\n";
    prober.outputs = {
        {"/bin/ps -Ao pid,pcpu,rss,comm -r", ps},
        {"/usr/bin/lsappinfo list", kLsappinfo},
        {"/usr/bin/top -l 2 -o power -n 60 -stats pid,power,command", "PID POWER COMMAND\n501 9.0 Safari\n"},
    };
  }
  std::shared_ptr<apps::MacSource> source() { return std::make_shared<apps::MacSource>(prober); }
};

// The fixture has more groups than the highest limit, so the count shows the limit in force. Whole
// numbers from 0 up are held between 1 and 10. A negative number, a fraction, a string and even
// 3.0, which JSON parsing stores as a floating-point value, give the default of 5.
TEST(FunctionsAppsTest, TopAppsReadsItsParameters) {
  struct Case {
    nlohmann::json params;
    std::size_t count;
  } cases[] = {
      {nlohmann::json::object(), 5},
      {nlohmann::json::parse(R"({"limit":0})"), 1},
      {nlohmann::json::parse(R"({"limit":11})"), 10},
      {nlohmann::json::parse(R"({"limit":9})"), 9},
      {nlohmann::json::parse(R"({"limit":-3})"), 5},
      {nlohmann::json::parse(R"({"limit":2.5})"), 5},
      {nlohmann::json::parse(R"({"limit":3.0})"), 5},
      {nlohmann::json::parse(R"({"limit":"7"})"), 5},
  };
  for (const auto& c : cases) {
    MacTools t;
    const auto r = apps::TopApps(t.source()).run(c.params);
    ASSERT_TRUE(r) << c.params;
    EXPECT_EQ((*r)["apps"].size(), c.count) << c.params;
    // The total covers the processes the limit cuts off too: it is 78.5 even when one app is
    // listed.
    EXPECT_EQ((*r)["total_cpu_percent"], 78.5);
  }
}

// The sort name must match exactly. "Energy" and "mem" are not known and are treated as cpu, so
// they must not cost a run of top, which takes two samples.
TEST(FunctionsAppsTest, OnlyTheEnergySortRunsTop) {
  for (const char* sort : {"Energy", "mem", "cpu"}) {
    MacTools t;
    const auto r = apps::TopApps(t.source()).run({{"sort_by", sort}, {"limit", 10}});
    EXPECT_THAT(t.prober.commands(), ElementsAre("/bin/ps -Ao pid,pcpu,rss,comm -r", "/usr/bin/lsappinfo list")) << sort;
    for (const auto& a : (*r)["apps"]) EXPECT_TRUE(a["energy_impact"].is_null());
    EXPECT_EQ((*r)["apps"][0]["app_id"], "tool0");
  }
  MacTools t;
  const auto r = apps::TopApps(t.source()).run({{"sort_by", "energy"}});
  EXPECT_THAT(t.prober.commands(),
              ElementsAre("/bin/ps -Ao pid,pcpu,rss,comm -r", "/usr/bin/top -l 2 -o power -n 60 -stats pid,power,command",
                          "/usr/bin/lsappinfo list"));
  // Index 1 is top, between ps and lsappinfo. Its own time limit is checked here.
  EXPECT_EQ(t.prober.runs()[1].limit, 12s);
  // Safari scores 0.5 + 1000 × 9 and passes tool0's 12, although it uses the least CPU.
  EXPECT_EQ((*r)["apps"][0], (nlohmann::json{{"app_id", "com.apple.Safari"}, {"name", "Safari"}, {"cpu_percent", 0.5},
                                             {"memory_mb", 4}, {"energy_impact", 9.0}, {"kind", "app"}}));

  // Without top the energy sort orders by CPU.
  MacTools no_top;
  no_top.prober.outputs.erase("/usr/bin/top -l 2 -o power -n 60 -stats pid,power,command");
  EXPECT_EQ((*apps::TopApps(no_top.source()).run({{"sort_by", "energy"}}))["apps"][0]["name"], "tool0");
}

// A tool without output is no error for the built-in, which still answers with an empty listing.
// The watch's look gives nothing instead, and it stops after ps: the third command is its only
// one, with no second lsappinfo.
TEST(FunctionsAppsTest, NoToolsGiveAnEmptyListing) {
  tovelo_testing::FakeProber none;
  const auto source = std::make_shared<apps::MacSource>(none);
  EXPECT_EQ(tovelo_common::json::to_compact(*apps::TopApps(source).run({})), R"({"apps":[],"total_cpu_percent":0.0})");
  EXPECT_EQ(apps::watch_look(*source), std::nullopt);
  EXPECT_THAT(none.commands(), ElementsAre("/bin/ps -Ao pid,pcpu,rss,comm -r", "/usr/bin/lsappinfo list",
                                           "/bin/ps -Ao pid,pcpu,rss,comm -r"));
}

// One lsappinfo run serves both the bundle ids and the front app, so a look costs two commands and
// not three.
TEST(FunctionsAppsTest, WatchLookListsFiveByCpuAndTheFrontApp) {
  MacTools t;
  const auto look = apps::watch_look(*t.source());
  ASSERT_TRUE(look);
  EXPECT_EQ(look->listing["apps"].size(), 5u);
  EXPECT_EQ(look->listing["apps"][0]["app_id"], "tool0");
  EXPECT_EQ(look->front_app_id, "com.apple.Safari");
  EXPECT_THAT(t.prober.commands(), ElementsAre("/bin/ps -Ao pid,pcpu,rss,comm -r", "/usr/bin/lsappinfo list"));
}

}  // namespace
