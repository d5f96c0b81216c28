// What the filter writes to the journal when it stops: the signal that stopped it, by number and
// name, or a plain stop.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "network-filter/filter_data_provider.h"
#include "network-filter/test_support.h"

namespace velk::network_filter {
namespace {

TEST(FilterStop, LogsTheSignalThatStoppedIt) {
  struct Case {
    int reason;
    const char* line;
  };
  const Case cases[] = {
      {SIGTERM, "Network filter stopped by signal 15 (SIGTERM)"},
      {SIGINT, "Network filter stopped by signal 2 (SIGINT)"},
      {0, "Network filter stopped"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    testing::CapturedLog log;
    testing::ManualTaskRunner runner;
    EnforcementPolicyStore store(std::nullopt, runner, [] { return 5000; });
    ProcFs proc;
    SourceProcessResolver resolver(proc, std::nullopt);
    FilterDataProvider provider(
        FilterConfig{}, store, resolver, proc, [](const auto&) {}, [] { return int64_t{5000}; },
        std::nullopt);
    provider.Stop(c.reason);
    provider.Stop(SIGTERM);  // a second stop says nothing more
    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(log.Contains(c.line));
  }
}

}  // namespace
}  // namespace velk::network_filter
