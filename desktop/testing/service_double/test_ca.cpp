/*
 * Builds a self-signed authority and a server certificate signed with its key, then keeps both
 * certificates and the server's key as PEM strings. The authority has to come first, because the
 * server certificate takes its issuer name and key identifier from it. The authority's private key
 * is not kept, so nothing more can be signed once the constructor returns. Failures caught by
 * check leave as std::runtime_error.
 */
#include "testing/service_double/test_ca.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

#include "testing/support.hpp"

namespace tovelo_testing {

namespace {

// The overload is picked by pointer type, so a further OpenSSL type held in Own needs its own
// overload here.
struct Free {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(BIO* p) const { BIO_free(p); }
};
template <class T>
using Own = std::unique_ptr<T, Free>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test CA: ") + what);
}

Own<EVP_PKEY> make_key() {
  Own<EVP_PKEY> k(EVP_EC_gen("P-256"));
  check(k != nullptr, "key generation");
  return k;
}

void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The context tells OpenSSL where to read derived values: "hash" uses the subject's public key,
  // "keyid:always" the issuer's key identifier. The public key must therefore be set before
  // extensions are added.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  check(ext != nullptr, "extension");
  X509_add_ext(cert, ext, -1);
  // X509_add_ext stores a copy, so this one is still ours to free.
  X509_EXTENSION_free(ext);
}

// A null issuer makes the certificate its own issuer, and `issuer_key` must then be the same key
// as `key`. `names` is used only when `ca` is false.
Own<X509> make_cert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuer_key, long serial, bool ca,
                    const std::string& names = "") {
  Own<X509> cert(X509_new());
  check(cert != nullptr, "certificate");
  // The field counts from zero, so 2 means X.509 version 3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Starting an hour back tolerates a clock that runs slightly behind; the end lies seven days
  // ahead.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7 * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
  X509* iss = issuer ? issuer : cert.get();
  if (ca) {
    add_ext(cert.get(), iss, NID_basic_constraints, "critical,CA:TRUE");
    add_ext(cert.get(), iss, NID_key_usage, "critical,keyCertSign,cRLSign");
    add_ext(cert.get(), iss, NID_subject_key_identifier, "hash");
  } else {
    add_ext(cert.get(), iss, NID_basic_constraints, "critical,CA:FALSE");
    add_ext(cert.get(), iss, NID_key_usage, "critical,digitalSignature");
    add_ext(cert.get(), iss, NID_ext_key_usage, "serverAuth");
    add_ext(cert.get(), iss, NID_subject_alt_name, names.c_str());
    add_ext(cert.get(), iss, NID_authority_key_identifier, "keyid:always");
  }
  // Signing comes last because the signature covers every field and extension set above. X509_sign
  // returns the signature's size, or 0 on failure.
  check(X509_sign(cert.get(), issuer_key, EVP_sha256()) > 0, "signing");
  return cert;
}

std::string pem_of(X509* cert) {
  Own<BIO> bio(BIO_new(BIO_s_mem()));
  check(PEM_write_bio_X509(bio.get(), cert) == 1, "PEM");
  char* data = nullptr;
  // The BIO owns these bytes, so they are copied into the string before it is freed.
  const long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(n));
}

std::string pem_of(EVP_PKEY* key) {
  Own<BIO> bio(BIO_new(BIO_s_mem()));
  // The null cipher writes the key unencrypted, so it loads without a passphrase.
  check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "PEM");
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(n));
}

}  // namespace

TestCa::TestCa() : TestCa("IP:127.0.0.1,IP:::1,DNS:localhost") {}

TestCa::TestCa(const std::string& server_names) {
  auto ca_key = make_key();
  auto ca = make_cert(ca_key.get(), "Tovelo test authority", nullptr, ca_key.get(), 1, true);
  auto server_key = make_key();
  // Serial 2 differs from the authority's 1, as serials must be unique under one issuer.
  auto server = make_cert(server_key.get(), "127.0.0.1", ca.get(), ca_key.get(), 2, false, server_names);
  ca_pem_ = pem_of(ca.get());
  server_cert_pem_ = pem_of(server.get());
  server_key_pem_ = pem_of(server_key.get());
}

void TestCa::write_ca(const std::filesystem::path& path) const { write_file(path, ca_pem_); }

}  // namespace tovelo_testing
