/*
 * Checks the plain functions behind the applications list and its detail column against hand-built
 * summaries, with no controller or view involved. Filtering turns the summaries into indexes, and
 * the selection rule and the row names take those indexes together with the same summaries, so an
 * index means something only against the vector it was computed from. ApplicationSelectionKeeper
 * is the one stateful piece here: what it returns depends on the rows it was given before. Tests
 * that compare localized texts install a ScopedLanguage first, because the wording follows the
 * language in force.
 */
#include "app/screens/applications/applications.h"

#include <gtest/gtest.h>

#include "app/model/test_language.h"
#include "app/screens/applications/decisions.h"
#include "app/screens/screens_test_support.h"

namespace velk::app::screens {
namespace {

using testing::flowAt;
using testing::kNow;

// The bundle and the path default to absent, so a test spells out just the fields it depends on.
// Counters, risk level and dates keep their defaults until the test sets them.
services::ApplicationSummary summary(std::string id, std::string name,
                                     std::optional<std::string> bundle = std::nullopt,
                                     std::optional<std::string> path = std::nullopt) {
  services::ApplicationSummary s;
  s.application.stableID = std::move(id);
  s.application.name = std::move(name);
  s.application.bundleIdentifier = std::move(bundle);
  s.application.executablePath = std::move(path);
  return s;
}

// The three programs differ in what they lack: "a" has a bundle and a path, "b" has no bundle, "c"
// has no path. The search and selection tests rely on this order, since they name rows by index.
std::vector<services::ApplicationSummary> sample() {
  return {
      summary("a", "Safari", "com.apple.Safari", "/Applications/Safari.app/Contents/MacOS/Safari"),
      summary("b", "curl", std::nullopt, "/usr/bin/curl"),
      summary("c", "Little Snitch", "at.obdev.ls", std::nullopt)};
}

TEST(ApplicationRowsTest, Search) {
  // In Chinese the text for a missing bundle identifier is "未识别应用 ID", which applies to "b". The
  // "未识别" case below can therefore show that this substitute text is not searched.
  ScopedLanguage chinese(UILanguage::kSimplifiedChinese);
  const auto s = sample();
  struct Case {
    const char* search;
    std::vector<size_t> rows;
  };
  // An empty search keeps every row, and case is ignored. "Applications" and "usr" are found in
  // paths alone. A single space is a real search text, not trimmed away: it matches "Little
  // Snitch", the one entry that contains a space.
  const Case cases[] = {
      {"", {0, 1, 2}}, {"SAFARI", {0}}, {"com.apple", {0}}, {"Applications", {0}},
      {"usr", {1}},    {" ", {2}},      {"未识别", {}},     {"zzz", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(filteredSummaryIndexes(s, c.search), c.rows) << c.search;
  EXPECT_TRUE(applicationMatchesSearch(s[1].application, "CURL"));
  // "b" has no bundle identifier, and a label such as "Bundle ID" is not part of what is searched.
  EXPECT_FALSE(applicationMatchesSearch(s[1].application, "Bundle ID"));
}

TEST(ApplicationSelectionTest, EnsureSelection) {
  const auto s = sample();
  const std::vector<size_t> all{0, 1, 2};
  const std::vector<size_t> none;
  EXPECT_EQ(ensuredSelection(s, all, std::nullopt), "a");
  EXPECT_EQ(ensuredSelection(s, std::vector<size_t>{0, 1}, "b"), "b");  // among the rows
  // Hidden by the search: the detail follows the rows, to the first of them.
  EXPECT_EQ(ensuredSelection(s, std::vector<size_t>{2}, "b"), "c");
  // No row at all: the program stays in view.
  EXPECT_EQ(ensuredSelection(s, none, "b"), "b");
  // An id that matches no summary counts as no selection: the first row is taken if there is one,
  // and otherwise the result is none, as the next check shows.
  EXPECT_EQ(ensuredSelection(s, std::vector<size_t>{2}, "gone"), "c");
  EXPECT_EQ(ensuredSelection(s, none, "gone"), std::nullopt);
  EXPECT_EQ(ensuredSelection({}, none, std::nullopt), std::nullopt);
  // The result points into the vector passed in and is not a copy, so it is valid only while that
  // vector is alive and unchanged.
  EXPECT_EQ(selectedSummary(s, "c"), &s[2]);
  EXPECT_EQ(selectedSummary(s, std::nullopt), nullptr);
  EXPECT_EQ(selectedSummary(s, "gone"), nullptr);
}

TEST(ApplicationSelectionTest, RunsOnAppearanceAndWhenRowsChange) {
  auto s = sample();
  const std::vector<size_t> all{0, 1, 2};
  ApplicationSelectionKeeper keeper;
  // The result is an optional within an optional. The outer one says whether the selection has to
  // be set at all, the inner one holds the new selection, which may itself be none. The first call
  // counts as a change of rows, so it selects "a".
  auto change = keeper.redraw(s, all, std::nullopt);
  ASSERT_TRUE(change.has_value());
  EXPECT_EQ(*change, "a");
  // Same rows: nothing runs, even for a selection that matches no program.
  EXPECT_FALSE(keeper.redraw(s, all, "b").has_value());
  EXPECT_FALSE(keeper.redraw(s, all, "gone").has_value());
  // The selected program leaves while the rows change: the first row is selected.
  s.erase(s.begin() + 1);
  // After the erase, index 1 stands for "c", so the rows are "a" and "c" and the selected "b" is
  // in neither the rows nor the summaries.
  change = keeper.redraw(s, std::vector<size_t>{0, 1}, "b");
  ASSERT_TRUE(change.has_value());
  EXPECT_EQ(*change, "a");
  // No rows left: the selection becomes none.
  change = keeper.redraw({}, {}, "a");
  // The outer optional has to be checked first: an inner none is a change to "no selection", while
  // an outer none would mean "leave it alone".
  ASSERT_TRUE(change.has_value());
  EXPECT_EQ(*change, std::nullopt);
}

// Two programs of one name in two places are told apart by their folders, or by their whole
// paths where the folders are the same; a name no other program shares stays as it is.
TEST(ApplicationRowTest, NamesSharedByTwoProgramsAreToldApart) {
  // The list covers each outcome: "a" and "b" differ by folder, "c" and "d" share a folder and
  // need the whole path, "e" has a name of its own. "f" and "g" agree in name and path, so nothing
  // could tell them apart and both keep the bare name.
  const std::vector<services::ApplicationSummary> s{
      summary("a", "python3.11", std::nullopt, "/usr/bin/python3.11"),
      summary("b", "python3.11", std::nullopt, "/home/u/.venv/bin/python3.11"),
      summary("c", "tool", std::nullopt, "/opt/x/bin/tool"),
      summary("d", "tool", std::nullopt, "/opt/x/bin/tool-wrapper"),
      summary("e", "curl", std::nullopt, "/usr/bin/curl"),
      summary("f", "agent", std::nullopt, "/opt/agent/agent"),
      summary("g", "agent", std::nullopt, "/opt/agent/agent"),  // the same program twice
  };
  const std::vector<size_t> all{0, 1, 2, 3, 4, 5, 6};
  EXPECT_EQ(distinctRowNames(s, all),
            (std::vector<std::string>{"python3.11 · /usr/bin", "python3.11 · /home/u/.venv/bin",
                                      "tool · /opt/x/bin/tool", "tool · /opt/x/bin/tool-wrapper",
                                      "curl", "agent", "agent"}));
  // A search that shows one of the two still tells which one it is.
  EXPECT_EQ(distinctRowNames(s, std::vector<size_t>{1}),
            std::vector<std::string>{"python3.11 · /home/u/.venv/bin"});
}

TEST(ApplicationRowTest, StandingAndTint) {
  auto s = summary("a", "A");
  // Without a risk level or acknowledged findings there is no standing, yet the tint is still
  // defined: blue, the same as for low risk.
  EXPECT_EQ(summaryStanding(s), std::nullopt);
  EXPECT_EQ(riskTint(summaryStanding(s)), ui::VelkSwatch::blue);
  s.acknowledgedFindingCount = 1;
  EXPECT_EQ(summaryStanding(s), RiskStanding::acknowledged());
  EXPECT_EQ(riskTint(summaryStanding(s)), ui::VelkSwatch::green);
  struct Case {
    RiskLevel level;
    ui::VelkSwatch tint;
    ui::VelkIcon icon;
  };
  const Case cases[] = {{RiskLevel::kLow, ui::VelkSwatch::blue, ui::VelkIcon::kInfo},
                        {RiskLevel::kMedium, ui::VelkSwatch::orange, ui::VelkIcon::kAlert},
                        {RiskLevel::kHigh, ui::VelkSwatch::red, ui::VelkIcon::kShieldAlert},
                        {RiskLevel::kCritical, ui::VelkSwatch::purple, ui::VelkIcon::kShieldBolt}};
  for (const Case& c : cases) {
    // The acknowledged count is still 1 here, so these cases also show that a risk level takes
    // precedence over the acknowledged standing.
    s.riskLevel = c.level;
    EXPECT_EQ(riskTint(summaryStanding(s)), c.tint);
    EXPECT_EQ(severityIcon(c.level), c.icon);
    EXPECT_EQ(severitySwatch(c.level), c.tint);
  }
}

TEST(ApplicationRowTest, Texts) {
  auto s = summary("a", "A");
  s.activeConnectionCount = 3;
  s.connectionCount = 12;
  s.uniqueDestinationCount = 5;
  {
    // The inner scope ends the Chinese setting before English is installed for the rest of the
    // test.
    ScopedLanguage chinese(UILanguage::kSimplifiedChinese);
    EXPECT_EQ(applicationStatisticsLine(s), "3 活动 · 12 已观察 · 5 目标");
    EXPECT_EQ(bundleIdentifierText(s.application), "未识别应用 ID");
    EXPECT_EQ(applicationsEmptyState(false),
              (EmptyStateTexts{"暂无应用", "开始采集后，联网的应用会出现在这里。"}));
    EXPECT_EQ(applicationsEmptyState(true).title, "没有匹配的应用");
    EXPECT_EQ(applicationDetailPlaceholder().title, "选择一个应用");
  }
  ScopedLanguage english(UILanguage::kEnglish);
  // The statistics line prints 12345 without grouping, whereas applicationCountText, checked at
  // the end, gives "12,345".
  s.connectionCount = 12345;
  EXPECT_EQ(applicationStatisticsLine(s), "3 active · 12345 observed · 5 destinations");
  // Only the destination word has a plural here: 1 gives "destination", while 0 and 5 give
  // "destinations".
  s.uniqueDestinationCount = 1;
  s.connectionCount = 1;
  s.activeConnectionCount = 1;
  EXPECT_EQ(applicationStatisticsLine(s), "1 active · 1 observed · 1 destination");
  s.uniqueDestinationCount = 0;
  EXPECT_EQ(applicationStatisticsLine(s), "1 active · 1 observed · 0 destinations");
  EXPECT_EQ(applicationCountText(12345), "12,345");
  EXPECT_EQ(bundleIdentifierText(sample()[0].application), "com.apple.Safari");
}

TEST(ApplicationDetailTest, SigningAndTeamID) {
  ScopedLanguage english(UILanguage::kEnglish);
  struct Case {
    SigningStatus status;
    const char* signing;
    const char* team;
  };
  // Without a team identifier, the text falls back on the signing status, and "Unknown" is kept
  // for the status that could not be determined.
  const Case cases[] = {{SigningStatus::kTrusted, "Trusted signature", "None"},
                        {SigningStatus::kUnsigned, "Unsigned", "None (unsigned)"},
                        {SigningStatus::kInvalid, "Invalid signature", "None"},
                        {SigningStatus::kUnknown, "Signature unknown", "Unknown"}};
  for (const Case& c : cases) {
    ApplicationIdentity a;
    a.signingStatus = c.status;
    EXPECT_EQ(title(c.status), c.signing);
    EXPECT_EQ(teamIDText(a), c.team);
    // A team identifier that is present is shown as it is for each of the four statuses, including
    // unsigned.
    a.teamIdentifier = "ABCDE12345";
    EXPECT_EQ(teamIDText(a), "ABCDE12345");
  }
}

TEST(ApplicationDetailTest, CountersIdentityAndFindingsBlock) {
  ScopedLanguage english(UILanguage::kEnglish);
  auto s = summary("a", "A");
  s.activeConnectionCount = 12345;
  // Sizes use decimal units: 1,500,000 bytes is 1.5 MB, where units of 1024 would give about 1.4.
  s.totalBytesSent = 1500000;
  const auto cards = applicationStatCards(s);
  ASSERT_EQ(cards.size(), 5u);
  EXPECT_EQ(cards[0].title, "Active connections");
  EXPECT_EQ(cards[0].value, "12,345");
  EXPECT_EQ(cards[3].value, "1.5 MB");
  EXPECT_EQ(cards[4].icon, ui::VelkIcon::kDown);
  // The observed count says what it counts; nothing downloaded is "0 bytes", as 2 are
  // "2 bytes".
  EXPECT_EQ(cards[1].detail, "Kept on this computer");
  EXPECT_EQ(cards[4].value, "0 bytes");
  s.totalBytesReceived = 2;
  EXPECT_EQ(applicationStatCards(s)[4].value, "2 bytes");

  auto rows = applicationIdentityRows(s, {});
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0], (KeyValueRow{"Process ID", "Unknown", true}));
  EXPECT_EQ(rows[1], (KeyValueRow{"Version", "Unknown", false}));
  EXPECT_EQ(rows[2].key, "Team ID");
  EXPECT_EQ(rows[3], (KeyValueRow{"Executable path", "Unknown", true}));
  // Listed for a block alone, the program has no activity to date.
  EXPECT_EQ(rows[4], (KeyValueRow{"Last active", "Unknown", false}));
  // Its last activity is dated in the form of the decisions' dates beside it.
  s.lastSeenAt = Date{kNow};
  BlockedProgram blocked{"/b/tool"};
  blocked.blockedAt = Date{kNow};
  const std::string lastActive = applicationIdentityRows(s, {})[4].value;
  EXPECT_EQ(blockLineText(blocked), "Blocked manually · " + lastActive);
  EXPECT_EQ(lastActive.find('/'), std::string::npos) << lastActive;  // no numeric date
  std::vector<NetworkFlow> flows(3, flowAt(kNow));
  flows[0].application.executablePath = "/b/tool";
  flows[1].application.executablePath = "/a/app";
  flows[2].application.executablePath = "/b/tool";
  flows[0].application.processID = 1200;
  flows[1].application.processID = 87;
  rows = applicationIdentityRows(s, flows);
  // Process IDs are sorted as numbers, not in flow order or as text, which would both put 1200
  // before 87.
  EXPECT_EQ(rows[0].value, "87, 1200");
  // The path shared by the first and third flows appears once, and the distinct paths are sorted
  // with one on each line.
  EXPECT_EQ(rows[3].value, "/a/app\n/b/tool");

  EXPECT_EQ(emptyFindingsText(s), "No notable unusual behavior found");
  // With no risk level set, the acknowledged count alone decides between "nothing found" and "all
  // approved".
  s.acknowledgedFindingCount = 2;
  EXPECT_EQ(emptyFindingsText(s),
            "You approved all of this app's findings. You can revoke that in My decisions.");
}

}  // namespace
}  // namespace velk::app::screens
