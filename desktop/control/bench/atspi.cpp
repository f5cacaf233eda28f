// The private-area search over a real accessibility tree: a GTK window of BOXES boxes of 40 labels
// each (146: about 6,000 elements), a child process of this program, read over AT-SPI, next to the
// same search over the same texts held in memory, in the same run; the search's time limit is
// 1.5 s. Needs a display and an accessibility bus, e.g. under Xvfb:
//   dbus-run-session -- bench_control_atspi [ROUNDS] [BOXES]
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "control/privacy/walk.hpp"
#include "control/x11/atspi.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace privacy = tovelo_control::privacy;

constexpr int per_box = 40;
int boxes = 146;

std::string text_of(int i) {
  static const std::vector<std::string> words{"Wi-Fi",          "Ask to join networks",        "Known Networks",
                                              "Other networks", "Turn Wi-Fi off to save power", "Details…",
                                              "Bluetooth",      "Connected",                    "Personal Hotspot",
                                              "Jane Doe",       "mail jane.doe@example.org.",   "Heizung im Wohnzimmer"};
  return words[static_cast<std::size_t>(i) % words.size()] + " " + std::to_string(i);
}

[[noreturn]] void window_of_labels() {
  gtk_init(nullptr, nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1000, 700);
  // A toolkit container answers for its children one by one, each by walking its list: a page
  // is made of groups, as a settings page is.
  GtkWidget* grid = gtk_grid_new();
  for (int b = 0; b < boxes; ++b) {
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    for (int i = 0; i < per_box; ++i) gtk_container_add(GTK_CONTAINER(box), gtk_label_new(text_of(b * per_box + i).c_str()));
    gtk_grid_attach(GTK_GRID(grid), box, b % 20, b / 20, 1, 1);
  }
  gtk_container_add(GTK_CONTAINER(window), grid);
  gtk_widget_show_all(window);
  gtk_main();
  std::_Exit(0);
}

// Counts the elements a search reads (one texts call each).
struct Counting final : privacy::ElementTree {
  privacy::ElementTree& inner;
  std::size_t read = 0;
  explicit Counting(privacy::ElementTree& t) : inner(t) {}
  std::optional<std::vector<Element>> windows_of(std::int32_t pid) override { return inner.windows_of(pid); }
  std::vector<std::string> texts(Element e) override {
    ++read;
    return inner.texts(e);
  }
  std::optional<tovelo_control::geometry::Rect> frame(Element e) override { return inner.frame(e); }
  std::optional<Element> parent(Element e) override { return inner.parent(e); }
  std::vector<Element> children(Element e) override { return inner.children(e); }
};

// The same page in memory: the window (0), the grid (1), the boxes (2 …) and their labels.
struct Page final : privacy::ElementTree {
  const Element first_label = 2 + static_cast<Element>(boxes);
  std::optional<std::vector<Element>> windows_of(std::int32_t) override { return std::vector<Element>{0}; }
  std::vector<std::string> texts(Element e) override {
    if (e < first_label) return {};
    return {text_of(static_cast<int>(e - first_label))};
  }
  std::optional<tovelo_control::geometry::Rect> frame(Element e) override {
    return tovelo_control::geometry::Rect{static_cast<double>(e % 40) * 25, static_cast<double>(e / 40) * 17, 24, 16};
  }
  std::optional<Element> parent(Element e) override {
    if (e == 0) return std::nullopt;
    if (e < first_label) return Element{e == 1 ? 0u : 1u};
    return Element{2 + (e - first_label) / per_box};
  }
  std::vector<Element> children(Element e) override {
    std::vector<Element> out;
    if (e == 0) out.push_back(1);
    if (e == 1)
      for (Element b = 2; b < first_label; ++b) out.push_back(b);
    if (e >= 2 && e < first_label)
      for (int i = 0; i < per_box; ++i) out.push_back(first_label + (e - 2) * per_box + static_cast<Element>(i));
    return out;
  }
};

// Processor time of this process, all threads (the bus connection's own included).
double cpu_ms() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

struct Figures {
  double mean = 0, worst = 0, cpu = 0;
  std::size_t found = 0, read = 0;
  std::string error;
  double failed_after = 0;
};

Figures measure(privacy::ElementTree& tree, std::int32_t pid, int rounds) {
  const privacy::PrivateNames names{{"Jane", "Doe", "jdoe", "janes-laptop", "Home-WLAN", "Garage-AP"}, std::string("Jane Doe")};
  const std::vector<tovelo_control::geometry::Window> windows{{{0, 0, 1000, 700}, 1.0, pid, 0, true}};
  Figures f;
  for (int r = 0; r < rounds; ++r) {
    Counting counting(tree);
    const auto start = Clock::now();
    const double cpu_start = cpu_ms();
    auto areas = privacy::find_private_areas(counting, windows, names, [] { return Clock::now(); });
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    f.cpu += (cpu_ms() - cpu_start) / rounds;
    if (auto* a = dynamic_cast<tovelo_control::x11::AtspiTree*>(&tree)) {
      // As the platform does: an answer that did not come in time fails the search.
      if (areas && a->timed_out()) areas = std::unexpected(std::string("an answer did not come in time"));
      a->forget();
    }
    if (!areas) {
      f.error = areas.error();
      f.read = counting.read;
      f.failed_after = ms;
      return f;
    }
    f.found = areas->size();
    f.read = counting.read;
    f.worst = std::max(f.worst, ms);
    f.mean += ms / rounds;
  }
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  if (argc > 2) boxes = std::max(1, std::atoi(argv[2]));
  const pid_t child = fork();
  if (child < 0) return 1;
  if (child == 0) window_of_labels();
  const auto stop = [&](int rc) {
    kill(child, SIGTERM);
    waitpid(child, nullptr, 0);
    return rc;
  };
  tovelo_control::x11::AtspiTree tree;
  // Until the window is on the accessibility bus, and a little more for the toolkit to settle.
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  for (;;) {
    tree.forget();
    if (auto w = tree.windows_of(child); w && !w->empty()) break;
    if (Clock::now() > deadline) {
      std::printf("the window of labels did not show on the accessibility bus\n");
      return stop(1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  tree.forget();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  // The first search makes the toolkit's accessible objects; it is not counted.
  measure(tree, child, 1);
  Page page;
  const Figures memory = measure(page, child, rounds);
  const Figures real = measure(tree, child, rounds);
  if (!real.error.empty()) {
    std::printf("page of %zu elements: in memory mean %.1f ms; over AT-SPI the search failed after %.0f ms and %zu "
                "elements: %s\n",
                memory.read, memory.mean, real.failed_after, real.read, real.error.c_str());
    return stop(1);
  }
  std::printf("private-area search, %d rounds: in memory %zu elements, mean %.1f ms, worst %.1f ms; over AT-SPI %zu "
              "elements, mean %.1f ms (this process's processor time %.1f ms), worst %.1f ms of 1500 ms (%.0f%%), %.0f x the "
              "in-memory search; %zu areas found\n",
              rounds, memory.read, memory.mean, memory.worst, real.read, real.mean, real.cpu, real.worst, real.worst / 15.0,
              real.mean / std::max(memory.mean, 0.001), real.found);
  return stop(real.worst < 1500 ? 0 : 1);
}
