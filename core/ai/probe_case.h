#pragma once

// The material of a connection test: one synthetic connection to the loopback address, so
// a test sends nothing about the user's own traffic.

#include <cstdint>

#include "core/ai/case_material.h"

namespace velk::ai {

// No findings, no host candidates, mode "clues", and one closed outbound tcp connection of
// no known program to 127.0.0.1 port 443, first and last seen at `now_unix_ms`.
CaseMaterial ai_build_probe_case(int64_t now_unix_ms);

}  // namespace velk::ai
