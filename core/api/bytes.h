#pragma once

// Encoded messages as the engine's boundary operations take and return them.

#include <cstdint>
#include <span>
#include <vector>

namespace velk::api {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

}  // namespace velk::api
