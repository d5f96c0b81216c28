#include "network-filter/connect_namer.h"

#include <gtest/gtest.h>

#include "network-filter/test_support.h"

namespace velk::network_filter {
namespace {

using testing::FakeProcFs;

RawConnect ConnectOf(std::uint32_t tgid, std::uint64_t ino) {
  RawConnect raw;
  raw.tgid = tgid;
  raw.exe = ExeKey{1, ino};
  return raw;
}

TEST(ConnectNamerTest, AProcessGoneBeforeItsReportIsNamedByTheExecutableTheHookSaw) {
  FakeProcFs proc;
  SourceProcessResolver resolver(proc, std::nullopt);
  ConnectNamer namer(proc, resolver);
  proc.Add(100, "/opt/tool", 10, "tool");
  proc.Add(300, "/opt/other", 12, "other");
  // Seen running once: its executable is known from then on.
  const std::string live = namer.TokenFor(ConnectOf(100, 10));
  ASSERT_FALSE(live.empty());
  EXPECT_EQ(resolver.ProcessForToken(live).path.signed_path, "/opt/tool");

  const struct {
    const char* name;
    RawConnect raw;
    const char* program;  // nullptr: not named
  } cases[] = {
      {"another process of the same program, already gone", ConnectOf(101, 10), "/opt/tool"},
      {"an id now used by another program", ConnectOf(300, 10), "/opt/tool"},
      {"a program never seen running", ConnectOf(102, 11), nullptr},
  };
  for (const auto& c : cases) {
    const std::string token = namer.TokenFor(c.raw);
    if (c.program == nullptr) {
      EXPECT_TRUE(token.empty()) << c.name;
      continue;
    }
    ASSERT_FALSE(token.empty()) << c.name;
    EXPECT_NE(token, live) << c.name;  // a flow of its own process, not the first one's
    const auto identity = resolver.ProcessForToken(token).CapturedIdentity();
    EXPECT_EQ(identity.executable_path(), c.program) << c.name;
    EXPECT_EQ(identity.process_name(), "tool") << c.name;
  }
  // A process still running is read afresh, never taken from the cache.
  proc.Add(400, "/opt/tool-renamed", 10, "renamed");
  EXPECT_EQ(resolver.ProcessForToken(namer.TokenFor(ConnectOf(400, 10))).path.signed_path,
            "/opt/tool-renamed");
}

}  // namespace
}  // namespace velk::network_filter
