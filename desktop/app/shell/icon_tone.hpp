#pragma once
// The status icon's tone as commands reach it after start-up: setup puts the status icon's own
// setter into the state container.

#include <cstdint>
#include <functional>

#include "app/shell/shell.hpp"

namespace shell {

struct IconTone {
  std::function<void(Shell&, std::uint8_t)> set;
};

}  // namespace shell
