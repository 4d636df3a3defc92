#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tarvelle {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

}  // namespace tarvelle
