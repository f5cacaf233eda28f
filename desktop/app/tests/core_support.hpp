/*
 * Supplies fixed names and device details in place of the real computer's, so tests can search
 * results for exact private strings and compare device facts on whatever machine they run.
 */
#pragma once
// Fixture sources of this computer's private names and details for the app core's tests.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/core/auth/device.hpp"
#include "app/core/redact/facts.hpp"

namespace core_test {

class FixtureFacts final : public core::redact::FactSources {
 public:
  // Names other than these two count as unset, so the real environment can't leak into a test.
  std::optional<std::string> env(const std::string& name) override {
    if (name == "USER") return std::string("adalove");
    if (name == "HOME") return std::string("/Users/adalove");
    return std::nullopt;
  }
  std::optional<std::string> computer_name() override { return std::string("Adalove Workbench"); }
  // Same name as above but with a hyphen for the space, so the filter has to know both spellings.
  std::optional<std::string> local_host_name() override { return std::string("Adalove-Workbench"); }
  std::optional<std::string> serial_number() override { return std::string("C02ZK9XYQ123"); }
  std::vector<std::string> saved_wifi_networks() override { return {"Lovelace-Garden-5G"}; }
  // The two spellings of one printer differ just in underscores and spaces.
  std::vector<core::redact::Printer> printers() override { return {{"Office_Laser_7", "Office Laser 7"}}; }
};

class FixtureDevice final : public core::auth::DeviceSources {
 public:
  std::optional<std::string> model() override { return std::string("MacBookPro18,1"); }
  std::optional<std::string> os_version() override { return std::string("14.5"); }
  std::optional<std::string> cpu() override { return std::string("Apple M1 Pro"); }
  // 16 GiB: 16 * 1024 * 1024 * 1024.
  std::optional<std::uint64_t> memory_bytes() override { return 17179869184ull; }
  std::optional<std::string> platform_uuid() override { return std::string("6F1C2A52-0000-4000-8000-1234567890AB"); }
};

}  // namespace core_test
