// Feeds arbitrary arguments (the bytes split at NUL, as a command line arrives) to velk's
// command-line reader. Nothing may crash; the program runs only with its own options kept,
// and a refusal always names what it refused and ends with a failure status.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/shell/command_line.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64 * 1024) return 0;
  std::vector<std::string> arguments(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      arguments.emplace_back();
    } else {
      arguments.back().push_back(static_cast<char>(data[i]));
    }
  }
  const velk::app::shell::CommandLine line = velk::app::shell::parseCommandLine("velk", arguments);
  if (line.run) {
    if (line.exitStatus != 0 || !line.error.empty() || !line.output.empty()) std::abort();
    for (const std::string& kept : line.arguments) {
      if (kept != "--start-monitoring") std::abort();
    }
  } else if (line.error.empty() == line.output.empty()) {
    std::abort();  // exactly one of help and refusal
  } else if (!line.error.empty()) {
    if (line.exitStatus == 0 || !line.arguments.empty()) std::abort();
  }
  return 0;
}
