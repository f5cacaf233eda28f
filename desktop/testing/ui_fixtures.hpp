#pragma once
// Signed web UI packages with throwaway keys, on disk or as the bytes a service would deliver.

#include <filesystem>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "signer/signer.hpp"

namespace tovelo_testing {

struct FixturePackage {
  std::string version = "1.2.3";
  std::string min_core = "0.4.0";
  std::uint32_t format = 1;
  // Path -> bytes, listed in this (sorted) order.
  std::map<std::string, std::string> files = {{"index.html", "<!doctype html><p>package</p>"},
                                              {"app.css", "p{color:red}"}};
  std::string signed_at = "2026-01-01T00:00:00Z";
};

// The manifest JSON of a package (sizes and hashes filled in from its files).
nlohmann::json package_manifest(const FixturePackage& p);

struct SignedManifest {
  std::string manifest;   // exact bytes of manifest.json
  std::string signature;  // manifest.sig.json
};
SignedManifest sign_manifest(const nlohmann::json& manifest, const tovelo_tools::SigningKey& key,
                             const std::string& signed_at = "2026-01-01T00:00:00Z");

// Writes the package's files, manifest.json and manifest.sig.json into `dir` (created).
SignedManifest write_signed_package(const std::filesystem::path& dir, const FixturePackage& p,
                                    const tovelo_tools::SigningKey& key);

}  // namespace tovelo_testing
