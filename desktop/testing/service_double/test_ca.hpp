#pragma once
// A throwaway certificate authority made at test time, and a server certificate it signs for
// the loopback addresses (127.0.0.1, ::1, localhost).

#include <filesystem>
#include <string>

namespace tovelo_testing {

class TestCa {
 public:
  // Makes a fresh P-256 authority and server certificate; throws when OpenSSL fails.
  TestCa();
  // The same with the server certificate naming `server_names` (as a subjectAltName value, for
  // example "DNS:service.example").
  explicit TestCa(const std::string& server_names);

  const std::string& ca_pem() const { return ca_pem_; }
  const std::string& server_cert_pem() const { return server_cert_pem_; }
  const std::string& server_key_pem() const { return server_key_pem_; }
  // Writes the authority's certificate as a PEM file.
  void write_ca(const std::filesystem::path& path) const;

 private:
  std::string ca_pem_;
  std::string server_cert_pem_;
  std::string server_key_pem_;
};

}  // namespace tovelo_testing
