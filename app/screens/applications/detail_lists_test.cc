/*
 * Checks the pure functions behind an application's detail lists against small hand-built inputs.
 * Flows come from a helper that takes a time and a small number, and the number is found again
 * through idNumber, so each assertion can name the exact flow it expects. Language and numeric
 * locale are process-wide settings, so the destination test sets them around its assertions.
 */
#include "app/screens/applications/detail_lists.h"

#include <gtest/gtest.h>

#include <clocale>

#include "app/model/test_language.h"
#include "app/screens/screens_test_support.h"

namespace velk::app::screens {
namespace {

using testing::flowAt;
using testing::idNumber;
using testing::kNow;

TEST(RecentFlowsTest, TwelveNewestStableOnTies) {
  std::vector<NetworkFlow> flows;
  // Flow i is stamped i seconds after kNow, so a higher number means a newer flow.
  for (int i = 0; i < 13; ++i) flows.push_back(flowAt(kNow + i, static_cast<uint8_t>(i)));
  flows.push_back(flowAt(kNow + 12, 100));  // ties with flow 12, later in the list
  const auto recent = recentFlows(flows);
  ASSERT_EQ(recent.size(), 12u);
  EXPECT_EQ(recent[0].id, idNumber(12));
  EXPECT_EQ(recent[1].id, idNumber(100));
  // The 14 flows sort as 12, 100, 11, 10 and so on down to 2; flows 0 and 1 fall past the limit of
  // 12.
  EXPECT_EQ(recent[11].id, idNumber(2));
  EXPECT_TRUE(recentFlows({}).empty());
  // Fewer flows than the limit are returned without padding.
  EXPECT_EQ(recentFlows(std::span(flows).first(3)).size(), 3u);
}

TEST(DestinationRowTest, TextsAndNewestFlow) {
  DestinationActivity entry;
  entry.destination.ipAddress = "93.184.216.34";
  entry.destination.port = 443;
  for (double t : {kNow, kNow + 120, kNow + 60, kNow + 120}) {
    // The id is the list size before the push, so the flows are numbered 0 to 3 in list order.
    entry.flows.push_back(flowAt(t, static_cast<uint8_t>(entry.flows.size())));
  }
  entry.flows.pop_back();                        // three flows over two minutes
  entry.flows.push_back(flowAt(kNow + 120, 9));  // ties with flow 1; flow 1 stays newest
  entry.flows.pop_back();
  // Flow 1, at 120 seconds, is followed by flow 2 at 60, so list position alone cannot give the
  // newest.
  ASSERT_EQ(newestFlow(entry)->id, idNumber(1));
  EXPECT_EQ(newestFlow(DestinationActivity{}), nullptr);

  // Qt sets the process locale from the environment; the rate keeps its full stop.
  const char* previous = std::setlocale(LC_NUMERIC, nullptr);
  // Copied because the returned pointer may be overwritten by the next setlocale call.
  const std::string saved = previous ? previous : "C";
  // German writes a decimal comma, so a rate formatted through the C locale would read "1,5".
  std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
  {
    ScopedLanguage chinese(UILanguage::kSimplifiedChinese);
    const auto row = destinationRow(entry);
    EXPECT_EQ(row.host, "93.184.216.34");
    EXPECT_EQ(row.address, "93.184.216.34");
    EXPECT_FALSE(row.location.has_value());
    EXPECT_EQ(row.port, "端口 443");
    EXPECT_EQ(row.count, "3 次");
    // 3 flows over 120 seconds give 3 / 2 = 1.5.
    EXPECT_EQ(row.rate, "1.5 次/分钟");
  }
  std::setlocale(LC_NUMERIC, saved.c_str());
  ScopedLanguage english(UILanguage::kEnglish);
  DestinationActivity single;
  single.destination.domain = "example.com";
  single.destination.port = 80;
  single.flows.push_back(flowAt(kNow));
  const auto row = destinationRow(single);
  EXPECT_EQ(row.host, "example.com");
  EXPECT_EQ(row.count, "1 time");  // one, in the singular
  // A single flow spans no time, yet still gets a finite rate.
  EXPECT_EQ(row.rate, "1.0 per minute");
  EXPECT_EQ(noDestinationsText(), "No connections from this app in the last 24 hours.");
}

TEST(FileActivityRowTest, IconsCorrelationAndNote) {
  const std::pair<FileOperation, ui::VelkIcon> icons[] = {
      {FileOperation::kOpenedForRead, ui::VelkIcon::kFileSearch},
      {FileOperation::kOpenedForWrite, ui::VelkIcon::kChecklist},
      {FileOperation::kCreated, ui::VelkIcon::kChecklist},
      {FileOperation::kWrote, ui::VelkIcon::kChecklist},
      {FileOperation::kRenamed, ui::VelkIcon::kLink},
      {FileOperation::kModified, ui::VelkIcon::kChecklist},
      {FileOperation::kExecuted, ui::VelkIcon::kApp},
  };
  for (const auto& [op, icon] : icons) EXPECT_EQ(fileOperationIcon(op), icon);

  FileActivity linked, alone;
  linked.id = idNumber(1);
  alone.id = idNumber(2);
  FileNetworkCorrelation c;
  // The matching id stands second, so looking at the first id alone would fail.
  c.fileActivityIDs = {idNumber(7), idNumber(1)};
  const std::vector<FileNetworkCorrelation> correlations{c};
  EXPECT_TRUE(isCorrelated(linked, correlations));
  EXPECT_FALSE(isCorrelated(alone, correlations));
  EXPECT_FALSE(isCorrelated(linked, {}));

  std::vector<NetworkFlow> flows{flowAt(kNow)};
  EXPECT_FALSE(showsLocationNote(flows));
  EXPECT_FALSE(showsLocationNote({}));
  flows.push_back(flowAt(kNow));
  // Only the second flow gets a geolocation, and an empty one is enough: presence counts, not
  // content.
  flows.back().destination.geolocation = IPGeolocation{};
  EXPECT_TRUE(showsLocationNote(flows));
}

}  // namespace
}  // namespace velk::app::screens
