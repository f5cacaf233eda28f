/*
 * Each run takes one reading from the source and passes it on to be turned into the result; the
 * parameters are ignored.
 */
#include "app/functions/system/builtins.hpp"

#include <algorithm>

#include "app/core/time/time.hpp"

namespace functions::system {

core::runtime::BuiltinResult HealthScan::run(const nlohmann::json& /*params*/) const {
  Observations o = in_.source->collect();
  // A clock before 1970 counts as 0.
  return summarize(o, core::time::iso8601(std::max<std::int64_t>(in_.clock->wall_ms(), 0)));
}

core::runtime::BuiltinResult DeviceInfo::run(const nlohmann::json& /*params*/) const {
  const DeviceReading r = in_.source->device();
  // Clamped first, then cut to whole seconds: 1,999 ms gives 1.
  return device_info(r, std::max<std::int64_t>(in_.clock->wall_ms(), 0) / 1000);
}

core::runtime::BuiltinResult MemoryPressure::run(const nlohmann::json& /*params*/) const {
  return memory_pressure(in_.source->memory());
}

core::runtime::BuiltinResult DiskSpace::run(const nlohmann::json& /*params*/) const {
  return disk_space(in_.source->volumes());
}

}  // namespace functions::system
