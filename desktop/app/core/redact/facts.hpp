#pragma once
// This computer's private names: the device facts, the saved Wi-Fi networks and the printers.
// Every finder is best effort: what cannot be found is absent, and nothing is reported.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace core::redact {

// Queue name and shown name.
using Printer = std::pair<std::string, std::string>;
using EnvPairs = std::vector<std::pair<std::string, std::string>>;

// How the finders reach the system: tool runs, files and the environment. Tests give fixtures.
class Tools {
 public:
  virtual ~Tools() = default;
  // The tool started directly (no shell) with the app's environment and standard input from the
  // null device; its standard output (invalid UTF-8 replaced) when it exits with status 0 within
  // the time limit, else nothing. Standard error is not captured.
  virtual std::optional<std::string> command_text(const std::string& path, const std::vector<std::string>& args,
                                                  std::chrono::milliseconds limit) = 0;
  // The command probe: as above plus LANG=C, SOFTWARE=1 and `env`; nothing for blank output.
  virtual std::optional<std::string> probe_with(const std::string& path, const std::vector<std::string>& args,
                                                const EnvPairs& env, std::chrono::milliseconds limit) = 0;
  // The whole file, or nothing when it cannot be read.
  virtual std::optional<std::string> read_file(const std::string& path) = 0;
  // The variable's bytes, or nothing when it is unset.
  virtual std::optional<std::string> env(const std::string& name) = 0;
};

// The sources of the private names of one kind of system.
class FactSources {
 public:
  virtual ~FactSources() = default;
  virtual std::optional<std::string> env(const std::string& name) = 0;
  virtual std::optional<std::string> computer_name() = 0;
  virtual std::optional<std::string> local_host_name() = 0;
  virtual std::optional<std::string> serial_number() = 0;
  virtual std::vector<std::string> saved_wifi_networks() = 0;
  virtual std::vector<Printer> printers() = 0;
};

// The finders of a Mac: scutil, ioreg, networksetup, lpstat and the network-interfaces list.
class MacSources final : public FactSources {
 public:
  explicit MacSources(Tools& tools) : tools_(tools) {}
  std::optional<std::string> env(const std::string& name) override { return tools_.env(name); }
  std::optional<std::string> computer_name() override;
  std::optional<std::string> local_host_name() override;
  std::optional<std::string> serial_number() override;
  std::vector<std::string> saved_wifi_networks() override;
  std::vector<Printer> printers() override;

 private:
  Tools& tools_;
};

// The same facts from a Linux system's own sources: the pretty and static host names, the DMI
// serial when readable, NetworkManager's saved Wi-Fi connections, and CUPS's printers.
class LinuxSources final : public FactSources {
 public:
  explicit LinuxSources(Tools& tools) : tools_(tools) {}
  std::optional<std::string> env(const std::string& name) override { return tools_.env(name); }
  std::optional<std::string> computer_name() override;
  std::optional<std::string> local_host_name() override;
  std::optional<std::string> serial_number() override;
  std::vector<std::string> saved_wifi_networks() override;
  std::vector<Printer> printers() override;

 private:
  Tools& tools_;
};

// The real tools, and the sources of the system this program runs on.
Tools& system_tools();
FactSources& this_system();

// Time limit of every finder's tool run, so a hanging tool cannot hold up start-up.
inline constexpr std::chrono::milliseconds finder_time_limit{5000};
inline constexpr std::chrono::milliseconds lpstat_time_limit{3000};

struct DeviceFacts {
  std::optional<std::string> user_name;
  std::optional<std::string> home_folder;
  std::optional<std::string> computer_name;
  std::optional<std::string> local_host_name;
  std::optional<std::string> serial_number;

  static DeviceFacts detect();
  static DeviceFacts detect(FactSources& sources);
  bool operator==(const DeviceFacts&) const = default;
};

std::vector<std::string> saved_wifi_networks();
std::vector<std::string> saved_wifi_networks(FactSources& sources);
std::vector<Printer> printers_on_this_mac();
std::vector<Printer> printers_on_this_mac(FactSources& sources);

std::optional<std::string> command_text(const std::string& path, const std::vector<std::string>& args);
std::optional<std::string> trimmed_command_text(const std::string& path, const std::vector<std::string>& args);
std::optional<std::string> trimmed_command_text(Tools& tools, const std::string& path,
                                                const std::vector<std::string>& args);

// Parsers of the tools' output.
std::vector<std::string> preferred_networks(std::string_view text);
std::vector<Printer> printers_in_lpstat(std::string_view text);
std::optional<std::string> serial_in_ioreg(std::string_view text);
// The value of one variable of an environment-style file such as /etc/machine-info.
std::optional<std::string> env_file_value(std::string_view text, std::string_view name);
// The Wi-Fi connections' ids in `nmcli -t -f TYPE,UUID connection show`.
std::vector<std::string> nmcli_wifi_uuids(std::string_view text);

}  // namespace core::redact
