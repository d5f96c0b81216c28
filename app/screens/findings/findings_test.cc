/*
 * Checks the functions that turn findings, flows and coverage flags into the lists and texts of
 * the findings list, sheet and banner, with plain structs as input and no controller or window.
 * Small builders supply a bare finding, full inventory coverage or numbered flows, and each test
 * sets just the fields its case depends on. Expected texts are literal, so a scoped language
 * object must be alive before a text is built. Where two of them overlap in a test, the later one
 * decides the language.
 */
#include "app/screens/findings/findings.h"

#include <gtest/gtest.h>

#include "app/model/test_language.h"
#include "app/screens/screens_test_support.h"

namespace velk::app::screens {
namespace {

using testing::flowAt;
using testing::kNow;
using testing::ScopedTimeZone;

// Leaves the subject, the blockable path, the trust subject, the connection count and the time at
// their defaults. Several tests depend on those gaps: the subject falls back to curl, blocking and
// approval are refused, and the detection time reads 1970.
SecurityFinding finding(std::string id, RiskLevel level) {
  SecurityFinding f;
  f.id = std::move(id);
  f.severity = level;
  f.title = "Beacon";
  f.ruleID = "rule.beacon";
  f.application.name = "curl";
  return f;
}

// Turns on nine inventories. Network metadata is a separate flag of the capability summary, so
// coverage built from this alone reads 9/10.
HostInventoryCoverage allInventories() {
  HostInventoryCoverage c;
  c.launchItems = c.applications = c.processes = c.listeningSockets = c.processTraffic =
      c.networkConfiguration = c.securityPosture = c.systemExtensions = c.deviceManagement = true;
  return c;
}

TEST(FindingsListTest, FilterKeepsOrderAndOptionsCountEveryFinding) {
  ScopedLanguage chinese(UILanguage::kSimplifiedChinese);
  // The levels are deliberately out of severity order. A result sorted by level would put b first,
  // so the unfiltered case would fail.
  const std::vector<SecurityFinding> list = {
      finding("a", RiskLevel::kHigh), finding("b", RiskLevel::kCritical),
      finding("c", RiskLevel::kHigh), finding("d", RiskLevel::kLow)};
  // An absent filter stands for all levels, while a level without findings, here medium, must give
  // an empty list.
  struct Case {
    std::optional<RiskLevel> filter;
    std::vector<std::string> ids;
  };
  for (const Case& c : std::vector<Case>{{std::nullopt, {"a", "b", "c", "d"}},
                                         {RiskLevel::kHigh, {"a", "c"}},
                                         {RiskLevel::kCritical, {"b"}},
                                         {RiskLevel::kMedium, {}}}) {
    std::vector<std::string> ids;
    for (const SecurityFinding& f : filteredFindings(list, c.filter)) ids.push_back(f.id);
    EXPECT_EQ(ids, c.ids);
  }
  // The options never depend on the filter: they always count all findings.
  const std::vector<FindingFilterOption> want = {{std::nullopt, "全部 4"},
                                                 {RiskLevel::kCritical, "严重 1"},
                                                 {RiskLevel::kHigh, "高 2"},
                                                 {RiskLevel::kMedium, "中 0"},
                                                 {RiskLevel::kLow, "低 1"}};
  EXPECT_EQ(findingFilterOptions(list), want);

  // The Chinese object is still alive here; the newer one takes effect, so the texts below are
  // English.
  ScopedLanguage english(UILanguage::kEnglish);
  // An empty list still yields all five options with a zero count, so the filter row keeps its
  // shape.
  const std::vector<FindingFilterOption> none = {{std::nullopt, "All 0"},
                                                 {RiskLevel::kCritical, "Critical 0"},
                                                 {RiskLevel::kHigh, "High 0"},
                                                 {RiskLevel::kMedium, "Medium 0"},
                                                 {RiskLevel::kLow, "Low 0"}};
  EXPECT_EQ(findingFilterOptions({}), none);
}

// The note depends on the sum of suppressed findings, not on how many approvals exist. Two
// approvals that hid nothing give no note, and approvals that hid one and three give 4.
TEST(FindingsListTest, HiddenApprovalsNoteOnlyWhenSomethingIsHidden) {
  TrustedBehavior zero;
  TrustedBehavior one;
  one.suppressedFindings = 1;
  TrustedBehavior three;
  three.suppressedFindings = 3;
  ScopedLanguage chinese(UILanguage::kSimplifiedChinese);
  EXPECT_EQ(hiddenApprovalsNote({}), std::nullopt);
  EXPECT_EQ(hiddenApprovalsNote(std::vector{zero, zero}), std::nullopt);
  EXPECT_EQ(hiddenApprovalsNote(std::vector{zero, one}),
            "已认可的 1 条发现不在这里显示，可在“我的决定”中撤销。");
  EXPECT_EQ(hiddenApprovalsCount(std::vector{one, three}), 4);
  ScopedLanguage english(UILanguage::kEnglish);
  EXPECT_EQ(hiddenApprovalsNote(std::vector{one, three}),
            "4 approved findings aren't shown here. You can revoke them in My decisions.");
}

// Coverage has ten cells: nine host inventories followed by network connections. The three
// summaries give 9/10, 10/10 and 1/10, and the explanation disappears once nothing is unavailable.
TEST(FindingsListTest, CoverageAndEmptyStateFollowWhatIsCollected) {
  CoreCapabilitySummary inventories_only;
  inventories_only.hostInventories = allInventories();
  CoreCapabilitySummary everything = inventories_only;
  everything.networkMetadata = true;
  CoreCapabilitySummary network_only;
  network_only.networkMetadata = true;

  ScopedLanguage chinese(UILanguage::kSimplifiedChinese);
  const CoveragePresentation nine = coverage(inventories_only);
  EXPECT_EQ(nine.title, "检测覆盖范围 9/10");
  ASSERT_EQ(nine.cells.size(), 10u);
  EXPECT_EQ(nine.cells.front().text, "启动项");
  // The network cell comes last, and its third text joins the name and the state, so the missing
  // source is spelled out and not just counted.
  EXPECT_EQ(nine.cells.back(), (CoverageCell{"网络连接", false, "网络连接：不可用"}));
  EXPECT_EQ(nine.explanation, "不可用表示系统未授权或尚未采集；依赖这些数据的规则被跳过。");

  const CoveragePresentation all = coverage(everything);
  EXPECT_EQ(all.title, "检测覆盖范围 10/10");
  EXPECT_EQ(all.explanation, std::nullopt);
  EXPECT_EQ(coverage(network_only).title, "检测覆盖范围 1/10");

  // The two inputs act independently. The flag, true when findings exist at other levels, picks
  // the title; the capabilities pick the detail. The four rows cover each pairing of flag and
  // complete or partial coverage.
  struct Case {
    bool any;
    CoreCapabilitySummary caps;
    EmptyStateTexts want;
  };
  for (const Case& c : std::vector<Case>{
           {false, everything, {"已覆盖范围内没有发现", "Velk Core 会持续分析新的采集数据。"}},
           {true, everything, {"这个等级没有发现", "Velk Core 会持续分析新的采集数据。"}},
           {false,
            inventories_only,
            {"已覆盖范围内没有发现", "上方标为不可用的数据没有被检查，不能视为没有风险。"}},
           {true,
            network_only,
            {"这个等级没有发现", "上方标为不可用的数据没有被检查，不能视为没有风险。"}}}) {
    EXPECT_EQ(findingsEmptyState(c.any, c.caps), c.want);
  }

  ScopedLanguage english(UILanguage::kEnglish);
  const CoveragePresentation en = coverage(inventories_only);
  EXPECT_EQ(en.title, "Detection coverage 9/10");
  EXPECT_EQ(en.cells.back().text, "Network connections: unavailable");
  EXPECT_EQ(findingsEmptyState(true, inventories_only),
            (EmptyStateTexts{"No findings at this level",
                             "Data marked unavailable above wasn't checked, so this can't be read "
                             "as no risk."}));
}

// The builder sets no subject, so the application name is shown first; once a subject is set, it
// replaces the name entirely.
TEST(FindingsListTest, SubjectFallsBackToTheProgramName) {
  SecurityFinding f = finding("a", RiskLevel::kLow);
  EXPECT_EQ(findingSubjectText(f), "curl");
  f.subject = "curl → 203.0.113.9";
  EXPECT_EQ(findingSubjectText(f), "curl → 203.0.113.9");
}

// Flow i is stamped i seconds after the base time and gets id i + 1, so the last element is the
// newest. The id is cast to eight bits, so counts above 255 would repeat ids; the largest used
// here is 80.
std::vector<NetworkFlow> flowsNumbered(size_t count) {
  std::vector<NetworkFlow> flows;
  // Ascending times, so the sheet must reverse them.
  for (size_t i = 0; i < count; ++i) {
    flows.push_back(flowAt(kNow + static_cast<double>(i), static_cast<uint8_t>(i + 1)));
  }
  return flows;
}

TEST(FindingSheetTest, ConnectionsAreNewestFirstCutAtFiftyAndCounted) {
  ScopedLanguage chinese(UILanguage::kSimplifiedChinese);
  // The total in the title is the larger of the finding's own count and the number of related
  // flows: 80 against 0 gives 80, 30 against 120 gives 120, and 3 against 2 gives 3. At most 50
  // rows are shown, and the cut note appears when fewer rows than the total are shown. So 30 of
  // 120 gets a note although the limit of 50 was not reached, while 50 of 50 gets none.
  struct Case {
    size_t related;
    int64_t findingCount;
    size_t shown;
    std::string title;
    std::optional<std::string> cut;
  };
  for (const Case& c : std::vector<Case>{
           {80, 0, 50, "相关连接（80）", "只显示最近 50 条。全部连接可在“连接”页查看。"},
           {30, 120, 30, "相关连接（120）", "只显示最近 30 条。全部连接可在“连接”页查看。"},
           {50, 50, 50, "相关连接（50）", std::nullopt},
           {51, 0, 50, "相关连接（51）", "只显示最近 50 条。全部连接可在“连接”页查看。"},
           {3, 2, 3, "相关连接（3）", std::nullopt}}) {
    SecurityFinding f = finding("a", RiskLevel::kHigh);
    f.connectionCount = c.findingCount;
    const std::vector<NetworkFlow> related = flowsNumbered(c.related);
    const FindingConnections got = findingConnections(f, related);
    SCOPED_TRACE(c.title);
    // A wrong size ends the test here, because the checks below read the first element.
    ASSERT_EQ(got.shown.size(), c.shown);
    EXPECT_EQ(got.title, c.title);
    EXPECT_EQ(got.cutNote, c.cut);
    // The newest related flow leads, and the list runs backwards in time.
    EXPECT_EQ(got.shown.front().id, related.back().id);
    // Starts at 1 because each row is compared with the one before it. The strict comparison works
    // because the generated times are all different.
    for (size_t i = 1; i < got.shown.size(); ++i) {
      EXPECT_GT(got.shown[i - 1].timestamp.secondsSince1970,
                got.shown[i].timestamp.secondsSince1970);
    }
  }
  // With no related flows and a zero count the result equals a default one, so there is no title
  // such as a count of zero.
  EXPECT_EQ(findingConnections(finding("a", RiskLevel::kHigh), {}), FindingConnections{});

  ScopedLanguage english(UILanguage::kEnglish);
  SecurityFinding f = finding("a", RiskLevel::kHigh);
  const FindingConnections got = findingConnections(f, flowsNumbered(60));
  EXPECT_EQ(got.title, "Related connections (60)");
  EXPECT_EQ(got.cutNote, "Showing the latest 50. See all connections on the Connections page.");
}

// Sorting newest first must be stable. Input ids 7, 3, 2, 9, where 3 is five seconds newer, give
// 3, 7, 2, 9. Reversing the input would give 9, 2, 3, 7, and breaking ties by id would put 2 ahead
// of 7.
TEST(FindingSheetTest, EqualTimesKeepTheStateOrder) {
  std::vector<NetworkFlow> related = {flowAt(kNow, 7), flowAt(kNow + 5, 3), flowAt(kNow, 2),
                                      flowAt(kNow, 9)};
  const FindingConnections got = findingConnections(finding("a", RiskLevel::kLow), related);
  std::vector<Uuid> ids;
  for (const NetworkFlow& flow : got.shown) ids.push_back(flow.id);
  EXPECT_EQ(ids, (std::vector<Uuid>{testing::idNumber(3), testing::idNumber(7),
                                    testing::idNumber(2), testing::idNumber(9)}));
}

TEST(FindingSheetTest, EvidenceAndFileTextsInBothLanguages) {
  // Pins the time zone, since the clock time expected below holds for UTC and would differ on a
  // machine set to another zone.
  ScopedTimeZone zone("UTC");
  FileActivity activity;
  activity.timestamp = Date{kNow};
  {
    ScopedLanguage chinese(UILanguage::kSimplifiedChinese);
    EXPECT_EQ(evidenceNote(false),
              "证据只来自 Velk 记录的连接（谁、何时、连到哪、多少流量），不包含网络内容。");
    EXPECT_EQ(evidenceNote(true),
              "证据只来自 Velk "
              "记录的连接和文件活动（谁、何时、连到哪、多少流量），不包含网络内容或文件正文。");
    EXPECT_EQ(fileActivityTitle(2), "相关文件活动（2）");
  }
  ScopedLanguage english(UILanguage::kEnglish);
  EXPECT_EQ(evidenceNote(true),
            "Evidence comes only from the connections and file activity Velk recorded (who, when, "
            "where to, how much traffic), never network content or file contents.");
  EXPECT_EQ(fileActivityTitle(12), "Related file activity (12)");
  // A time without a date.
  const std::string time = fileActivityTimeText(activity);
  EXPECT_NE(time.find("10:47:31"), std::string::npos) << time;
  EXPECT_EQ(time.find("2026"), std::string::npos) << time;
  // Unlike the file activity time, the detection text carries the date. The builder sets no time,
  // so the default falls in 1970 and the year shows up.
  const std::string detected = findingDetectedText(finding("a", RiskLevel::kLow));
  EXPECT_NE(detected.find("1970"), std::string::npos) << detected;
}

// Three outcomes are covered: no path gives no decision, a path missing from the block list gives
// the button, and an exact match gives the blocked state.
TEST(FindingDecisionTest, BlockSectionFollowsThePathAndTheBlockList) {
  ScopedLanguage chinese(UILanguage::kSimplifiedChinese);
  SecurityFinding none = finding("a", RiskLevel::kHigh);
  SecurityFinding curl = none;
  curl.blockableExecutablePath = "/usr/bin/curl";
  BlockedProgram listed;
  listed.executablePath = "/usr/bin/curl";
  BlockedProgram other;
  other.executablePath = "/usr/bin/CURL";
  const std::optional<std::string> error = "blocked failed";

  // An error and a listed program are passed in on purpose. Without a path neither matters: the
  // kind stays at no program and the error is dropped, as there is no action it could belong to.
  const FindingBlockSection no_program = findingBlockSection(
      none, std::vector{listed}, std::nullopt, EnforcementState::kApplied, error);
  EXPECT_EQ(no_program.kind, FindingBlockSection::Kind::kNoProgram);
  EXPECT_EQ(no_program.error, std::nullopt);
  EXPECT_EQ(no_program.note,
            "这条发现没有可阻断的程序。系统自带程序不会被阻断，以免影响 "
            "系统正常运行；请按上面的建议处理。");

  // Another letter case is another program: the button stays.
  const FindingBlockSection button = findingBlockSection(curl, std::vector{other}, std::nullopt,
                                                         EnforcementState::kFilterOff, error);
  EXPECT_EQ(button.kind, FindingBlockSection::Kind::kBlockButton);
  EXPECT_EQ(button.path, "/usr/bin/curl");
  EXPECT_EQ(button.attempts, "");
  // The second argument follows the section's state: false while the button is offered, true once
  // the program is on the list.
  EXPECT_EQ(button.status, enforcementStatus(EnforcementState::kFilterOff, false));
  EXPECT_EQ(button.error, error);
  EXPECT_EQ(button.note, "阻断只拦截新建的连接，不会结束进程，也不会删除文件。");

  // The matching entry is second, so a lookup that stopped at the first one would still offer the
  // button. The attempt count is absent, which must read as not reported yet and not as zero.
  const FindingBlockSection blocked = findingBlockSection(
      curl, std::vector{other, listed}, std::nullopt, EnforcementState::kApplied, std::nullopt);
  EXPECT_EQ(blocked.kind, FindingBlockSection::Kind::kBlocked);
  EXPECT_EQ(blocked.attempts, "拦截次数：网络过滤器尚未上报");
  EXPECT_EQ(blocked.status, enforcementStatus(EnforcementState::kApplied, true));
  EXPECT_EQ(blocked.error, std::nullopt);
}

TEST(FindingDecisionTest, ApprovalSectionAndPathOnlySigners) {
  struct Case {
    std::string signer;
    bool pathOnly;
  };
  // Just the exact word platform and a team signature with its identifier count as more than a
  // path. The match is case-sensitive, and team_signed without a colon and identifier falls back
  // to path only.
  for (const Case& c : std::vector<Case>{{"team_signed:ABCDE12345", false},
                                         {"platform", false},
                                         {"ad_hoc", true},
                                         {"signed", true},
                                         {"unsigned", true},
                                         {"", true},
                                         {"team_signed", true},
                                         {"Platform", true}}) {
    EXPECT_EQ(signerIsPathOnly(c.signer), c.pathOnly) << c.signer;
  }
  ScopedLanguage chinese(UILanguage::kSimplifiedChinese);
  SecurityFinding f = finding("a", RiskLevel::kHigh);
  // Without a trust subject the section explains why approval is impossible, drops the error
  // passed in, and the confirmation texts stay blank.
  const FindingApprovalSection cannot = findingApprovalSection(f, std::string("x"));
  EXPECT_FALSE(cannot.approvable);
  EXPECT_EQ(cannot.text, "这条发现没有可识别的程序，或者程序签名已失效，因此不能认可。");
  EXPECT_EQ(cannot.error, std::nullopt);
  EXPECT_EQ(findingApprovalConfirmation(f), ConfirmationTexts{});

  // The signer string is taken apart for display: the part after the colon appears as the Team ID,
  // while the program keeps its full path in the section.
  f.trustSubject = TrustSubject{"/opt/tools/bin/beacon", "team_signed:ABCDE12345"};
  const FindingApprovalSection can = findingApprovalSection(f, std::string("refused"));
  EXPECT_TRUE(can.approvable);
  EXPECT_EQ(can.text,
            "如果你确认这是预期行为，可以认可它：今后“Beacon”不再为这个程序提醒。其他规则和其他程序"
            "不受影响。");
  EXPECT_EQ(can.program, "/opt/tools/bin/beacon");
  EXPECT_EQ(can.signature, "开发者签名（Team ID ABCDE12345）");
  EXPECT_FALSE(can.pathOnlyWarning);
  EXPECT_EQ(can.error, "refused");
  // The message names the file, never its folders.
  const ConfirmationTexts confirm = findingApprovalConfirmation(f);
  EXPECT_EQ(confirm.title, "认可这个程序的此类行为？");
  EXPECT_EQ(confirm.message, "“Beacon”今后不再为 beacon 提醒。程序换了签名者后会重新提醒。");
  EXPECT_EQ(confirm.message.find("/opt"), std::string::npos);
  EXPECT_EQ(confirm.confirm, "认可");

  ScopedLanguage english(UILanguage::kEnglish);
  // Changes the signer alone. The path stays, so the warning turns on and the English confirmation
  // further down still names beacon.
  f.trustSubject->signer = "unsigned";
  EXPECT_TRUE(findingApprovalSection(f, std::nullopt).pathOnlyWarning);
  SecurityFinding bare = finding("b", RiskLevel::kLow);
  EXPECT_EQ(
      findingBlockSection(bare, {}, std::nullopt, EnforcementState::kApplied, std::nullopt).note,
      "This finding has no program that can be blocked. Built-in system programs are never "
      "blocked so the system keeps working normally; follow the recommendation above.");
  EXPECT_EQ(findingApprovalConfirmation(f).message,
            "“Beacon” will no longer alert for beacon. Alerts return if the program's signer "
            "changes.");
  EXPECT_EQ(findingBlockConfirmation(),
            (ConfirmationTexts{"Block this program's network access?",
                               "The network filter blocks this program's new connections until "
                               "you lift the block in My decisions.",
                               "Block network access", "Cancel"}));
}

// The headline puts the level before the finding's title in both languages. The second line
// follows the same fallback as the list: curl until a subject is set, then the subject itself.
TEST(FindingBannerTest, HeadlineNamesLevelThenTitle) {
  SecurityFinding f = finding("a", RiskLevel::kCritical);
  f.title = "Upload burst";
  {
    ScopedLanguage chinese(UILanguage::kSimplifiedChinese);
    EXPECT_EQ(findingBanner(f), (FindingBannerTexts{"新的严重风险：Upload burst", "curl"}));
  }
  ScopedLanguage english(UILanguage::kEnglish);
  f.subject = "curl → example.com";
  f.severity = RiskLevel::kMedium;
  EXPECT_EQ(findingBanner(f),
            (FindingBannerTexts{"New Medium risk: Upload burst", "curl → example.com"}));
}

}  // namespace
}  // namespace velk::app::screens
