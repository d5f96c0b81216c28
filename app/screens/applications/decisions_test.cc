#include "app/screens/applications/decisions.h"

#include <gtest/gtest.h>

#include "app/model/test_language.h"
#include "app/screens/screens_test_support.h"

namespace velk::app::screens {
namespace {

using testing::kNow;
using testing::ScopedTimeZone;

SecurityFinding finding(std::string rule, std::optional<std::string> blockable,
                        std::optional<TrustSubject> subject, std::string title = "Beacon") {
  SecurityFinding f;
  f.id = rule + title;
  f.ruleID = std::move(rule);
  f.title = std::move(title);
  f.blockableExecutablePath = std::move(blockable);
  f.trustSubject = std::move(subject);
  return f;
}

TrustedBehavior approval(std::string rule, std::string path, std::string signer) {
  TrustedBehavior b;
  b.ruleID = std::move(rule);
  b.ruleTitle = "Beacon";
  b.subject = {std::move(path), std::move(signer)};
  b.trustedAt = Date{kNow};
  return b;
}

TEST(BlockedAttemptsTextTest, ReportCases) {
  ScopedTimeZone zone("UTC");
  BlockedFlowReport report;
  report.since = Date{kNow};
  BlockedFlowReport counted = report;
  counted.programs["/usr/bin/curl"] = {1234, Date{kNow + 60}};
  {
    ScopedLanguage chinese(UILanguage::kSimplifiedChinese);
    EXPECT_EQ(blockedAttemptsText("/usr/bin/curl", std::nullopt), "拦截次数：网络过滤器尚未上报");
    const std::string none = blockedAttemptsText("/usr/bin/curl", report);
    EXPECT_TRUE(none.starts_with("自 ")) << none;
    EXPECT_TRUE(none.ends_with(" 起没有拦截到新连接")) << none;
    const std::string some = blockedAttemptsText("/usr/bin/curl", counted);
    EXPECT_NE(some.find("起已拦截 1234 次新连接，最近一次 "), std::string::npos) << some;
  }
  ScopedLanguage english(UILanguage::kEnglish);
  EXPECT_EQ(blockedAttemptsText("/x", std::nullopt),
            "Blocked attempts: not yet reported by the network filter");
  const std::string some = blockedAttemptsText("/usr/bin/curl", counted);
  // English puts the count first, then the start, then the last drop with seconds.
  EXPECT_TRUE(some.starts_with("Blocked 1234 new connections since ")) << some;
  EXPECT_NE(some.find("10:47"), std::string::npos) << some;
  EXPECT_TRUE(some.find("10:48:31") != std::string::npos) << some;
  // Another letter case is another program.
  EXPECT_TRUE(blockedAttemptsText("/usr/bin/CURL", counted)
                  .starts_with("No new connections blocked since "));
  EXPECT_TRUE(blockedAttemptsText("/usr/bin/curl", report)
                  .starts_with("No new connections blocked since "));
}

// The count runs from the later of the filter's start and the program's block; one dropped
// connection is said in the singular.
TEST(BlockedAttemptsTextTest, SinceTheBlockAndOneInTheSingular) {
  ScopedTimeZone zone("UTC");
  ScopedLanguage english(UILanguage::kEnglish);
  BlockedFlowReport report;
  report.since = Date{kNow};  // the filter started before the block
  report.programs["/usr/bin/curl"] = {1, Date{kNow + 7200}};
  BlockedProgram block;
  block.executablePath = "/usr/bin/curl";
  block.blockedAt = Date{kNow + 3600};
  BlockedProgram other = block;
  other.executablePath = "/usr/bin/wget";
  other.blockedAt = Date{kNow + 5400};
  const std::vector<BlockedProgram> blocked = {other, block};

  const std::string filterStart = blockedAttemptsText("/usr/bin/curl", report);
  const std::string sinceBlock = blockedAttemptsText("/usr/bin/curl", report, blocked);
  EXPECT_TRUE(sinceBlock.starts_with("Blocked 1 new connection since ")) << sinceBlock;
  EXPECT_EQ(sinceBlock.find("connections"), std::string::npos) << sinceBlock;
  // 10:47 is the filter's start, 11:47 the block, 12:17 the other program's block.
  EXPECT_NE(filterStart.find("10:47"), std::string::npos) << filterStart;
  EXPECT_NE(sinceBlock.find("11:47"), std::string::npos) << sinceBlock;
  EXPECT_EQ(sinceBlock.find("10:47"), std::string::npos) << sinceBlock;
  // A filter restarted after the block counts from its restart.
  BlockedFlowReport restarted = report;
  restarted.since = Date{kNow + 6000};
  EXPECT_NE(blockedAttemptsText("/usr/bin/curl", restarted, blocked).find("12:27"),
            std::string::npos);
  // Two or more stay plural; Chinese has one form.
  report.programs["/usr/bin/curl"].droppedFlows = 2;
  EXPECT_TRUE(blockedAttemptsText("/usr/bin/curl", report, blocked)
                  .starts_with("Blocked 2 new connections since "));
  ScopedLanguage chinese(UILanguage::kSimplifiedChinese);
  report.programs["/usr/bin/curl"].droppedFlows = 1;
  EXPECT_NE(blockedAttemptsText("/usr/bin/curl", report, blocked).find("起已拦截 1 次新连接"),
            std::string::npos);
}

TEST(BlockLineTextTest, SourceAndRule) {
  ScopedTimeZone zone("UTC");
  ScopedLanguage english(UILanguage::kEnglish);
  struct Case {
    BlockedProgram::Source source;
    std::optional<std::string> rule;
    const char* prefix;
  };
  const Case cases[] = {
      {BlockedProgram::Source::kAutomatic, "NET-BEACON-001",
       "Blocked automatically by rule NET-BEACON-001 · "},
      {BlockedProgram::Source::kAutomatic, std::nullopt, "Blocked automatically · "},
      {BlockedProgram::Source::kManual, "NET-BEACON-001", "Blocked manually · NET-BEACON-001 · "},
      {BlockedProgram::Source::kManual, std::nullopt, "Blocked manually · "},
  };
  for (const Case& c : cases) {
    BlockedProgram p{"/Applications/Tool.app/Contents/MacOS/tool", c.source, c.rule, Date{kNow}};
    const std::string line = blockLineText(p);
    EXPECT_TRUE(line.starts_with(c.prefix)) << line;
    EXPECT_NE(line.find("10:47"), std::string::npos) << line;
  }
  ScopedLanguage chinese(UILanguage::kSimplifiedChinese);
  BlockedProgram manual{"/opt/t", BlockedProgram::Source::kManual, "R-1", Date{kNow}};
  EXPECT_TRUE(blockLineText(manual).starts_with("手动阻断 · R-1 · "));
}

TEST(DecisionRowsTest, NamesConfirmationAndApprovalLine) {
  ScopedTimeZone zone("UTC");
  EXPECT_EQ(programNameFromPath("/usr/local/bin/tool"), "tool");
  EXPECT_EQ(programNameFromPath("tool"), "tool");
  EXPECT_EQ(programNameFromPath("/usr/bin/"), "");
  BlockedProgram p{"/usr/bin/curl", BlockedProgram::Source::kManual, std::nullopt, Date{kNow}};
  {
    ScopedLanguage chinese(UILanguage::kSimplifiedChinese);
    EXPECT_EQ(unblockConfirmationTitle(p), "允许“curl”重新联网？");
    EXPECT_EQ(unblockConfirmationMessage(), "自动阻断以后不会再阻断这个程序。");
  }
  ScopedLanguage english(UILanguage::kEnglish);
  EXPECT_EQ(unblockConfirmationTitle(p), "Allow “curl” to connect again?");
  TrustedBehavior b = approval("R", "/usr/bin/curl", "ad_hoc");
  const std::string line = approvalLineText(b);
  EXPECT_TRUE(line.starts_with(signerDescription("ad_hoc") + " · approved ")) << line;
  EXPECT_TRUE(line.ends_with(" · 0 findings hidden now")) << line;
}

TEST(EnforcementStatusTest, StateTable) {
  ScopedLanguage english(UILanguage::kEnglish);
  using ui::PaletteRole;
  using ui::VelkIcon;
  struct Case {
    EnforcementState state;
    bool has_blocks;
    const char* text_start;
    VelkIcon icon;
    PaletteRole color;
  };
  const Case cases[] = {
      {EnforcementState::kApplied, false, "The network filter is enforcing", VelkIcon::kShieldCheck,
       PaletteRole::kGreen},
      {EnforcementState::kApplied, true, "The network filter is enforcing", VelkIcon::kShieldCheck,
       PaletteRole::kGreen},
      {EnforcementState::kNotSynced, false, "The block list didn't reach", VelkIcon::kAlert,
       PaletteRole::kRed},
      {EnforcementState::kUnconfirmed, true, "Can't confirm the block state", VelkIcon::kAlert,
       PaletteRole::kOrange},
      {EnforcementState::kFilterOff, true, "Blocks aren't in effect", VelkIcon::kMinusCircle,
       PaletteRole::kRed},
      {EnforcementState::kFilterOff, false, "The network filter is off.", VelkIcon::kMinusCircle,
       PaletteRole::kSecondaryText},
  };
  for (const Case& c : cases) {
    const auto p = enforcementStatus(c.state, c.has_blocks);
    EXPECT_TRUE(p.text.starts_with(c.text_start)) << p.text;
    EXPECT_EQ(p.icon, c.icon) << c.text_start;
    EXPECT_EQ(p.color, c.color) << c.text_start;
  }
}

TEST(BlockTargetPathTest, ChoosesTheExecutable) {
  ApplicationIdentity own;
  own.executablePath = "/m/own";
  ApplicationIdentity pathless;
  struct Case {
    const char* name;
    ApplicationIdentity app;
    std::vector<std::string> seen;
    std::vector<std::optional<std::string>> blockable;
    std::optional<std::string> target;
  };
  const Case cases[] = {
      {"nothing known", pathless, {}, {}, std::nullopt},
      {"smallest of two blockable paths", own, {}, {"/z/b", "/c/a"}, "/c/a"},
      {"own path among the blockable", own, {}, {"/a/first", "/m/own"}, "/m/own"},
      {"own path without blockable findings", own, {"/x"}, {std::nullopt}, "/m/own"},
      {"single seen path", pathless, {"/only"}, {}, "/only"},
      {"two seen paths", pathless, {"/a", "/b"}, {std::nullopt}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<SecurityFinding> findings;
    for (const auto& path : c.blockable) findings.push_back(finding("R", path, std::nullopt));
    EXPECT_EQ(blockTargetPath(c.app, c.seen, findings), c.target);
  }
}

TEST(ApprovableFindingsTest, SkipsApprovedAndRepeatedBehaviours) {
  const TrustSubject tool{"/t/tool", "team_signed:ABC"};
  const TrustSubject adhoc{"/t/tool", "ad_hoc"};
  const std::vector<SecurityFinding> findings{
      finding("R1", std::nullopt, tool, "Beacon"),
      finding("R1", std::nullopt, tool, "Beacon again"),  // same behaviour
      finding("R2", std::nullopt, std::nullopt, "No subject"),
      finding("R3", std::nullopt, adhoc, "Exfil"),
      finding("R4", std::nullopt, tool, "Approved"),
  };
  const std::vector<TrustedBehavior> trusted{approval("R4", "/t/tool", "team_signed:ABC"),
                                             approval("R3", "/t/tool", "platform")};
  const auto approvable = approvableFindings(findings, trusted);
  ASSERT_EQ(approvable.size(), 2u);
  EXPECT_EQ(approvable[0].title, "Beacon");
  EXPECT_EQ(approvable[1].title, "Exfil");
  EXPECT_TRUE(needsPathOnlyWarning(approvable));
  EXPECT_FALSE(needsPathOnlyWarning(std::span(approvable).first(1)));
  const std::vector<SecurityFinding> platform{
      finding("R", std::nullopt, TrustSubject{"/p", "platform"})};
  EXPECT_FALSE(needsPathOnlyWarning(platform));
  {
    ScopedLanguage chinese(UILanguage::kSimplifiedChinese);
    EXPECT_EQ(approvalRuleList(approvable), "Beacon、Exfil");
  }
  ScopedLanguage english(UILanguage::kEnglish);
  EXPECT_EQ(approvalRuleList(approvable), "Beacon, Exfil");
  EXPECT_EQ(approvalConfirmationMessage("Tool", approvable),
            "These rules will no longer alert for Tool: Beacon, Exfil. Other rules and other "
            "programs are not affected, and alerts return if the program's signer changes.");
  // Equal titles of two rules both show.
  const std::vector<SecurityFinding> twins{finding("A", std::nullopt, tool, "Same"),
                                           finding("B", std::nullopt, tool, "Same")};
  EXPECT_EQ(approvalRuleList(approvableFindings(twins, {})), "Same, Same");
}

TEST(ApprovalPartTest, OneOfFourStates) {
  const TrustSubject s{"/t/tool", "platform"};
  const std::vector<TrustedBehavior> trusted{approval("R1", "/t/tool", "platform")};
  const std::vector<SecurityFinding> approved{finding("R1", std::nullopt, s)};
  std::vector<SecurityFinding> plus_unidentified = approved;
  plus_unidentified.push_back(finding("R2", std::nullopt, std::nullopt));
  EXPECT_EQ(approvalPart({}, trusted), ApprovalPart::kNoFindings);
  EXPECT_EQ(approvalPart(approved, {}), ApprovalPart::kApproveButton);
  EXPECT_EQ(approvalPart(approved, trusted), ApprovalPart::kAllApproved);
  EXPECT_EQ(approvalPart(plus_unidentified, trusted), ApprovalPart::kNotApprovable);
  ScopedLanguage english(UILanguage::kEnglish);
  EXPECT_EQ(approvalPartText(ApprovalPart::kApproveButton), "");
  EXPECT_EQ(approvalPartText(ApprovalPart::kNoFindings),
            "This app has no findings right now, so there's nothing to approve.");
  EXPECT_EQ(approvalPartText(ApprovalPart::kAllApproved),
            "All of these behaviors are approved. You can revoke them below or in My decisions.");
  EXPECT_TRUE(approvalPartText(ApprovalPart::kNotApprovable).starts_with("These findings have no"));
}

TEST(ApprovedBehaviorsTest, ListsApprovalsOfTheProgramsExecutables) {
  ApplicationIdentity app;
  app.executablePath = "/a/main";
  const std::vector<TrustedBehavior> trusted{approval("R1", "/other/prog", "x"),
                                             approval("R2", "/a/helper", "x"),
                                             approval("R3", "/a/main", "x")};
  const std::vector<std::string> seen{"/a/helper"};
  const auto listed = approvedBehaviors(app, seen, trusted);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].ruleID, "R2");
  EXPECT_EQ(listed[1].ruleID, "R3");
  EXPECT_TRUE(approvedBehaviors(ApplicationIdentity{}, {}, trusted).empty());
}

TEST(ConfirmationTextsTest, BlockMessageNamesTheTarget) {
  ScopedLanguage english(UILanguage::kEnglish);
  EXPECT_TRUE(blockConfirmationMessage("/c/a").starts_with(
      "The network filter blocks new connections from /c/a until"));
  EXPECT_TRUE(
      blockConfirmationMessage(std::nullopt)
          .starts_with("The network filter blocks new connections from this program until"));
}

TEST(DecisionsScreenTest, TitleCountAndDividers) {
  {
    ScopedLanguage chinese(UILanguage::kSimplifiedChinese);
    EXPECT_EQ(approvalsGroupTitle(0), "已认可的行为（0）");
    EXPECT_EQ(approvalsGroupTitle(1234), "已认可的行为（1234）");
    EXPECT_EQ(blockedGroupTitle(0), "已阻断的程序（0）");
  }
  ScopedLanguage english(UILanguage::kEnglish);
  EXPECT_EQ(approvalsGroupTitle(3), "Approved behaviors (3)");
  // Both groups give their count the same way.
  EXPECT_EQ(blockedGroupTitle(2), "Blocked programs (2)");

  const std::vector<BlockedProgram> one{{"/b", {}, {}, {}}};
  EXPECT_FALSE(dividerFollows(one[0], one));
  const std::vector<BlockedProgram> two{{"/z", {}, {}, {}}, {"/a", {}, {}, {}}};
  EXPECT_TRUE(dividerFollows(two[0], two));
  EXPECT_FALSE(dividerFollows(two[1], two));
  const std::vector<TrustedBehavior> three{approval("A", "/p", "s"), approval("B", "/p", "s"),
                                           approval("C", "/p", "s")};
  int dividers = 0;
  for (const auto& b : three) dividers += dividerFollows(b, three) ? 1 : 0;
  EXPECT_EQ(dividers, 2);
}

}  // namespace
}  // namespace velk::app::screens
