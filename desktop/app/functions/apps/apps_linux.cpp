// The running processes of a Linux system from /proc, in the records the Mac's ps and lsappinfo
// fill: CPU as ps computes it (CPU time over the time since the process started), resident memory,
// the executable, and the desktop application a process was launched as.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <filesystem>

#include "app/core/interfaces/interfaces.hpp"
#include "app/functions/apps/apps.hpp"
#include "app/functions/system/scan.hpp"
#include "app/functions/system/source.hpp"
#include "app/functions/system/system.hpp"
#include "common/text/utf8.hpp"

namespace functions::apps {

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

// systemd's unit-name escapes ("\x2d" for a dash inside a name).
std::string unescape_unit(std::string_view s) {
  // A backslash, an x and two hex digits become one byte, so "My\x2dApp" gives "My-App". The
  // pointer check demands that both digits were read: "\x2g" stops after one digit and is copied
  // through unchanged, as is an escape cut off at the end.
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned v = 0;
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x' &&
        std::from_chars(s.data() + i + 2, s.data() + i + 4, v, 16).ptr == s.data() + i + 4) {
      out.push_back(static_cast<char>(v));
      i += 3;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// What one pass over /proc gathers for a process. Only the row leaves in the snapshot; the owner
// and control group serve to classify it.
struct Proc {
  ProcessRow row;
  unsigned uid = 0;
  std::string cgroup;  // the unified hierarchy's path, else the systemd one
};

constexpr unsigned long kKernelThread = 0x00200000;  // PF_KTHREAD

// The prefixes end in a slash, so they match whole folders. A bare command name, used where the
// executable link can't be read, matches none of them.
bool is_system_daemon_path(std::string_view exe) {
  for (std::string_view p : {"/usr/sbin/", "/sbin/", "/usr/libexec/", "/usr/lib/systemd/", "/lib/systemd/"}) {
    if (exe.starts_with(p)) return true;
  }
  return false;
}

std::string cgroup_path(std::string_view text) {
  std::string named;
  for (std::string_view line : core::interfaces::output_lines(text)) {
    // The unified line wins wherever it stands, because it returns at once. The systemd line is
    // only remembered, in case no unified line follows; 14 is the length of the text searched for.
    if (line.starts_with("0::")) return std::string(line.substr(3));
    if (const std::size_t at = line.find(":name=systemd:"); at != std::string_view::npos) named = line.substr(at + 14);
  }
  return named;
}

}  // namespace

// Traced: "app-gnome-org.gnome.Terminal-1234.scope" loses its prefix and suffix, then the part
// from the last dash, leaving "gnome-org.gnome.Terminal"; the cut after the first dash gives
// "org.gnome.Terminal". Unescaping has to come last, or a dash inside the id would be taken for
// the end of the launcher's name.
std::optional<std::string> scope_app_id(std::string_view cgroup_path) {
  const std::size_t slash = cgroup_path.rfind('/');
  std::string_view unit = slash == std::string_view::npos ? cgroup_path : cgroup_path.substr(slash + 1);
  if (!unit.starts_with("app-")) return std::nullopt;
  unit.remove_prefix(4);
  if (unit.ends_with(".scope")) {
    // app[-<launcher>]-<id>-<random>.scope
    unit.remove_suffix(6);
    const std::size_t dash = unit.rfind('-');
    // A scope needs its random part, so one without a dash is no application; a service may go
    // without.
    if (dash == std::string_view::npos) return std::nullopt;
    unit = unit.substr(0, dash);
  } else if (unit.ends_with(".service")) {
    // app[-<launcher>]-<id>[@<random>].service
    unit.remove_suffix(8);
    if (const std::size_t at = unit.find('@'); at != std::string_view::npos) unit = unit.substr(0, at);
  } else {
    return std::nullopt;
  }
  // Dashes inside the id are escaped, so a plain one ends the launcher's name.
  if (const std::size_t dash = unit.find('-'); dash != std::string_view::npos) unit = unit.substr(dash + 1);
  if (unit.empty()) return std::nullopt;
  return unescape_unit(unit);
}

// The prober is held by reference and must outlive this object. The root gets a closing slash
// because the paths below are made by plain concatenation.
LinuxSource::LinuxSource(const probe::Prober& prober, std::string root) : prober_(prober), root_(std::move(root)) {
  if (root_.empty() || root_.back() != '/') root_.push_back('/');
}

// The energy argument has no effect here: the energy map stays unset. The work runs in three
// steps: read /proc into records, classify each record, then for the watch look up the focused
// window's process among them.
Snapshot LinuxSource::snapshot(bool /*energy*/, bool watch) const {
  Snapshot s;
  const std::string proc = root_ + "proc/";
  const long ticks = ::sysconf(_SC_CLK_TCK) > 0 ? ::sysconf(_SC_CLK_TCK) : 100;
  // Resident memory is counted in pages, so a page of 4096 bytes makes this 4 KiB.
  const long page_kib = ::sysconf(_SC_PAGESIZE) > 0 ? ::sysconf(_SC_PAGESIZE) / 1024 : 4;
  double uptime = 0;
  if (const auto text = functions::system::file_text(proc + "uptime")) {
    const auto w = functions::system::words(*text);
    // An uptime that can't be read stays 0, which makes each running time zero or less and so each
    // CPU figure 0.
    if (!w.empty()) uptime = functions::system::scan::read_f64(w[0]).value_or(0);
  }
  const unsigned self_uid = ::getuid();

  std::vector<Proc> procs;
  std::error_code ec;
  for (fs::directory_iterator it(proc, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string pid_text = it->path().filename().string();
    const auto pid = functions::system::read_i64(pid_text);
    // /proc also holds entries that are not processes; a name that is no number is passed over.
    if (!pid || pid_text.front() == '+') continue;
    const std::string dir = proc + pid_text + "/";
    const auto stat = functions::system::file_text(dir + "stat");
    // A process can end between the listing and this read, so a missing stat file just drops it.
    if (!stat) continue;
    // The command name may hold blanks and brackets: the fields start after the last ")".
    const std::size_t close = stat->rfind(')');
    if (close == std::string::npos) continue;
    const auto f = functions::system::words(std::string_view(*stat).substr(close + 1));
    // f[0] is field 3 (state); utime, stime, starttime and rss are fields 14, 15, 22 and 24.
    if (f.size() < 22) continue;
    // f[6] is field 9, the flags word. Kernel threads are left out; a process whose flags can't be
    // read is kept.
    const auto flags = functions::system::read_u64(f[6]);
    if (flags && (*flags & kKernelThread) != 0) continue;
    const auto utime = functions::system::read_u64(f[11]).value_or(0);
    const auto stime = functions::system::read_u64(f[12]).value_or(0);
    const auto start = functions::system::read_u64(f[19]).value_or(0);
    const auto rss = functions::system::read_i64(f[21]).value_or(0);

    Proc p;
    p.row.pid = *pid;
    // The start time is in ticks since boot. With an uptime of 1000 s, 100 ticks a second and a
    // start of 90000, the process has run for 100 s; 5000 ticks of CPU time are 50 s, so 50
    // percent. Several busy threads can take it above 100.
    const double running = uptime - static_cast<double>(start) / static_cast<double>(ticks);
    p.row.cpu = running > 0 ? 100.0 * static_cast<double>(utime + stime) / static_cast<double>(ticks) / running : 0;
    p.row.rss_kib = rss > 0 ? static_cast<std::uint64_t>(rss) * static_cast<std::uint64_t>(page_kib) : 0;
    const fs::path exe = fs::read_symlink(dir + "exe", ec);
    if (!ec) {
      std::string e = exe.string();
      // Linux adds this ending of ten characters when the executable was removed or replaced while
      // running. Without the cut, the process would get a different name from its app.
      if (e.ends_with(" (deleted)")) e.resize(e.size() - 10);
      p.row.command = tovelo_common::text::lossy_utf8(e);
    } else {
      // Another user's process: the command name that the kernel keeps.
      const std::size_t open = stat->find('(');
      // From the first "(" to the last ")", so a name with brackets of its own comes out whole.
      if (open == std::string::npos || open >= close) continue;
      p.row.command = tovelo_common::text::lossy_utf8(std::string_view(*stat).substr(open + 1, close - open - 1));
    }
    ec.clear();
    if (p.row.command.empty()) continue;
    struct stat st {};
    // The owner of the process's folder stands for its user. If the call fails the uid stays 0,
    // which counts as a system user below unless this program runs as root itself.
    if (::stat(dir.c_str(), &st) == 0) p.uid = st.st_uid;
    p.cgroup = cgroup_path(functions::system::file_text(dir + "cgroup").value_or(""));
    procs.push_back(std::move(p));
  }
  std::sort(procs.begin(), procs.end(), [](const Proc& a, const Proc& b) { return a.row.pid < b.row.pid; });
  // Returns before xdotool is started; the classifier is then still the default one.
  if (watch && procs.empty()) return s;

  // Desktop applications: their id from the scope, their name from their desktop entry.
  std::map<std::string, std::string> names;
  // Finds an id's display name once and remembers it, so an app with many processes reads its
  // desktop entry a single time. The id itself is the name when no entry gives one, and that
  // answer is remembered too.
  const auto app_name = [&](const std::string& id) -> std::string {
    if (const auto it = names.find(id); it != names.end()) return it->second;
    std::string name = id;
    std::vector<std::string> dirs;
    // The user's own entries come first and override the system's. They are left out under another
    // root, where this user's home does not belong.
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0' && root_ == "/") {
      dirs.push_back(std::string(home) + "/.local/share/applications/");
    }
    for (const char* d : {"usr/local/share/applications/", "usr/share/applications/",
                          "var/lib/flatpak/exports/share/applications/"}) {
      dirs.push_back(root_ + d);
    }
    for (const std::string& d : dirs) {
      const auto entry = functions::system::file_text(d + id + ".desktop");
      if (!entry) continue;
      for (std::string_view line : core::interfaces::output_lines(*entry)) {
        // Matching from the start of the line passes over "Name[de]=" and "GenericName=". The
        // first name that isn't blank is taken, so the names of actions further down don't count.
        if (line.starts_with("Name=") && !tovelo_common::text::trim_white_space(line.substr(5)).empty()) {
          name = tovelo_common::text::lossy_utf8(tovelo_common::text::trim_white_space(line.substr(5)));
          break;
        }
      }
      // The first entry file found ends the search, even if it had no usable name.
      break;
    }
    names.emplace(id, name);
    return name;
  };

  // Shared ownership, because the classifier below keeps using this table after the call has
  // returned.
  auto classes = std::make_shared<std::unordered_map<std::int64_t, Classification>>();
  for (const Proc& p : procs) {
    Classification c;
    if (const auto id = scope_app_id(p.cgroup)) {
      c.name = app_name(*id);
      c.kind = "app";
      // Only processes with an application id get in here; the front app lookup below tries this
      // table first.
      s.bundles.by_pid[p.row.pid] = Listed{*id, std::nullopt};
    } else {
      const std::size_t slash = p.row.command.rfind('/');
      c.name = slash == std::string::npos ? p.row.command : p.row.command.substr(slash + 1);
      const bool system_unit = p.cgroup.starts_with("/system.slice/") || p.cgroup == "/init.scope";
      // For example, uid 33 is "system", while this user's /usr/bin/bash is "background". This
      // user's own processes also count as "system" when they lie in a daemon folder or run in a
      // system unit.
      c.kind = system_unit || (p.uid < 1000 && p.uid != self_uid) || is_system_daemon_path(p.row.command) ? "system"
                                                                                                            : "background";
    }
    (*classes)[p.row.pid] = std::move(c);
    s.rows.push_back(p.row);
  }
  s.classifier = [classes](const ProcessRow& row) {
    const auto it = classes->find(row.pid);
    // A row whose pid was not in this pass is classified from its path alone.
    return it != classes->end() ? it->second : classify(row.command);
  };

  if (watch) {
    // The focused window's process, where an X display is there to ask.
    if (const auto pid_text = prober_.probe_with("/usr/bin/xdotool", {"getactivewindow", "getwindowpid"}, {}, 5s)) {
      const auto pid = functions::system::read_i64(tovelo_common::text::trim_white_space(*pid_text));
      if (pid) {
        // A launched app gives its real id; another known process gets an id made from its name. A
        // pid that is in neither table leaves the front app unset.
        if (const auto it = s.bundles.by_pid.find(*pid); it != s.bundles.by_pid.end()) {
          s.front_app_id = it->second.bundle_id;
        } else if (const auto c = classes->find(*pid); c != classes->end()) {
          s.front_app_id = app_id_from_name(c->second.name);
        }
      }
    }
  }
  return s;
}

std::shared_ptr<const Source> this_system() {
  // Made on the first call and shared by later ones.
  static const std::shared_ptr<const Source> source = std::make_shared<LinuxSource>(probe::system_prober());
  return source;
}

}  // namespace functions::apps
