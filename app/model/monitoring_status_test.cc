/*
 * Checks the wording and equality of the collection status and the lists of missing data kinds.
 * Expected texts are written out in full where the exact wording matters, so each such check runs
 * under a pinned language. Two helpers build a summary with everything collected; tests then
 * switch single flags off and look at what appears in the list.
 */
#include "app/model/monitoring_status.h"

#include <gtest/gtest.h>

#include "app/model/test_language.h"

namespace velk::app {
namespace {

using Kind = MonitoringStatus::Kind;

TEST(MonitoringStatus, TitlesAndGuidance) {
  struct Case {
    Kind kind;
    const char* title;
    const char* guidance;
  };
  const Case cases[] = {
      // The guidance that would send a Linux user to macOS places is in Linux words.
      {Kind::kStopped, "Collection is off",
       "Click Start collection; if the network filter service isn't running, start it as "
       "shown."},
      {Kind::kActivatingExtension, "Starting the network filter service",
       "Starting or reaching the Velk network filter service (velk-network-filter.service)."},
      {Kind::kAwaitingUserApproval, "Waiting for system approval",
       "Start the network filter service: sudo systemctl start velk-network-filter.service, or "
       "sudo scripts/run from a checkout."},
      {Kind::kEnablingFilter, "Turning on the network filter",
       "The network filter service is up; turning on its connection reports."},
      {Kind::kConnectingToProvider, "Connecting to the network filter service",
       "The network filter service is running; connecting to it."},
      {Kind::kRunning, "Collection running",
       "Records only the program, address, port and byte counts of connections. Never reads "
       "network content or decrypts encrypted connections."},
  };
  ScopedLanguage english(UILanguage::kEnglish);
  for (const Case& c : cases) {
    EXPECT_EQ(MonitoringStatus::of(c.kind).title(), c.title);
    EXPECT_EQ(MonitoringStatus::of(c.kind).guidance(), c.guidance);
  }
}

TEST(MonitoringStatus, UnavailableCarriesItsReason) {
  // A plain text becomes a reason with an empty key and "X" as its one argument, so the guidance
  // reads "X" in both languages while the title follows the language.
  const MonitoringStatus x = MonitoringStatus::unavailable("X");
  {
    ScopedLanguage chinese(UILanguage::kSimplifiedChinese);
    EXPECT_EQ(x.title(), "真实采集不可用");
    EXPECT_EQ(x.guidance(), "X");
  }
  ScopedLanguage english(UILanguage::kEnglish);
  EXPECT_EQ(x.title(), "Collection unavailable");
  EXPECT_EQ(x.guidance(), "X");
  EXPECT_NE(x, MonitoringStatus::unavailable("Y"));
  EXPECT_EQ(x, MonitoringStatus::unavailable("X"));
  EXPECT_NE(x, MonitoringStatus::of(Kind::kStopped));
  EXPECT_EQ(MonitoringStatus::of(Kind::kRunning), MonitoringStatus::of(Kind::kRunning));
}

TEST(MonitoringStatus, AKeyedReasonIsWordedInTheLanguageInForceWhenRead) {
  // The two placeholders stand side by side: the first takes the text as it is, the second the tag
  // worded as brackets around "org.example#7". The space before the English bracket comes from the
  // localized bracket template, not from this key.
  const MonitoringStatus status = MonitoringStatus::unavailable(MonitoringReason{
      "系统扩展激活失败：%@%@",
      {std::string("no such thing"), MonitoringReason::ErrorTag{"org.example", 7}}});
  // Declared outside the block so that the Chinese wording outlives its pin and can be compared
  // with the English one, read from the same status object.
  std::string chinese;
  {
    ScopedLanguage language(UILanguage::kSimplifiedChinese);
    chinese = status.reasonText();
    EXPECT_EQ(status.guidance(), chinese);
  }
  ScopedLanguage language(UILanguage::kEnglish);
  const std::string english = status.reasonText();
  EXPECT_NE(english, chinese);
  // Looks at the end alone, which the arguments produce; the words before it may change in the
  // table without breaking this test.
  EXPECT_TRUE(chinese.ends_with("no such thing（org.example#7）")) << chinese;
  EXPECT_TRUE(english.ends_with("no such thing (org.example#7)")) << english;
  EXPECT_EQ(status.guidance(), english);
  // Equal to the same words given already worded, in the language in force.
  EXPECT_EQ(status, MonitoringStatus::unavailable(english));
  EXPECT_EQ(MonitoringStatus::of(Kind::kRunning).reasonText(), "");
}

// Aggregate initialization fills the flags by position, so the number of values has to follow the
// fields: a flag added without a value here would silently stay false.
HostInventoryCoverage allInventories() {
  return {true, true, true, true, true, true, true, true, true};
}

CoreCapabilitySummary everything() {
  CoreCapabilitySummary s{true, true, true, true, true, true, true, true, true, allInventories()};
  return s;
}

TEST(CoreCapabilitySummary, MissingItems) {
  EXPECT_TRUE(everything().missingItems().empty());
  EXPECT_EQ(everything().hostInventories.availableCount(), 9);

  // Switching both event flags off leaves the list empty, because missingItems has no entry for
  // either of them.
  CoreCapabilitySummary no_events = everything();
  no_events.processEvents = false;
  no_events.fileEvents = false;
  EXPECT_TRUE(no_events.missingItems().empty());

  // One flag from each group is off, which shows the order of the result: the capability comes
  // first, the inventory kind after it. The available count drops from 9 to 8, since it covers
  // inventory kinds alone.
  CoreCapabilitySummary some = everything();
  some.domainAttribution = false;
  some.hostInventories.deviceManagement = false;
  {
    ScopedLanguage chinese(UILanguage::kSimplifiedChinese);
    EXPECT_EQ(some.missingItems(), (std::vector<std::string>{"域名归属", "设备管理"}));
  }
  ScopedLanguage english(UILanguage::kEnglish);
  EXPECT_EQ(some.missingItems(),
            (std::vector<std::string>{"Domain attribution", "Device management"}));
  EXPECT_EQ(some.hostInventories.availableCount(), 8);

  // With every flag false the list holds 7 capabilities and 9 inventory kinds, 16 names in all, in
  // a fixed order that this comparison also checks.
  const CoreCapabilitySummary nothing{};
  EXPECT_EQ(nothing.missingItems(),
            (std::vector<std::string>{"Network connections", "App attribution", "Exact byte counts",
                                      "Domain attribution", "App signature", "Executable path",
                                      "Inbound connections", "Launch items", "Installed apps",
                                      "Processes", "Listening ports", "Process traffic",
                                      "Network configuration", "System security settings",
                                      "System extension", "Device management"}));
  EXPECT_EQ(nothing.hostInventories.availableCount(), 0);
}

TEST(HostInventoryCoverage, ItemsFollowFieldOrder) {
  HostInventoryCoverage c{};
  // The eighth flag in field order, so it must turn up at index 7 while the other items stay
  // unavailable.
  c.systemExtensions = true;
  ScopedLanguage chinese(UILanguage::kSimplifiedChinese);
  const auto items = c.items();
  // Stops here on a wrong size, since the indexing below is not bounds-checked.
  ASSERT_EQ(items.size(), 9u);
  EXPECT_EQ(items[7], (HostInventoryCoverage::Item{"系统扩展", true}));
  EXPECT_EQ(items[0], (HostInventoryCoverage::Item{"启动项", false}));
  EXPECT_EQ(c.availableCount(), 1);
  // The two items differ in the flag alone, so this fails if the hash leaves out availability.
  EXPECT_NE(std::hash<HostInventoryCoverage::Item>{}(items[7]),
            std::hash<HostInventoryCoverage::Item>{}({"系统扩展", false}));
}

}  // namespace
}  // namespace velk::app
