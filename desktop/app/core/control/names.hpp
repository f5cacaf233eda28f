#pragma once
// The names screen control keeps off its screenshots: the device facts the privacy filter hides
// and every private name of the alias store.

#include <expected>
#include <string>
#include <vector>

namespace core {
class Core;
}

namespace core::control {

std::expected<std::vector<std::string>, std::string> private_names(const Core& core);

}  // namespace core::control
