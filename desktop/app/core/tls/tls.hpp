#pragma once
// The process's TLS setup for the service link: OpenSSL 3 with TLS 1.2 at least, a fixed list of
// modern suites and key-exchange groups, the system's root certificates, and peer and host-name
// verification always on. Tests may add an authority to trust; nothing turns verification off.

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/ssl/context.hpp>

namespace core::tls {

inline constexpr std::string_view log_target = "tovelo_desktop_lib::core::tls";

// TLS 1.3 suites, then the TLS 1.2 ones.
inline constexpr std::string_view tls13_suites = "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256";
inline constexpr std::string_view tls12_suites =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:"
    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";
// The hybrid post-quantum group first; a library without it uses the classic three.
inline constexpr std::string_view preferred_groups = "X25519MLKEM768:X25519:P-256:P-384";
inline constexpr std::string_view classic_groups = "X25519:P-256:P-384";

// Prepares the TLS library once per process and chooses the key-exchange groups; later calls do
// nothing. Safe from any thread.
void install_provider();

// The groups chosen by `install_provider` (installing it when needed).
std::string_view groups();

// A client context with the settings above. `extra_ca_file` only adds trust beside the system's
// roots. Fails with the library's text when the context cannot be set up.
std::expected<std::shared_ptr<boost::asio::ssl::context>, std::string> client_context(
    const std::optional<std::filesystem::path>& extra_ca_file = std::nullopt);

// Switches on SNI (for names, not address literals) and host-name verification for one
// connection on an SSL handle of `context`. False when the library refuses the name.
bool set_peer_host(void* ssl_handle, const std::string& host);

}  // namespace core::tls
