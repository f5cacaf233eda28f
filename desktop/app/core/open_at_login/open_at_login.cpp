/*
 * Registers the app to open at login, tells whether it is registered, and keeps the user's wish in
 * the settings. state, set and at_start work through a Backend, whose available gives the path
 * that register_item needs, or none when this copy cannot be registered. The backends use a
 * LaunchAgent property list, the macOS main app service or an XDG autostart file; platform_backend
 * builds the last. set changes the system first and saves the wish only after that worked, while
 * at_start compares the saved wish with the system. A separate flag asks the next start to show
 * its window.
 */
#include "app/core/open_at_login/open_at_login.hpp"

#include <glib.h>
#include <plist/plist.h>

#include <cstdlib>
#include <memory>

#include "app/core/app_core/core.hpp"
#include "app/core/settings/settings.hpp"
#include "app/core/words/words.hpp"
#include "common/fs/files.hpp"
#include "common/json/writer.hpp"
#include "common/log/log.hpp"
#include "common/text/utf8.hpp"

namespace core::open_at_login {

namespace fs = std::filesystem;

namespace {

auto logger() { return tovelo_common::log::get("tovelo_desktop_lib::core::open_at_login"); }

constexpr std::string_view autostart_file = "app.tovelo.desktop.desktop";

std::optional<fs::path> env_path(const char* name) {
  const char* v = std::getenv(name);
  // A variable that is set but empty counts as not set.
  if (!v || !*v) return std::nullopt;
  return fs::path(v);
}

// Writes a file through a temporary beside it, flushed, then renamed into place, making its folder.
std::expected<void, std::string> write_entry(const fs::path& file, std::string_view bytes) {
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return std::unexpected(ec.message());
  return tovelo_common::fs::write_file_atomic(file, bytes);
}

// Removes a file; one that is not there is fine.
std::expected<void, std::string> remove_entry(const fs::path& file) {
  std::error_code ec;
  // For a missing file this returns false without setting an error, so removing twice succeeds.
  fs::remove(file, ec);
  if (ec) return std::unexpected(ec.message());
  return {};
}

bool entry_exists(const fs::path& file) {
  std::error_code ec;
  // Looks at the link itself and does not follow it, so a link whose target is gone still counts
  // as an entry.
  return fs::exists(fs::symlink_status(file, ec)) && !ec;
}

// Freeing the root frees the nodes put into it, so only roots are held in a Plist.
struct PlistFree {
  void operator()(plist_t p) const { plist_free(p); }
};
using Plist = std::unique_ptr<void, PlistFree>;

// A missing node and one of another type both give an empty text. libplist hands out its own copy
// of the string, which must be freed here.
std::string plist_string(plist_t node) {
  if (!node || plist_get_node_type(node) != PLIST_STRING) return {};
  char* v = nullptr;
  plist_get_string_val(node, &v);
  std::string out = v ? v : "";
  std::free(v);
  return out;
}

// The key-file form of a value: backslash, newline, tab and carriage return escaped, a leading
// space kept as "\s".
std::string key_file_value(std::string_view v) {
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    const char c = v[i];
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case ' ':
        // Readers of key files drop the spaces after the '=', so only a space in first place needs
        // the escape.
        out += i == 0 ? "\\s" : " ";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

std::string OpenAtLoginState::to_json() const {
  std::string out;
  tovelo_common::json::ObjectWriter w(out);
  w.field("on", on).field("available", available);
  w.end();
  return out;
}

bool has_login_argument(std::span<const std::string> args) {
  for (const std::string& a : args) {
    if (a == login_argument) return true;
  }
  return false;
}

bool launched_at_login(std::span<const std::string> args, const std::optional<LaunchEvent>& event) {
  // The argument settles it alone; the event is looked at only without it, and both its id and its
  // property must match.
  if (has_login_argument(args)) return true;
  return event && event->event_id == open_application_event && event->property_data == launched_as_login_item;
}

std::optional<std::string> installed_bundle(std::string_view exe) {
  const fs::path p{std::string(exe)};
  if (!p.is_absolute()) return std::nullopt;
  const fs::path macos = p.parent_path();
  const fs::path contents = macos.parent_path();
  const fs::path bundle = contents.parent_path();
  // "/Applications/X.app/Contents/MacOS/x" gives "/Applications/X.app"; a program outside this
  // layout gives none.
  if (macos.filename() != "MacOS" || contents.filename() != "Contents" || bundle.extension() != ".app") {
    return std::nullopt;
  }
  const std::string b = bundle.string();
  // Mounted volumes and the translocated copies macOS makes have paths that may be gone at the
  // next login.
  if (b.starts_with("/Volumes/") || b.find("/AppTranslocation/") != std::string::npos) return std::nullopt;
  return b;
}

std::optional<std::string> installed_linux_app(std::string_view exe) {
  const fs::path p{std::string(exe)};
  if (!p.is_absolute() || p.parent_path().filename() != "bin") return std::nullopt;
  std::error_code ec;
  // The program must lie in a "bin" with "share/tovelo" beside it: "/usr/bin/x" needs the folder
  // "/usr/share/tovelo". An error while looking counts as no folder.
  if (!fs::is_directory(p.parent_path().parent_path() / "share" / "tovelo", ec)) return std::nullopt;
  return std::string(exe);
}

std::optional<std::string> running_executable() {
  std::error_code ec;
  // The kernel's link names the running program itself, however it was called.
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return exe.string();
}

// ---- LaunchAgent ----

fs::path legacy_agent_path(const fs::path& home) {
  return home / "Library" / "LaunchAgents" / (std::string(agent_label) + ".plist");
}

std::expected<std::string, std::string> legacy_agent(std::string_view bundle) {
  if (!tovelo_common::text::is_valid_utf8(bundle)) return std::unexpected(std::string(not_utf8));
  Plist dict(plist_new_dict());
  plist_dict_set_item(dict.get(), "Label", plist_new_string(std::string(agent_label).c_str()));
  // Not wrapped in a Plist: the dictionary takes the array over below, and a second owner would
  // free it twice.
  plist_t args = plist_new_array();
  // open passes what follows "--args" on to the app, which is how has_login_argument can recognise
  // the start.
  for (std::string_view a : {std::string_view("/usr/bin/open"), std::string_view("-a"), bundle,
                             std::string_view("--args"), login_argument}) {
    plist_array_append_item(args, plist_new_string(std::string(a).c_str()));
  }
  plist_dict_set_item(dict.get(), "ProgramArguments", args);
  plist_dict_set_item(dict.get(), "RunAtLoad", plist_new_bool(1));
  plist_dict_set_item(dict.get(), "LimitLoadToSessionType", plist_new_string("Aqua"));
  char* xml = nullptr;
  std::uint32_t length = 0;
  plist_to_xml(dict.get(), &xml, &length);
  if (!xml) return std::unexpected(std::string("could not write the property list"));
  // Copied with its length before libplist's buffer is freed.
  std::string out(xml, length);
  plist_to_xml_free(xml);
  return out;
}

std::expected<AgentContents, std::string> read_legacy_agent(std::string_view xml) {
  plist_t raw = nullptr;
  plist_from_xml(xml.data(), static_cast<std::uint32_t>(xml.size()), &raw);
  // A text that does not parse leaves `raw` null, which the check below catches along with a root
  // of another type.
  Plist root(raw);
  if (!root || plist_get_node_type(root.get()) != PLIST_DICT) {
    return std::unexpected(std::string("not a property list holding a dictionary"));
  }
  AgentContents c;
  plist_dict_iter it = nullptr;
  plist_dict_new_iter(root.get(), &it);
  // A null key marks the end. Each key is a copy to free here, while the value still belongs to
  // the dictionary.
  for (;;) {
    char* key = nullptr;
    plist_t value = nullptr;
    plist_dict_next_item(root.get(), it, &key, &value);
    if (!key) break;
    c.keys.emplace_back(key);
    std::free(key);
  }
  std::free(it);
  c.label = plist_string(plist_dict_get_item(root.get(), "Label"));
  c.session_type = plist_string(plist_dict_get_item(root.get(), "LimitLoadToSessionType"));
  // A value of another type is treated like a missing one, and the field keeps its default.
  if (plist_t b = plist_dict_get_item(root.get(), "RunAtLoad"); b && plist_get_node_type(b) == PLIST_BOOLEAN) {
    std::uint8_t v = 0;
    plist_get_bool_val(b, &v);
    c.run_at_load = v != 0;
  }
  if (plist_t a = plist_dict_get_item(root.get(), "ProgramArguments"); a && plist_get_node_type(a) == PLIST_ARRAY) {
    for (std::uint32_t i = 0; i < plist_array_get_size(a); ++i) {
      // An element that is not a string becomes an empty text, so the others keep their positions.
      c.program_arguments.push_back(plist_string(plist_array_get_item(a, i)));
    }
  }
  return c;
}

std::optional<std::string> LaunchAgentBackend::available() { return exe_ ? installed_bundle(*exe_) : std::nullopt; }

// The file being there is enough; its contents are not read.
bool LaunchAgentBackend::is_on() { return home_ && entry_exists(legacy_agent_path(*home_)); }

std::expected<void, std::string> LaunchAgentBackend::register_item(const std::string& bundle) {
  if (!home_) return std::unexpected(std::string(no_home));
  auto xml = legacy_agent(bundle);
  if (!xml) return std::unexpected(xml.error());
  return write_entry(legacy_agent_path(*home_), *xml);
}

std::expected<void, std::string> LaunchAgentBackend::unregister_item() {
  // Without a home there is no place for an entry, so turning off succeeds where turning on fails.
  if (!home_) return {};
  return remove_entry(legacy_agent_path(*home_));
}

// ---- login item ----

std::optional<std::string> LoginItemBackend::available() { return exe_ ? installed_bundle(*exe_) : std::nullopt; }

// Every status but enabled counts as off.
bool LoginItemBackend::is_on() { return service_.status() == MainAppService::Status::enabled; }

std::expected<void, std::string> LoginItemBackend::register_item(const std::string&) {
  if (auto r = service_.register_service(); !r) {
    // The system's reason goes to the log; the user gets a text in the current language.
    logger()->warn("SMAppService.mainApp register: {}", r.error());
    return std::unexpected(std::string(core::words::now()[core::words::LOGIN_ADD_REFUSED]));
  }
  return {};
}

std::expected<void, std::string> LoginItemBackend::unregister_item() {
  // Already being unregistered is success. Any other status, not just enabled, goes on to
  // unregister.
  if (service_.status() == MainAppService::Status::not_registered) return {};
  if (auto r = service_.unregister_service(); !r) {
    logger()->warn("SMAppService.mainApp unregister: {}", r.error());
    return std::unexpected(std::string(core::words::now()[core::words::LOGIN_REMOVE_REFUSED]));
  }
  return {};
}

// Replaces a LaunchAgent file with the app service. The service is registered only after the file
// is really gone, so the app is not set to open twice. The outcome is dropped, because at_start
// asks is_on afterwards.
void LoginItemBackend::move_older_entry() {
  if (!home_) return;
  const fs::path agent = legacy_agent_path(*home_);
  if (!entry_exists(agent)) return;
  std::error_code ec;
  if (!fs::remove(agent, ec) || ec) return;
  if (!is_on()) (void)service_.register_service();
}

// ---- XDG autostart ----

std::optional<fs::path> autostart_path() {
  auto config = env_path("XDG_CONFIG_HOME");
  // The XDG rules have a relative path ignored, so it falls back to ".config" in the home folder
  // like an unset one.
  if (!config || !config->is_absolute()) {
    auto home = env_path("HOME");
    if (!home) return std::nullopt;
    config = *home / ".config";
  }
  return *config / "autostart" / autostart_file;
}

// Quotes an argument for an Exec line. A backslash goes before the characters that stay special
// inside quotes, and '%' is doubled because a single one starts a field code: a$b% becomes
// "a\$b%%".
std::string exec_argument(std::string_view arg) {
  std::string out = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    out += c;
    if (c == '%') out += '%';
  }
  out += '"';
  return out;
}

std::expected<std::string, std::string> autostart_entry(std::string_view exe) {
  if (!tovelo_common::text::is_valid_utf8(exe)) return std::unexpected(std::string(not_utf8));
  // Two layers of escaping in this order: the Exec quoting, then the key file's. A backslash in
  // the path is doubled by each and ends up as four.
  return "[Desktop Entry]\nType=Application\nName=Tovelo\nExec=" +
         key_file_value(exec_argument(exe) + " " + std::string(login_argument)) + "\nTerminal=false\n";
}

bool autostart_enabled(std::string_view entry) {
  GKeyFile* kf = g_key_file_new();
  bool enabled = false;
  if (g_key_file_load_from_data(kf, entry.data(), entry.size(), G_KEY_FILE_NONE, nullptr) &&
      g_key_file_has_group(kf, G_KEY_FILE_DESKTOP_GROUP)) {
    // A key that is missing or is not a boolean gives `absent`, so an entry is on unless one of
    // the two keys clearly turns it off.
    auto flag = [&](const char* key, bool absent) {
      GError* error = nullptr;
      const bool v = g_key_file_get_boolean(kf, G_KEY_FILE_DESKTOP_GROUP, key, &error);
      if (error) {
        g_error_free(error);
        return absent;
      }
      return static_cast<bool>(v);
    };
    enabled = !flag(G_KEY_FILE_DESKTOP_KEY_HIDDEN, false) && flag("X-GNOME-Autostart-enabled", true);
  }
  g_key_file_free(kf);
  return enabled;
}

std::optional<std::string> AutostartBackend::available() { return exe_ ? installed_linux_app(*exe_) : std::nullopt; }

bool AutostartBackend::is_on() {
  if (!entry_ || !entry_exists(*entry_)) return false;
  tovelo_common::fs::ReadRules rules;
  // Reads at most 65536 bytes; an entry that cannot be read counts as off.
  rules.max_bytes = 64 << 10;
  auto text = tovelo_common::fs::read_file(*entry_, rules);
  return text && autostart_enabled(*text);
}

std::expected<void, std::string> AutostartBackend::register_item(const std::string& exe) {
  if (!entry_) return std::unexpected(std::string(no_home));
  auto entry = autostart_entry(exe);
  if (!entry) return std::unexpected(entry.error());
  // Replaces the whole file, so a Hidden or X-GNOME-Autostart-enabled key that had turned the old
  // entry off is gone too.
  return write_entry(*entry_, *entry);
}

std::expected<void, std::string> AutostartBackend::unregister_item() {
  if (!entry_) return {};
  return remove_entry(*entry_);
}

std::unique_ptr<Backend> platform_backend() {
  return std::make_unique<AutostartBackend>(autostart_path(), running_executable());
}

// ---- the wish ----

OpenAtLoginState state(Backend& backend) {
  OpenAtLoginState s;
  s.available = backend.available().has_value();
  // The backend is not asked when this copy cannot be registered, so `on` is never true without
  // `available`.
  s.on = s.available && backend.is_on();
  return s;
}

std::expected<OpenAtLoginState, std::string> set(const Core& core, bool on, Backend& backend) {
  auto installed = backend.available();
  if (!installed) return std::unexpected(std::string(core::words::now()[core::words::LOGIN_NOT_IN_APPLICATIONS]));
  // A failure returns before the wish is saved, so the saved wish stays as it was.
  if (auto changed = on ? backend.register_item(*installed) : backend.unregister_item(); !changed) {
    return std::unexpected(changed.error());
  }
  remember_wanted(core, on);
  // Asks the system again and does not echo `on`, so the caller sees what really holds now.
  return state(backend);
}

void at_start(const Core& core, Backend& backend) {
  auto installed = backend.available();
  if (!installed) return;
  // Comes before the is_on checks below, so that they see the entry in its new place.
  backend.move_older_entry();
  auto wish = core::settings::get_flag(core.db(), core::settings::key_open_at_login_wanted);
  // Without a readable saved wish, opening at login is the default: the entry is made if needed
  // and the wish saved as on.
  if (!wish || !*wish) {
    if (!backend.is_on()) {
      if (auto r = backend.register_item(*installed); !r) {
        logger()->warn("could not set Tovelo to open at login: {}", r.error());
      }
    }
    remember_wanted(core, true);
  } else if (**wish && !backend.is_on()) {
    // Wanted, but no longer on: this is taken as turned off outside the app, so the wish follows
    // the system and the entry is not put back. A saved wish of off changes nothing.
    remember_wanted(core, false);
  }
}

void remember_wanted(const Core& core, bool on) {
  // A failed save is only logged; the callers carry on as if it had worked.
  if (auto r = core::settings::set_flag(core.db(), core::settings::key_open_at_login_wanted, on); !r) {
    logger()->warn("could not save whether Tovelo opens at login: {}", r.error().text());
  }
}

void show_next_start(const Core& core) {
  if (auto r = core::settings::set_flag(core.db(), core::settings::key_open_at_login_show_next_start, true); !r) {
    logger()->warn("could not save that the next start shows the window: {}", r.error().text());
  }
}

bool take_show_next_start(const Core& core) {
  auto flag = core::settings::get_flag(core.db(), core::settings::key_open_at_login_show_next_start);
  // A failed read and a flag never stored both count as not asked for.
  if (!flag || !flag->value_or(false)) return false;
  // Cleared on reading, so one request shows one window. If clearing fails the answer is still
  // true, and the next start will find the flag set again.
  if (auto r = core::settings::set_flag(core.db(), core::settings::key_open_at_login_show_next_start, false); !r) {
    logger()->warn("could not clear the next start's window: {}", r.error().text());
  }
  return true;
}

}  // namespace core::open_at_login
