#pragma once
// The device's identity as the service sees it: its details, its Ed25519 key and the texts it
// signs.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/auth/error.hpp"
#include "app/core/auth/stored.hpp"
#include "common/crypto/crypto.hpp"
#include "common/json/reader.hpp"
#include "common/random/random.hpp"

namespace core::auth {

// Where the details come from on this system.
class DeviceSources {
 public:
  virtual ~DeviceSources() = default;
  virtual std::optional<std::string> model() = 0;
  virtual std::optional<std::string> os_version() = 0;
  virtual std::optional<std::string> cpu() = 0;
  virtual std::optional<std::uint64_t> memory_bytes() = 0;
  // The platform's stable machine UUID, before hashing.
  virtual std::optional<std::string> platform_uuid() = 0;
};

struct DeviceDetails {
  std::optional<std::uint64_t> memory_gb;
  std::optional<std::string> model;
  std::optional<std::string> os_version;
  std::optional<std::string> cpu;
  std::optional<std::string> hardware_id;

  // The details of this computer; never fails, unknown details stay empty. Blocks while the
  // sources are read.
  static DeviceDetails detect();
  static DeviceDetails detect(DeviceSources& sources);

  friend bool operator==(const DeviceDetails&, const DeviceDetails&) = default;
};

// Runs a system tool and gives its standard output, trimmed, or none when it did not start,
// failed, was killed, printed nothing, or outlived its time limit.
using ToolRunner = std::function<std::optional<std::string>(const std::string& program,
                                                            const std::vector<std::string>& args)>;
inline constexpr std::chrono::milliseconds TOOL_TIME_LIMIT{10'000};
std::optional<std::string> command_output(const std::string& program, const std::vector<std::string>& args,
                                          std::chrono::milliseconds limit = TOOL_TIME_LIMIT);

// The macOS sources: sysctl, sw_vers and ioreg, through `run`.
class MacToolSources final : public DeviceSources {
 public:
  explicit MacToolSources(ToolRunner run);
  std::optional<std::string> model() override;
  std::optional<std::string> os_version() override;
  std::optional<std::string> cpu() override;
  std::optional<std::uint64_t> memory_bytes() override;
  std::optional<std::string> platform_uuid() override;

 private:
  ToolRunner run_;
};

// This system's sources: the DMI product name, /etc/os-release, /proc/cpuinfo, the memory size
// and /etc/machine-id, read below `root` ("/" on a running system).
class LinuxSources final : public DeviceSources {
 public:
  explicit LinuxSources(std::string root = "/");
  std::optional<std::string> model() override;
  std::optional<std::string> os_version() override;
  std::optional<std::string> cpu() override;
  std::optional<std::uint64_t> memory_bytes() override;
  std::optional<std::string> platform_uuid() override;

 private:
  std::string root_;
};

// Parsers of the tools' output.
std::optional<std::int64_t> parse_i64(std::string_view text);
std::optional<std::string> ioreg_platform_uuid(std::string_view output);

// The hardware id: SHA-256 of a fixed tag, "\n" and the lower-cased UUID, in hexadecimal; none
// for a text that is not a usable UUID.
inline constexpr std::string_view HARDWARE_ID_TAG = "tovelo-hardware-id-v1";
std::optional<std::string> hardware_id_from(std::string_view uuid);

// The device key derived from the item's seed.
std::expected<tovelo_common::crypto::Ed25519KeyPair, AuthError> signing_key(const StoredAuth& item);

// {"app_version","hardware_id"?,"id","model"?,"os_version"?,"platform","public_key"}
tovelo_common::json::Value device_block(std::string_view device_id, std::span<const std::uint8_t, 32> public_key,
                                        const DeviceDetails& details);

// n bytes from the random source, asked for at most 256 at a time; a failure is the device-key error.
std::expected<std::vector<std::uint8_t>, AuthError> random_bytes(std::size_t n, tovelo_common::random::RandomSource& source);
// 2n lower-case hexadecimal digits from the system's random source.
std::expected<std::string, AuthError> random_hex(std::size_t n);
std::expected<std::string, AuthError> random_hex(std::size_t n, tovelo_common::random::RandomSource& source);

// The signed texts: a tag, then the fields, each after a "\n".
inline constexpr std::string_view REFRESH_TAG = "tovelo-refresh-v1";
inline constexpr std::string_view SIGN_IN_TAG = "tovelo-sign-in-v1";
std::string refresh_message(std::string_view device_id, std::string_view issued_at, std::string_view nonce);
std::string sign_in_message(std::string_view code, std::string_view device_id);

// The Ed25519 signature of the message's bytes, standard base64 (88 characters).
std::string sign(const tovelo_common::crypto::Ed25519KeyPair& key, std::string_view message);

}  // namespace core::auth
