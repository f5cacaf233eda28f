/*
 * Gathers the details of this computer and does the work with the device key.
 * DeviceDetails::detect reads each detail through a DeviceSources object, shortens the texts and
 * keeps the platform UUID only as a hash; device_block then puts details and public key into JSON.
 * A detail that can't be read is left empty, while a bad stored key or a failing random source
 * comes back as a crypto error. For a signature, signing_key derives the key pair from the stored
 * seed, and sign applies it to a text built by refresh_message or sign_in_message.
 */
#include "app/core/auth/device.hpp"

#include <charconv>
#include <exception>

#include "app/core/auth/ascii.hpp"
#include "app/version.hpp"
#include "common/encoding/base64.hpp"
#include "common/process/process.hpp"
#include "common/text/utf8.hpp"

namespace core::auth {

namespace crypto = tovelo_common::crypto;
namespace encoding = tovelo_common::encoding;

namespace {

using tovelo_common::text::trim_white_space;

// Trims first, so output of nothing but white space counts as no output.
std::optional<std::string> nonempty(std::string_view s) {
  s = trim_white_space(s);
  if (s.empty()) return std::nullopt;
  return std::string(s);
}

constexpr std::size_t OUTPUT_CAP = 512 * 1024;

}  // namespace

std::optional<std::string> command_output(const std::string& program, const std::vector<std::string>& args,
                                          std::chrono::milliseconds limit) {
  tovelo_common::process::Options o;
  o.program = program;
  o.args = args;
  o.inherit_env = true;
  o.stdout_cap = OUTPUT_CAP;
  o.time_limit = limit;
  auto out = tovelo_common::process::success_text(o);
  if (!out) return std::nullopt;
  return nonempty(*out);
}

// Accepts an optional single sign and then decimal digits only. White space is refused too, so
// callers pass trimmed text.
std::optional<std::int64_t> parse_i64(std::string_view text) {
  if (text.empty()) return std::nullopt;
  bool negative = false;
  if (text.front() == '+' || text.front() == '-') {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // from_chars stops quietly at the first non-digit, so "12ab" would read as 12 without this
  // check. It also refuses a second sign, as in "--5".
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t v = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (r.ec != std::errc{}) return std::nullopt;
  // The negative range reaches one further than the positive one: "-9223372036854775808" is
  // accepted, the same digits without the sign are not.
  const std::uint64_t limit = negative ? 9223372036854775808ULL : 9223372036854775807ULL;
  if (v > limit) return std::nullopt;
  // The magnitude 2^63 has no positive int64 counterpart to negate, so the lowest value is
  // returned directly.
  if (negative) return v == limit ? INT64_MIN : -static_cast<std::int64_t>(v);
  return static_cast<std::int64_t>(v);
}

// Scans line by line and takes the first line of the form "IOPlatformUUID" = "ABC-1", giving
// ABC-1. An empty value comes back as an empty string, not as none; hardware_id_from turns that
// into none.
std::optional<std::string> ioreg_platform_uuid(std::string_view output) {
  constexpr std::string_view KEY = "\"IOPlatformUUID\"";
  while (!output.empty()) {
    const std::size_t nl = output.find('\n');
    std::string_view line = output.substr(0, nl);
    // Moving on before the line is examined lets every continue below go to the next line. A last
    // line without a newline empties the rest and ends the loop.
    output = nl == std::string_view::npos ? std::string_view{} : output.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trim_white_space(line);
    if (!line.starts_with(KEY)) continue;
    std::string_view rest = line.substr(KEY.size());
    rest = trim_white_space(rest);
    if (!rest.starts_with('=')) continue;
    std::string_view value = trim_white_space(rest.substr(1));
    while (!value.empty() && value.front() == '"') value.remove_prefix(1);
    while (!value.empty() && value.back() == '"') value.remove_suffix(1);
    return std::string(value);
  }
  return std::nullopt;
}

// Dashes may stand anywhere and are hashed along with the digits, so the same digits with and
// without dashes give different ids. Letter case makes no difference.
std::optional<std::string> hardware_id_from(std::string_view uuid) {
  uuid = trim_white_space(uuid);
  if (uuid.empty()) return std::nullopt;
  const std::string lower = ascii_lower(uuid);
  std::size_t hex = 0;
  bool nonzero = false;
  for (char c : lower) {
    const bool digit = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    if (!digit && c != '-') return std::nullopt;
    if (digit) {
      ++hex;
      nonzero = nonzero || c != '0';
    }
  }
  // Dashes don't count towards the 16 digits, and an all-zero UUID is refused because it tells no
  // machine from another.
  if (hex < 16 || !nonzero) return std::nullopt;
  std::string text(HARDWARE_ID_TAG);
  text.push_back('\n');
  text += lower;
  return crypto::sha256_hex(text);
}

// ---- detection ----

DeviceDetails DeviceDetails::detect(DeviceSources& sources) {
  DeviceDetails d;
  auto cut = [](const std::string& v, std::size_t n) {
    // Invalid UTF-8 is replaced before the cut, so the limit is applied to valid text.
    return std::string(tovelo_common::text::first_chars(tovelo_common::text::lossy_utf8(v), n));
  };
  if (auto v = sources.model()) d.model = cut(*v, 80);
  if (auto v = sources.os_version()) d.os_version = cut(*v, 32);
  if (auto v = sources.cpu()) d.cpu = cut(*v, 40);
  // Whole gibibytes, rounded down: 17179869184 bytes give 16, one byte less gives 15.
  if (auto v = sources.memory_bytes()) d.memory_gb = *v / 1'073'741'824ULL;
  // May still be none when the source answered, as hardware_id_from refuses unusable texts.
  if (auto v = sources.platform_uuid()) d.hardware_id = hardware_id_from(*v);
  return d;
}

MacToolSources::MacToolSources(ToolRunner run) : run_(std::move(run)) {}

std::optional<std::string> MacToolSources::model() { return run_("/usr/sbin/sysctl", {"-n", "hw.model"}); }
std::optional<std::string> MacToolSources::os_version() { return run_("/usr/bin/sw_vers", {"-productVersion"}); }
std::optional<std::string> MacToolSources::cpu() {
  return run_("/usr/sbin/sysctl", {"-n", "machdep.cpu.brand_string"});
}
std::optional<std::uint64_t> MacToolSources::memory_bytes() {
  auto text = run_("/usr/sbin/sysctl", {"-n", "hw.memsize"});
  if (!text) return std::nullopt;
  // Relies on the runner having trimmed the output, since a trailing newline would make the parse
  // fail.
  auto n = parse_i64(*text);
  // A negative size is no size at all.
  if (!n || *n < 0) return std::nullopt;
  return static_cast<std::uint64_t>(*n);
}
std::optional<std::string> MacToolSources::platform_uuid() {
  auto out = run_("/usr/sbin/ioreg", {"-rd1", "-c", "IOPlatformExpertDevice"});
  if (!out) return std::nullopt;
  return ioreg_platform_uuid(*out);
}

// ---- key and signatures ----

std::expected<crypto::Ed25519KeyPair, AuthError> signing_key(const StoredAuth& item) {
  auto seed = encoding::base64_decode(item.secret_key);
  if (!seed) return std::unexpected(AuthError::crypto("the stored key is not valid base64"));
  // The fixed-size span below requires exactly 32 bytes; building it from any other length is
  // undefined behaviour.
  if (seed->size() != 32) return std::unexpected(AuthError::crypto("the stored key has the wrong length"));
  std::span<const std::uint8_t, 32> s(seed->data(), 32);
  auto key = crypto::ed25519_from_seed(s);
  // The span s views these same bytes, so they may be overwritten only once the key has been
  // derived.
  std::fill(seed->begin(), seed->end(), std::uint8_t{0});
  return key;
}

tovelo_common::json::Value device_block(std::string_view device_id, std::span<const std::uint8_t, 32> public_key,
                                        const DeviceDetails& details) {
  tovelo_common::json::Value v = tovelo_common::json::Value::object();
  v["id"] = std::string(device_id);
  v["platform"] = "macos";
  v["public_key"] = encoding::base64_encode(public_key);
  v["app_version"] = tovelo_desktop::app_version;
  // Unknown details are left out of the object rather than sent as null.
  if (details.model) v["model"] = *details.model;
  if (details.os_version) v["os_version"] = *details.os_version;
  if (details.hardware_id) v["hardware_id"] = *details.hardware_id;
  return v;
}

std::expected<std::vector<std::uint8_t>, AuthError> random_bytes(std::size_t n, tovelo_common::random::RandomSource& source) {
  std::vector<std::uint8_t> bytes(n);
  if (auto filled = source.fill(bytes); !filled) return std::unexpected(AuthError::crypto(filled.error()));
  return bytes;
}

std::expected<std::string, AuthError> random_hex(std::size_t n, tovelo_common::random::RandomSource& source) {
  // Zero digits need no random data, so the source isn't touched and can't fail here.
  if (n == 0) return std::string{};
  auto bytes = random_bytes(n, source);
  if (!bytes) return std::unexpected(bytes.error());
  return encoding::hex_lower(*bytes);
}

std::expected<std::string, AuthError> random_hex(std::size_t n) {
  return random_hex(n, *tovelo_common::random::system_random());
}

// For "d1", "5" and "ab" the text is the tag, d1, 5 and ab on four lines, with no newline at the
// end. The signature covers these exact bytes, so field order and separators must match what the
// verifier builds.
std::string refresh_message(std::string_view device_id, std::string_view issued_at, std::string_view nonce) {
  std::string m(REFRESH_TAG);
  m.append("\n").append(device_id).append("\n").append(issued_at).append("\n").append(nonce);
  return m;
}

// Its tag differs from the refresh tag, so a text of one kind never equals one of the other.
std::string sign_in_message(std::string_view code, std::string_view device_id) {
  std::string m(SIGN_IN_TAG);
  m.append("\n").append(code).append("\n").append(device_id);
  return m;
}

// An Ed25519 signature has 64 bytes, which base64 encodes as 22 groups of 4, hence 88 characters.
std::string sign(const crypto::Ed25519KeyPair& key, std::string_view message) {
  const auto sig = crypto::ed25519_sign(key, crypto::bytes_of(message));
  return encoding::base64_encode(sig);
}

}  // namespace core::auth
