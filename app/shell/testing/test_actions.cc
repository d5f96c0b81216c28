/*
 * Cuts complete lines off a growing byte buffer and turns the recognised ones into actions,
 * leaving a partial line for later.
 */
#include "app/shell/testing/test_actions.h"

#include <string_view>
#include <utility>

namespace velk::app::shell::testing {

std::vector<TestAction> takeTestActions(std::string& buffer) {
  constexpr size_t kLineLimit = 4096;
  std::vector<TestAction> actions;
  size_t start = 0;
  while (true) {
    const size_t end = buffer.find('\n', start);
    if (end == std::string::npos) break;
    const std::string_view line(buffer.data() + start, end - start);
    start = end + 1;
    for (const auto& [prefix, kind] :
         {std::pair{std::string_view("block "), TestAction::Kind::kBlock},
          std::pair{std::string_view("unblock "), TestAction::Kind::kUnblock}}) {
      // Neither prefix begins with the other, so a line gives at most one action.
      if (line.starts_with(prefix) && line.size() > prefix.size()) {
        actions.push_back({kind, std::string(line.substr(prefix.size()))});
      }
    }
  }
  // With "block a\nunbl" start is 8, so "unbl" stays until later bytes complete it.
  buffer.erase(0, start);
  // An endless line is dropped, never held.
  if (buffer.size() > kLineLimit) buffer.clear();
  return actions;
}

}  // namespace velk::app::shell::testing
