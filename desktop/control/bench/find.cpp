// PrivateNames::find over a settings page of 6,000 elements with three texts each, the most one
// private-area search reads; the time limit of that search is 1.5 s.
//   bench_control_find [ROUNDS]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "control/privacy/privacy.hpp"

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
  std::vector<std::string> texts;
  for (int e = 0; e < 6000; ++e)
    for (int t = 0; t < 3; ++t) texts.push_back(words[static_cast<std::size_t>(e * 3 + t) % words.size()] + " " + std::to_string(e));
  double worst = 0, sum = 0;
  std::size_t found = 0;
  for (int r = 0; r < rounds; ++r) {
    const auto start = Clock::now();
    for (const auto& t : texts) found += static_cast<std::size_t>(names.find(t) > 0);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    worst = std::max(worst, ms);
    sum += ms;
  }
  std::printf("find over 6000 elements x 3 texts (%zu texts, %zu names): mean %.1f ms, worst %.1f ms of 1500 ms "
              "(%.1f%%); %zu private per round\n",
              texts.size(), names.names.size(), sum / rounds, worst, worst / 15.0, found / static_cast<std::size_t>(rounds));
  return worst < 1500 ? 0 : 1;
}
