// Feeds arbitrary bytes, in pieces of arbitrary sizes, to the reader of velk's test-actions
// FIFO. Nothing may crash, an action never spans a line nor has an empty argument, and what
// the reader keeps between pieces stays within its bound.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/shell/testing/test_actions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 64 * 1024) return 0;
  // The first byte sets the piece size, as the FIFO would hand lines over in reads.
  const size_t piece = 1 + data[0];
  const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string buffer;
  for (size_t at = 0; at < input.size(); at += piece) {
    buffer += input.substr(at, piece);
    for (const auto& action : velk::app::shell::testing::takeTestActions(buffer)) {
      if (action.argument.empty() || action.argument.find('\n') != std::string::npos) std::abort();
    }
    if (buffer.size() > 4096 || buffer.find('\n') != std::string::npos) std::abort();
  }
  return 0;
}
