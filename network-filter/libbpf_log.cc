/*
 * Formats each message libbpf prints into a fixed stack buffer, trims its end and passes it to one
 * shared logger, once LogLibbpfMessages has installed the callback.
 */
#include "network-filter/libbpf_log.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/identity/programs.h"
#include "platform/log/logger.h"

namespace velk::network_filter {

int LibbpfMessageToLog(enum libbpf_print_level level, const char* format, va_list args) {
  if (level == LIBBPF_DEBUG) return 0;
  // A failed load's verifier log arrives as one message of many lines; its start says why.
  constexpr std::size_t kMostBytes = 2048;
  char text[kMostBytes + 1];
  const int written = std::vsnprintf(text, sizeof text, format, args);
  if (written < 0) return 0;
  // vsnprintf returns the length the whole message needed, not what it stored: a 100,000-byte
  // message gives 100,000 while text holds 2,048, so the min keeps the view inside the buffer.
  std::string_view line(text, std::min<std::size_t>(static_cast<std::size_t>(written), kMostBytes));
  while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.remove_suffix(1);
  if (line.empty()) return 0;
  // Built once, by the first message that gets past the returns above.
  static const platform::Logger logger(std::string(platform::identity::kIdentifierNetworkFilter),
                                       "BPF");
  if (level == LIBBPF_WARN) {
    logger.error("%{public}s", line);
  } else {
    logger.info("%{public}s", line);
  }
  return written;
}

void LogLibbpfMessages() { libbpf_set_print(&LibbpfMessageToLog); }

}  // namespace velk::network_filter
