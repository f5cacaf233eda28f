#pragma once
// The built-in functions of the system module: the health scan, device info, memory pressure and
// disk space. Each reads its source afresh on every call and never answers with an error.

#include <memory>

#include "app/core/runtime/runtime.hpp"
#include "app/functions/system/source.hpp"
#include "common/clock/clock.hpp"

namespace functions::system {

// What the built-ins read: the observations' source and the wall clock.
struct Inputs {
  std::shared_ptr<const Source> source = this_system();
  std::shared_ptr<tovelo_common::clock::Clock> clock = tovelo_common::clock::system_clock();
};

class HealthScan final : public core::runtime::Builtin {
 public:
  explicit HealthScan(Inputs in = {}) : in_(std::move(in)) {}
  core::runtime::BuiltinResult run(const nlohmann::json& params) const override;

 private:
  Inputs in_;
};

class DeviceInfo final : public core::runtime::Builtin {
 public:
  explicit DeviceInfo(Inputs in = {}) : in_(std::move(in)) {}
  core::runtime::BuiltinResult run(const nlohmann::json& params) const override;

 private:
  Inputs in_;
};

class MemoryPressure final : public core::runtime::Builtin {
 public:
  explicit MemoryPressure(Inputs in = {}) : in_(std::move(in)) {}
  core::runtime::BuiltinResult run(const nlohmann::json& params) const override;

 private:
  Inputs in_;
};

class DiskSpace final : public core::runtime::Builtin {
 public:
  explicit DiskSpace(Inputs in = {}) : in_(std::move(in)) {}
  core::runtime::BuiltinResult run(const nlohmann::json& params) const override;

 private:
  Inputs in_;
};

}  // namespace functions::system
