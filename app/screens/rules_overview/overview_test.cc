// The overview's choices: which blocks show, the five cards, the rules card, the missing-data
// note, the warnings, the risk column's empty states and row choices, and the latest flows.

#include "app/screens/rules_overview/overview.h"

#include <gtest/gtest.h>

#include <QLocale>
#include <string>
#include <vector>

#include "app/model/test_language.h"

namespace velk::app::screens {
namespace {

using Kind = MonitoringStatus::Kind;

// Builds the active rules first, then the skipped, then the disabled ones, so rules(20, 1, 2)
// holds 23. A default DetectionRule is used as an active one, so these tests depend on what its
// state starts as. Each skipped rule lacks one capability, file_events.
std::vector<DetectionRule> rules(int active, int skipped, int disabled) {
  std::vector<DetectionRule> out;
  for (int i = 0; i < active; ++i) out.push_back(DetectionRule{});
  for (int i = 0; i < skipped; ++i) {
    DetectionRule r;
    r.state = DetectionRule::Skipped{{"file_events"}};
    out.push_back(r);
  }
  for (int i = 0; i < disabled; ++i) {
    DetectionRule r;
    r.state = DetectionRule::Disabled{};
    out.push_back(r);
  }
  return out;
}

// Walks the kinds other than running one by one. The unavailable status carries a message and so
// comes from its own factory, outside the loop.
TEST(OverviewBlocks, TheChecklistShowsUnlessCollectionRunsAndTheNoticeOnlyWithAFailure) {
  for (const Kind kind : {Kind::kStopped, Kind::kActivatingExtension, Kind::kAwaitingUserApproval,
                          Kind::kEnablingFilter, Kind::kConnectingToProvider}) {
    // The kind is printed as a number on failure, since the loop would otherwise not tell which
    // status broke.
    EXPECT_TRUE(showsSetupChecklist(MonitoringStatus::of(kind))) << static_cast<int>(kind);
  }
  EXPECT_TRUE(showsSetupChecklist(MonitoringStatus::unavailable("no filter")));
  EXPECT_FALSE(showsSetupChecklist(MonitoringStatus::of(Kind::kRunning)));

  // Checked before a language is chosen, because the empty notice has no words to translate.
  EXPECT_EQ(collectionStoppedNotice(std::nullopt), "");
  {
    // The inner block ends the Chinese scope before the English one starts. The failure text
    // itself passes through untranslated; only the words before it change.
    ScopedLanguage chinese(UILanguage::kSimplifiedChinese);
    EXPECT_EQ(collectionStoppedNotice("core.io: disk full"), "采集已停止：core.io: disk full");
  }
  ScopedLanguage english(UILanguage::kEnglish);
  EXPECT_EQ(collectionStoppedNotice("core.io: disk full"),
            "Collection stopped: core.io: disk full");
}

// The first card takes the larger of two counts, the flows in the list and the flows the storage
// reports. Here that is 1,200 stored against 3 listed, and the later checks turn the relation
// round.
TEST(OverviewCards, FiveCardsInOrderWithGroupedFiguresAndTheLargerConnectionCount) {
  ScopedLanguage english(UILanguage::kEnglish);
  OverviewFigures figures;
  figures.flows = 3;
  figures.activeApplications = 2;
  figures.findings = 1234;
  figures.highRiskFindings = 7;
  StorageStatus storage;
  storage.flowCount = 1200;
  figures.storage = storage;
  // 20 active, 1 skipped and 2 disabled make 23 rules, which is where 20/23 and both parts of the
  // last card's detail come from.
  const std::vector<DetectionRule> all = rules(20, 1, 2);
  const std::vector<StatCardPresentation> cards = overviewStatCards(figures, all);
  ASSERT_EQ(cards.size(), 5u);
  // The comparison covers every field, so a changed icon or swatch fails here just as a changed
  // text does.
  EXPECT_EQ(cards[0], (StatCardPresentation{"Network connections", "1,200",
                                            "Connection records in the last 24 hours",
                                            ui::VelkIcon::kGlobe, ui::VelkSwatch::blue}));
  EXPECT_EQ(cards[1], (StatCardPresentation{"Active apps", "2", "Identified source apps",
                                            ui::VelkIcon::kApp, ui::VelkSwatch::indigo}));
  EXPECT_EQ(cards[2], (StatCardPresentation{"Findings", "1,234", "Analyzed live by the rule engine",
                                            ui::VelkIcon::kShieldAlert, ui::VelkSwatch::orange}));
  EXPECT_EQ(cards[3], (StatCardPresentation{"High risk", "7", "Investigate first",
                                            ui::VelkIcon::kShieldBolt, ui::VelkSwatch::red}));
  EXPECT_EQ(cards[4], (StatCardPresentation{"Detection rules", "20/23",
                                            "1 skipped for missing data, 2 turned off",
                                            ui::VelkIcon::kChecklist, ui::VelkSwatch::purple}));
  // Without a storage status the list's own count; with more flows than stored, the flows.
  figures.storage.reset();
  // With no storage status, only the 3 listed flows are left to show.
  EXPECT_EQ(overviewStatCards(figures, all)[0].value, "3");
  // The optional holds its own copy, so the changed status has to be assigned again to take
  // effect. Now 2 are stored and 3 are listed, and the card stays at 3.
  storage.flowCount = 2;
  figures.storage = storage;
  EXPECT_EQ(overviewStatCards(figures, all)[0].value, "3");
  // This scope opens inside the English one and lasts to the end of the test. The same figures
  // then give a Chinese title, which shows that texts are chosen at the call and not kept with the
  // figures.
  ScopedLanguage chinese(UILanguage::kSimplifiedChinese);
  EXPECT_EQ(overviewStatCards(figures, all)[2].title, "风险发现");
}

// The card counts the programs with an open connection from the state's summaries; that is
// the count of distinct programs over the connecting and established flows.
TEST(OverviewCards, ActiveAppsFromTheSummariesMatchTheCountOverTheFlows) {
  // Name and process ID are set because together they tell programs apart here; the state decides
  // whether a flow counts as open.
  const auto flowOf = [](const char* name, int pid, ConnectionState state) {
    NetworkFlow flow;
    flow.application.name = name;
    flow.application.processID = pid;
    flow.state = state;
    return flow;
  };
  using S = ConnectionState;
  // Counting distinct programs with an open flow gives 0, 0, 1 and 3 for these lists. In the
  // third, two open flows of one program count once and the closed flow of b adds nothing. In the
  // fourth, both processes named a count, and c counts once although one of its flows is closed.
  const std::vector<std::vector<NetworkFlow>> worlds = {
      {},
      {flowOf("a", 1, S::kClosed), flowOf("b", 2, S::kFailed)},
      {flowOf("a", 1, S::kEstablished), flowOf("a", 1, S::kConnecting), flowOf("b", 2, S::kClosed)},
      // The same name in two processes is two programs.
      {flowOf("a", 1, S::kEstablished), flowOf("a", 2, S::kConnecting),
       flowOf("c", 3, S::kEstablished), flowOf("c", 3, S::kClosed)},
  };
  for (const std::vector<NetworkFlow>& flows : worlds) {
    const std::vector<services::ApplicationSummary> summaries =
        services::computeApplicationSummaries(flows, {}, {},
                                              services::SummaryOrder(QLocale("en_US")));
    // The two ways of counting are compared with each other rather than with a written number. The
    // lists have different lengths (0, 2, 3 and 4), so the printed size identifies the one that
    // failed.
    EXPECT_EQ(activeApplications(summaries), services::activeApplicationCount(flows))
        << flows.size();
  }
}

// The value is active rules over all rules, and the detail names only the groups that have
// members, so a zero count leaves no "0 turned off" behind.
TEST(OverviewCards, TheRulesCardCountsActiveRulesAndNamesWhatDoesNotRun) {
  struct Case {
    std::vector<DetectionRule> rules;
    const char* value;
    const char* chinese;
    const char* english;
  };
  // No rules at all gives a dash and not 0/0, while two disabled rules give 0/2, because there the
  // rules exist and are merely off. Only a list with nothing skipped and nothing disabled earns
  // "All running".
  const Case cases[] = {
      {{}, "—", "规则不可用", "Rules unavailable"},
      {rules(20, 1, 2), "20/23", "1 条缺数据跳过，2 条已停用",
       "1 skipped for missing data, 2 turned off"},
      {rules(5, 3, 0), "5/8", "3 条缺数据跳过", "3 skipped for missing data"},
      {rules(5, 0, 1), "5/6", "1 条已停用", "1 turned off"},
      {rules(26, 0, 0), "26/26", "全部运行中", "All running"},
      {rules(0, 0, 2), "0/2", "2 条已停用", "2 turned off"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.english);
    // Checked outside the language scopes, since the value is figures or a dash and has no words
    // to translate.
    EXPECT_EQ(rulesCardValue(c.rules), c.value);
    {
      ScopedLanguage chinese(UILanguage::kSimplifiedChinese);
      EXPECT_EQ(rulesCardDetail(c.rules), c.chinese);
    }
    ScopedLanguage english(UILanguage::kEnglish);
    EXPECT_EQ(rulesCardDetail(c.rules), c.english);
  }
}

TEST(OverviewNotes, MissingDataListsTheUnavailableKindsInOrderAndNothingWhenAllArrive) {
  // Starts from a summary with the listed kinds set to true and switches single ones off later. A
  // kind that the note covers but that stays false here would make the first expectation fail.
  CoreCapabilitySummary all;
  all.networkMetadata = all.applicationAttribution = all.exactByteCounters = true;
  all.domainAttribution = all.applicationSignature = all.executablePath = true;
  all.inboundFlows = true;
  HostInventoryCoverage& inv = all.hostInventories;
  inv.launchItems = inv.applications = inv.processes = inv.listeningSockets = true;
  inv.processTraffic = inv.networkConfiguration = inv.securityPosture = true;
  inv.systemExtensions = inv.deviceManagement = true;
  EXPECT_EQ(missingDataNote(all), "");

  // One missing kind comes from the summary itself and one from the nested inventories, so the
  // expected text also fixes the order across the two: the summary's kind first.
  CoreCapabilitySummary some = all;
  some.domainAttribution = false;
  some.hostInventories.deviceManagement = false;
  {
    ScopedLanguage chinese(UILanguage::kSimplifiedChinese);
    // The list separator is translated too: "、" in Chinese, a comma and a space in English.
    EXPECT_EQ(missingDataNote(some),
              "暂缺的数据：域名归属、设备管理。依赖这些数据的规则被跳过，不能视为没有风险。");
  }
  ScopedLanguage english(UILanguage::kEnglish);
  EXPECT_EQ(missingDataNote(some),
            "Missing data: Domain attribution, Device management. Rules that depend on it are "
            "skipped, so this can't be read as no risk.");
}

// The device's name is set but must not appear in the detail; the presenter hands it to QML as a
// property of its own.
TEST(OverviewDevice, PlatformAndVersionAreJoinedByAMiddleDot) {
  Device device;
  device.name = "workstation";
  device.platform = "Debian GNU/Linux";
  device.operatingSystemVersion = "12.8";
  EXPECT_EQ(deviceDetail(device), "Debian GNU/Linux · 12.8");
}

TEST(OverviewWarnings, CollectedInOrderJoinedAndClosed) {
  StorageStatus exactly;
  // The limit is given in units of 1,048,576 bytes, so 50 of them are 52,428,800 bytes. A database
  // of just that size draws no warning and one byte more does, which pins the comparison as
  // strictly greater.
  exactly.databaseBytes = 50ull * 1'048'576;
  StorageStatus oneMore = exactly;
  oneMore.databaseBytes += 1;
  // Unreadable stored records and rejected inventory items are separate counters that lead to the
  // same warning, so each is tried without the other.
  IngestDiagnostics malformed;
  malformed.unreadableStoredRecords = 1;
  IngestDiagnostics rejectedItems;
  rejectedItems.rejectedInventoryItems = 3;

  struct Case {
    const char* name;
    OverviewWarningInputs inputs;
    const char* chinese;
    const char* english;
  };
  // The inputs are filled by position: limit error, limit, storage, diagnostics, dropped events,
  // lag in milliseconds, waiting events. Values left off the end keep their default of 0, which
  // means no lag. Lag is cut to whole seconds: 7,900 ms reads as 7 s and 3,600,000 ms as 3,600 s,
  // while 999 ms is 0 s and drops the warning even with 3 events waiting. The case with all four
  // leaves the lag at 0, so that part stays out.
  const Case cases[] = {
      {"nothing", {}, "", ""},
      {"database exactly at its limit", {std::nullopt, 50, exactly, {}, 0}, "", ""},
      {"one byte over",
       {std::nullopt, 50, oneMore, {}, 0},
       "数据库超过上限。",
       "Database over its limit."},
      {"dropped events only",
       {std::nullopt, 50, std::nullopt, {}, 7},
       "App 繁忙时丢弃了 7 条连接事件，连接列表可能不完整。",
       "Dropped 7 connection events while the app was busy; the connection list may be "
       "incomplete."},
      {"limit error and malformed data",
       {"refused", 50, std::nullopt, malformed, 0},
       "数据库上限设置失败；本次运行丢弃了格式异常的数据。",
       "Couldn't set the database limit; Malformed data was dropped this run."},
      {"rejected inventory items count as malformed",
       {std::nullopt, 50, std::nullopt, rejectedItems, 0},
       "本次运行丢弃了格式异常的数据。",
       "Malformed data was dropped this run."},
      {"collection behind, by whole seconds",
       {std::nullopt, 50, std::nullopt, {}, 0, 7'900, 12'000},
       "采集落后 7 秒，12,000 条连接事件待处理。",
       "Collection is 7 s behind, 12,000 connection events waiting."},
      {"counts in the millions are grouped, as every other count",
       {std::nullopt, 50, std::nullopt, {}, 2'171'598, 3'600'000, 1'234'567},
       "App 繁忙时丢弃了 2,171,598 条连接事件，连接列表可能不完整；"
       "采集落后 3,600 秒，1,234,567 条连接事件待处理。",
       "Dropped 2,171,598 connection events while the app was busy; the connection list may be "
       "incomplete; Collection is 3,600 s behind, 1,234,567 connection events waiting."},
      {"behind by less than a second says nothing",
       {std::nullopt, 50, std::nullopt, {}, 0, 999, 3},
       "",
       ""},
      {"all four, in order",
       {"refused", 50, oneMore, malformed, 2},
       "数据库上限设置失败；数据库超过上限；本次运行丢弃了格式异常的数据；"
       "App 繁忙时丢弃了 2 条连接事件，连接列表可能不完整。",
       "Couldn't set the database limit; Database over its limit; Malformed data was dropped "
       "this run; Dropped 2 connection events while the app was busy; the connection list may "
       "be incomplete."},
  };
  // Each case runs in both languages because the joining and closing marks change along with the
  // words.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      ScopedLanguage chinese(UILanguage::kSimplifiedChinese);
      EXPECT_EQ(overviewWarnings(c.inputs), c.chinese);
    }
    ScopedLanguage english(UILanguage::kEnglish);
    EXPECT_EQ(overviewWarnings(c.inputs), c.english);
  }
}

// Without findings the column must not look healthy unless detection really runs, so the icon,
// title and detail are compared together.
TEST(OverviewRisks, EmptyColumnSaysWhetherDetectionRuns) {
  struct Case {
    std::optional<std::string> failure;
    MonitoringStatus status;
    RiskEmptyState english;
  };
  // The third case matters most: the status says running, yet a core failure still turns the state
  // into "Not detecting". The failure is therefore looked at before the status, and its text
  // replaces the usual detail.
  const Case cases[] = {
      {std::nullopt,
       MonitoringStatus::of(Kind::kRunning),
       {ui::VelkIcon::kShieldCheck, "No risks",
        "Real connections are analyzed automatically as they arrive."}},
      {std::nullopt,
       MonitoringStatus::of(Kind::kStopped),
       {ui::VelkIcon::kMinusCircle, "Not detecting",
        "Collection is off. Connections are analyzed once collection starts."}},
      // A failure is the detail whatever the status.
      {"core.io: disk full",
       MonitoringStatus::of(Kind::kRunning),
       {ui::VelkIcon::kMinusCircle, "Not detecting", "core.io: disk full"}},
      {"core.io: disk full",
       MonitoringStatus::of(Kind::kStopped),
       {ui::VelkIcon::kMinusCircle, "Not detecting", "core.io: disk full"}},
  };
  for (const Case& c : cases) {
    ScopedLanguage english(UILanguage::kEnglish);
    EXPECT_EQ(recentRisksEmptyState(c.failure, c.status), c.english);
  }
  ScopedLanguage chinese(UILanguage::kSimplifiedChinese);
  // Only one field is read from each state here, since the icon does not depend on the language
  // and the loop above has covered it.
  EXPECT_EQ(recentRisksEmptyState(std::nullopt, MonitoringStatus::of(Kind::kRunning)).title,
            "暂无风险");
  EXPECT_EQ(recentRisksEmptyState(std::nullopt, MonitoringStatus::of(Kind::kStopped)).detail,
            "采集未开启，开始采集后才会分析连接。");
}

TEST(OverviewRisks, ChoicesRunFromFifteenDownToFourAndTheLinkShowsWhenRowsAreLeftOut) {
  struct Case {
    size_t findings;
    std::vector<size_t> choices;
  };
  // Choices start at the smaller of 15 and the number of findings and go down by one to 4, so 40
  // findings give 12 choices. With 4 or fewer there is one choice that shows them all: 3 findings
  // give just 3, below the usual minimum.
  const Case cases[] = {
      {0, {}},
      {3, {3}},
      {4, {4}},
      {5, {5, 4}},
      {10, {10, 9, 8, 7, 6, 5, 4}},
      {40, {15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(recentRiskChoices(c.findings), c.choices) << c.findings;
  }
  ScopedLanguage english(UILanguage::kEnglish);
  // The link needs more findings than rows. 3 of 3 leaves none out and gives no link, while 6 of
  // 10 does; the number in the text is the total, not the 4 that are hidden.
  EXPECT_EQ(allFindingsLink(3, 3), "");
  EXPECT_EQ(allFindingsLink(6, 10), "View all 10 findings");
  // With 40 findings even the largest choice leaves some out.
  EXPECT_EQ(allFindingsLink(15, 40), "View all 40 findings");
  ScopedLanguage chinese(UILanguage::kSimplifiedChinese);
  EXPECT_EQ(allFindingsLink(4, 40), "查看全部 40 条风险");
}

// Each severity has its own icon and swatch, so all four levels are listed.
TEST(OverviewRisks, RowsTakeTheSeverityIconAndTheSubjectOrElseTheProgram) {
  struct Case {
    RiskLevel level;
    ui::VelkIcon icon;
    ui::VelkSwatch swatch;
  };
  const Case cases[] = {
      {RiskLevel::kLow, ui::VelkIcon::kInfo, ui::VelkSwatch::blue},
      {RiskLevel::kMedium, ui::VelkIcon::kAlert, ui::VelkSwatch::orange},
      {RiskLevel::kHigh, ui::VelkIcon::kShieldAlert, ui::VelkSwatch::red},
      {RiskLevel::kCritical, ui::VelkIcon::kShieldBolt, ui::VelkSwatch::purple},
  };
  for (const Case& c : cases) {
    SecurityFinding finding;
    finding.id = "f";
    finding.severity = c.level;
    finding.title = "Beacon";
    finding.application.name = "fetch-tool";
    const RiskRowPresentation row = riskRow(finding);
    EXPECT_EQ(row.icon, c.icon);
    EXPECT_EQ(row.swatch, c.swatch);
    EXPECT_EQ(row.subtitle, "fetch-tool");
    // The subject is set only after the first row was made, so the same finding shows both sides:
    // the program's name while there is no subject, and the subject as soon as there is one.
    finding.subject = "files.example.com";
    EXPECT_EQ(riskRow(finding).subtitle, "files.example.com");
  }
  // Twenty findings exceed the limit of 15 by five. Their ids are their positions, so a first id
  // of 0 and a last of 14 show that the front of the list is kept in its order. Sorting the ids as
  // text would have put 10 right after 1.
  std::vector<SecurityFinding> many(20);
  for (size_t i = 0; i < many.size(); ++i) many[i].id = std::to_string(i);
  const std::vector<RiskRowPresentation> rows = recentRiskRows(many);
  ASSERT_EQ(rows.size(), 15u);
  EXPECT_EQ(rows.front().id, "0");
  EXPECT_EQ(rows.back().id, "14");
}

TEST(OverviewFlows, AtMostTheFirstFiveInTheirOrder) {
  // The counts lie on both sides of the limit: none, fewer than five, exactly five, one more, and
  // many more.
  for (const size_t count : {0u, 3u, 5u, 6u, 12u}) {
    std::vector<NetworkFlow> flows(count);
    // The byte count serves as a position mark, so the loop below can tell which flow ended up
    // where.
    for (size_t i = 0; i < count; ++i) flows[i].bytesSent = static_cast<int64_t>(i);
    // The result is a view into flows, so the vector has to outlive it and stay unchanged while it
    // is read.
    const std::span<const NetworkFlow> shown = latestFlows(flows);
    // The type is spelled out because count is a size_t and 5 an int, from which std::min cannot
    // deduce a single type.
    EXPECT_EQ(shown.size(), std::min<size_t>(count, 5));
    for (size_t i = 0; i < shown.size(); ++i)
      EXPECT_EQ(shown[i].bytesSent, static_cast<int64_t>(i));
  }
}

}  // namespace
}  // namespace velk::app::screens
