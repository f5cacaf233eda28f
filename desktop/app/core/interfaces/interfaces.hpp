#pragma once
// Finding the Wi-Fi devices of a Mac in its network-interfaces property list or in the
// hardware-port listing of networksetup.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace core::interfaces {

// Nothing when the bytes are not such a property list or name no typed interface; otherwise the
// BSD names of the Wi-Fi interfaces (possibly none).
std::optional<std::vector<std::string>> wifi_in_list(std::string_view bytes);
std::vector<std::string> wifi_in_ports(std::string_view text);
bool is_wifi_port(std::string_view name);

// One or more lower-case ASCII letters followed by one or more ASCII digits, such as en0.
bool is_bsd_device_name(std::string_view name);

// The lines of a tool's output: split at "\n", a "\r" before it dropped.
std::vector<std::string_view> output_lines(std::string_view text);

}  // namespace core::interfaces
