/*
 * Builds client TLS contexts and prepares single connections for host checking. The first use
 * initialises OpenSSL and settles the key-exchange groups, which each later context reuses. A
 * connection needs both steps: client_context makes the handshake verify the certificate chain,
 * and set_peer_host, called on the handle before the handshake, ties that certificate to one host.
 */
#include "app/core/tls/tls.hpp"

#include <mutex>

#include <boost/asio/ip/address.hpp>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "common/log/log.hpp"

namespace core::tls {

namespace ssl = boost::asio::ssl;

namespace {

std::once_flag once;
// Written once inside call_once and only read afterwards, so readers need no lock once
// install_provider has returned.
std::string chosen_groups;

std::string last_error() {
  const unsigned long e = ERR_get_error();
  // Takes the oldest error and empties the thread's queue, so a later failure is not told with
  // leftover text.
  ERR_clear_error();
  if (e == 0) return "unknown TLS library error";
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return buf;
}

void install_once() {
  OPENSSL_init_ssl(0, nullptr);
  // Ask the library whether it knows the hybrid group by trying it on a throwaway context, so a
  // newer library picks it up without a change here.
  SSL_CTX* probe = SSL_CTX_new(TLS_client_method());
  // OpenSSL refuses the list when it does not know a group name, and that refusal is the test. The
  // string copy supplies the ending null that a view lacks.
  const bool hybrid = probe != nullptr && SSL_CTX_set1_groups_list(probe, std::string(preferred_groups).c_str()) == 1;
  if (probe != nullptr) SSL_CTX_free(probe);
  // A refused probe leaves errors queued, which last_error would otherwise report for an unrelated
  // failure.
  ERR_clear_error();
  chosen_groups = std::string(hybrid ? preferred_groups : classic_groups);
  if (!hybrid) {
    tovelo_common::log::get(log_target)
        ->info("this TLS library has no hybrid post-quantum key exchange; using {}", classic_groups);
  }
}

}  // namespace

void install_provider() { std::call_once(once, install_once); }

std::string_view groups() {
  install_provider();
  return chosen_groups;
}

std::expected<std::shared_ptr<ssl::context>, std::string> client_context(
    const std::optional<std::filesystem::path>& extra_ca_file) {
  // Must run before chosen_groups is read below; until then it is empty.
  install_provider();
  auto ctx = std::make_shared<ssl::context>(ssl::context::tls_client);
  SSL_CTX* h = ctx->native_handle();
  if (SSL_CTX_set_min_proto_version(h, TLS1_2_VERSION) != 1) return std::unexpected(last_error());
  // OpenSSL keeps TLS 1.3 suites apart from the older ciphers, so each list has its own call.
  if (SSL_CTX_set_ciphersuites(h, std::string(tls13_suites).c_str()) != 1) return std::unexpected(last_error());
  if (SSL_CTX_set_cipher_list(h, std::string(tls12_suites).c_str()) != 1) return std::unexpected(last_error());
  if (SSL_CTX_set1_groups_list(h, chosen_groups.c_str()) != 1) return std::unexpected(last_error());
  SSL_CTX_set_options(h, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
  boost::system::error_code ec;
  ctx->set_default_verify_paths(ec);
  if (ec) return std::unexpected("the system's root certificates could not be loaded: " + ec.message());
  if (extra_ca_file) {
    ctx->load_verify_file(extra_ca_file->string(), ec);
    if (ec) return std::unexpected("the extra certificate authority could not be loaded: " + ec.message());
  }
  ctx->set_verify_mode(ssl::verify_peer | ssl::verify_fail_if_no_peer_cert);
  return ctx;
}

bool set_peer_host(void* ssl_handle, const std::string& host) {
  SSL* s = static_cast<SSL*>(ssl_handle);
  boost::system::error_code ec;
  (void)boost::asio::ip::make_address(host, ec);
  X509_VERIFY_PARAM* param = SSL_get0_param(s);
  if (!ec) {
    // An address literal is checked against the certificate's IP entries; it is never sent as SNI.
    return X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) == 1;
  }
  if (SSL_set_tlsext_host_name(s, host.c_str()) != 1) return false;
  // A wildcard must fill its whole label: "*.host" can match, "w*.host" cannot.
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  return X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size()) == 1;
}

}  // namespace core::tls
