/*
 * Creates one default-constructed object for each built-in function and hands its ownership to the
 * runtime under the id it is called by. Nothing runs here; the work starts when the runtime later
 * invokes an entry.
 */
#include "app/functions/registry/register_all.hpp"

#include <memory>

#include "app/functions/apps/apps.hpp"
#include "app/functions/battery/battery.hpp"
#include "app/functions/cleanup/cleanup.hpp"
#include "app/functions/network/dns_test.hpp"
#include "app/functions/printer/printer.hpp"
#include "app/functions/system/builtins.hpp"

namespace functions {

void register_all(core::runtime::Runtime& runtime) {
  runtime.register_("system.health_scan", std::make_unique<system::HealthScan>());
  runtime.register_("system.device_info", std::make_unique<system::DeviceInfo>());
  runtime.register_("system.memory_pressure", std::make_unique<system::MemoryPressure>());
  runtime.register_("system.disk_space", std::make_unique<system::DiskSpace>());
  runtime.register_("battery.health", std::make_unique<battery::BatteryHealth>());
  // The prefix of an id need not match the namespace of its class: this one is served from apps.
  runtime.register_("system.top_apps", std::make_unique<apps::TopApps>());
  // Default construction ties the check to the process-wide source from this_system().
  runtime.register_("printer.check_reachable", std::make_unique<printer::CheckReachable>());
  runtime.register_("network.dns_test", std::make_unique<network::DnsTest>());
  runtime.register_("cleanup.scan", std::make_unique<cleanup::Scan>());
  runtime.register_("cleanup.clean", std::make_unique<cleanup::Clean>());
}

}  // namespace functions
