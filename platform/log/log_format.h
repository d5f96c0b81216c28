#pragma once

// Rendering of unified-log style format strings: "%{public}s", "%{private}s", "%ld", "%@" and
// the other printf conversions, with the privacy rule of the system log: a text or object
// argument is private unless marked public, a number is public unless marked private.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velk::platform {

// One log argument: texts, signed and unsigned integers, reals.
using LogArg = std::variant<std::string, int64_t, uint64_t, double>;

inline constexpr std::string_view kPrivateMarker = "<private>";
// Longest message kept; longer ones end with "…" (arguments come from outside).
inline constexpr size_t kMaxLogMessageBytes = 16 * 1024;

struct RenderedMessage {
  std::string full;      // every argument shown
  std::string redacted;  // private arguments replaced by "<private>"
};

RenderedMessage render_log_message(std::string_view format, const std::vector<LogArg>& args);

}  // namespace velk::platform
