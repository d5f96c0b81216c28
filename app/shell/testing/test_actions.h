#pragma once

// The test window's actions pipe (VELK_TEST_ACTIONS): one decision a line, "block <application
// id>" or "unblock <executable path>", as the window's buttons would take it. Plain text
// parsing, apart from the window so it is fuzzed alone.

#include <string>
#include <vector>

namespace velk::app::shell::testing {

inline constexpr const char* kTestActionsVariable = "VELK_TEST_ACTIONS";

// One line of the actions FIFO.
struct TestAction {
  enum class Kind { kBlock, kUnblock };
  Kind kind;
  std::string argument;  // the application id to block, or the path to unblock
  bool operator==(const TestAction&) const = default;
};
// Takes the complete lines from the front of `buffer` and returns their actions; unknown or
// empty lines are skipped. An unfinished line longer than 4,096 bytes is discarded.
std::vector<TestAction> takeTestActions(std::string& buffer);

}  // namespace velk::app::shell::testing
