// The platform an observation names: a Linux observation is accepted, stored and judged
// exactly as the same macOS one, and each flow keeps its own platform and collector.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "core/api/test_core_calls.h"

namespace velk::api {
namespace {

using testing::kDay;
using testing::kNow;
namespace pb = ::velk::v1;

class PlatformTest : public testing::CoreCallsTest {};

TEST_F(PlatformTest, LinuxFlowsAreJudgedLikeMacosFlowsAndKeepTheirPlatform) {
  struct Case {
    const char* name;
    pb::Platform platform;
    const char* collector;
  };
  const Case cases[] = {
      {"macos", pb::PLATFORM_MACOS, "macos-ne/0.1.0"},
      {"linux", pb::PLATFORM_LINUX, "linux-sockdiag/0.1.0"},
  };
  std::vector<std::vector<std::pair<std::string, int>>> judged;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    now = kNow;
    char* error = nullptr;
    CoreHandle handle =
        velk_core_create(dir_.file(std::string(c.name) + ".sqlite").c_str(), &error);
    ASSERT_NE(handle, nullptr) << (error ? error : "");
    velk_core_string_free(error);
    // An unsigned program run from a download folder: its path rule reads the platform.
    pb::ObservationEnvelope e = testing::unsigned_flow(kNow - 1'000, 1, "/home/a/Downloads/tool");
    e.set_platform(c.platform);
    e.set_collector_version(c.collector);
    ingest(handle, e);
    now += 1'000;
    const pb::SnapshotResponse r = snapshot(handle, kNow - kDay).response;
    ASSERT_EQ(r.flows_size(), 1);
    EXPECT_EQ(r.flows(0).platform(), c.platform);
    EXPECT_EQ(r.flows(0).collector_version(), c.collector);
    std::vector<std::pair<std::string, int>> findings;
    for (const pb::SecurityFinding& f : r.findings())
      findings.emplace_back(f.rule_id(), f.severity());
    std::sort(findings.begin(), findings.end());
    EXPECT_GE(findings.size(), 2u) << "the unsigned-program and download-folder rules";
    judged.push_back(std::move(findings));
    velk_core_destroy(handle);
  }
  ASSERT_EQ(judged.size(), 2u);
  EXPECT_EQ(judged[0], judged[1]);
}

}  // namespace
}  // namespace velk::api
