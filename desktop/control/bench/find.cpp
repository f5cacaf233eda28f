// The private-area search over a settings page of 6,000 elements with three texts each (the most
// one search reads), PrivateNames::find on every text; the search's time limit is 1.5 s.
//   bench_control_find [ROUNDS]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "control/privacy/walk.hpp"

// Builds one page in memory, then searches it ROUNDS times without a warm-up, so the first round
// counts towards the mean and the worst. An argument that is not a number becomes 0 in atoi and is
// raised to 1, which keeps the divisions by rounds valid.
int main(int argc, char** argv) {
  using Clock = std::chrono::steady_clock;
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const tovelo_control::privacy::PrivateNames names{
      {"Jane", "Doe", "jane", "janes-laptop", "JANES-LAPTOP-local", "C02XK1ABCDEF", "Home-WLAN", "Office Printer",
       "Büro Drucker", "Café Wi-Fi", "Guest Network", "Living Room TV", "jdoe", "Zoë’s iPhone", "Garage-AP"},
      std::string("Jane Doe")};
  const std::vector<std::string> words{"Wi-Fi",          "Ask to join networks",        "Known Networks",
                                       "Other networks", "Turn Wi-Fi off to save power", "Details…",
                                       "Bluetooth",      "Connected",                    "Personal Hotspot",
                                       "Automatically join this network when it is in range; 802.1X settings below",
                                       "Jane Doe",       "mail jane.doe@example.org.",   "a4:83:e7:0b:12:ff",
                                       "Heizung im Wohnzimmer", "Réseaux connus", "Låg datamängd"};
  // One window holding 5,999 elements, each with a value, a title and a description.
  struct Page final : tovelo_control::privacy::ElementTree {
    // Indexed by element number; entry 0 is the window itself and has texts too.
    std::vector<std::vector<std::string>> texts_of;
    // The pid is ignored, so the 42 given to the window below is arbitrary.
    std::optional<std::vector<Element>> windows_of(std::int32_t) override { return std::vector<Element>{0}; }
    std::vector<std::string> texts(Element e) override { return texts_of[e]; }
    std::optional<tovelo_control::geometry::Rect> frame(Element e) override {
      // Lays the elements out 50 to a row: element 120 is at x 400, y 40.
      return tovelo_control::geometry::Rect{static_cast<double>(e % 50) * 20, static_cast<double>(e / 50) * 20, 18, 18};
    }
    std::optional<Element> parent(Element e) override {
      if (e == 0) return std::nullopt;
      return Element{0};
    }
    std::vector<Element> children(Element e) override {
      std::vector<Element> out;
      // The tree is flat: the window lists all other elements as its children, and parent must
      // agree with that.
      if (e == 0)
        for (Element c = 1; c < texts_of.size(); ++c) out.push_back(c);
      return out;
    }
  } page;
  for (std::size_t e = 0; e < tovelo_control::privacy::max_elements; ++e) {
    page.texts_of.emplace_back();
    // Element 1 takes words 3, 4 and 5, each with " 1" appended. The number makes texts differ
    // between elements even where the words repeat.
    for (std::size_t t = 0; t < 3; ++t) page.texts_of.back().push_back(words[(e * 3 + t) % words.size()] + " " + std::to_string(e));
  }
  const std::vector<tovelo_control::geometry::Window> windows{{{0, 0, 1000, 800}, 1.0, 42, 0, true}};
  double worst = 0, sum = 0;
  std::size_t found = 0;
  for (int r = 0; r < rounds; ++r) {
    const auto start = Clock::now();
    // The search gets the real clock, so its own time limit applies during the measurement.
    auto areas = tovelo_control::privacy::find_private_areas(page, windows, names, [] { return std::chrono::steady_clock::now(); });
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (!areas) {
      std::printf("the search failed: %s\n", areas.error().c_str());
      return 1;
    }
    found = areas->size();
    worst = std::max(worst, ms);
    sum += ms;
  }
  // Dividing by 15 gives the percentage of 1500 ms: a worst of 300 ms prints as 20%.
  std::printf("private-area search over 6000 elements x 3 texts (%zu names): mean %.1f ms, worst %.1f ms of 1500 ms "
              "(%.1f%%); %zu areas found\n",
              names.names.size(), sum / rounds, worst, worst / 15.0, found);
  // The worst round decides the exit status, not the mean, so a single slow round fails the run.
  return worst < 1500 ? 0 : 1;
}
