/*
 * Tests the three persistence rules and the vendor label rule on launch items built in memory. The
 * persistence tests go through a fixture whose run helper turns a current and an optional earlier
 * item list into inventories and hands both to the rule. They then check who is reported, with
 * what confidence and evidence, and which flags keep an item out. The label tests need no
 * baseline; they use a small catalogue double that maps label prefixes to teams.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/risk/host_rule_test_util.h"
#include "core/risk/host_rules.h"

namespace velk::risk {
namespace {

using core::LaunchItemKind;
using testing::ad_hoc_sig;
using testing::evidence_item;
using testing::evidence_lines;
using testing::inventory;
using testing::program;
using testing::RuleHarness;
using testing::subjects;
using testing::team_sig;
using testing::unsigned_sig;
using Items = std::vector<core::LaunchItem>;

// Sets run_at_load so that an agent or daemon passes the launchd filter by default. Tests about
// the start flags must switch it off themselves.
core::LaunchItem agent(std::string identifier, std::optional<core::ExecutableFacts> prog,
                       LaunchItemKind kind = LaunchItemKind::kUserAgent) {
  core::LaunchItem item;
  item.kind = kind;
  item.identifier = std::move(identifier);
  item.program = std::move(prog);
  item.run_at_load = true;
  return item;
}

// Each test gets a fresh fixture, and with it its own harness and rules.
class LaunchRules : public ::testing::Test {
 protected:
  // The third argument has two kinds of "nothing": std::nullopt runs the rule without a baseline,
  // while Items{} is an empty baseline against which every current item is new.
  std::vector<HostRuleMatch> run(const HostRule& rule, Items current, std::optional<Items> before) {
    const core::HostInventory now = inventory(std::move(current));
    if (!before) return harness_.run(rule, now);
    // Held in a local because the rule receives its address and reads it during the run.
    const core::HostInventory prev = inventory(std::move(*before));
    return harness_.run(rule, now, &prev);
  }

  RuleHarness harness_;
  std::unique_ptr<const HostRule> launchd_ = persist_launchd_rule();
  std::unique_ptr<const HostRule> login_ = persist_login_rule();
  std::unique_ptr<const HostRule> sched_ = persist_sched_rule();
};

// The agent has run_at_load and an interval of 10, and the login item is there for the login rule,
// so each rule has an item it would report against an empty baseline. The missing baseline is
// therefore the only reason for the empty results.
TEST_F(LaunchRules, NothingWithoutBaseline) {
  Items items{agent("a", program("/tmp/x", unsigned_sig())),
              agent("l", program("/tmp/x", unsigned_sig()), LaunchItemKind::kLoginItem)};
  items[0].start_interval_seconds = 10;
  for (const HostRule* rule : {launchd_.get(), login_.get(), sched_.get()}) {
    EXPECT_TRUE(run(*rule, items, std::nullopt).empty()) << rule->id();
  }
}

// Two risks are combined: a user-writable location and an untrusted signature. One gives 0.6, both
// give 0.8 and kHigh, neither gives no match.
TEST_F(LaunchRules, LaunchdConfidenceFollowsRisk) {
  struct Case {
    std::string name;
    core::ExecutableFacts prog;
    std::optional<float> confidence;  // none: no match
    core::Severity severity = core::Severity::kMedium;
  };
  // A program without a signature record in /tmp gets 0.6, not 0.8: the missing record does not
  // count as an untrusted signature, so only the location weighs. The TRUSTED001 row shows that a
  // team on the trusted list clears even a user-writable location.
  const Case cases[] = {
      {"unsigned, user folder", program("/Users/alice/Library/Scripts/x", unsigned_sig()), 0.8f,
       core::Severity::kHigh},
      {"ad hoc, /Applications", program("/Applications/X.app/Contents/MacOS/X", ad_hoc_sig()),
       0.6f},
      {"unsigned, /Applications", program("/Applications/X", unsigned_sig()), 0.6f},
      {"other team, user folder", program("/Users/Shared/x", team_sig("OTHER00001")), 0.6f},
      {"no signature, user folder", program("/tmp/x"), 0.6f},
      {"trusted team, /tmp", program("/tmp/x", team_sig("TRUSTED001")), std::nullopt},
      {"other team, /Applications", program("/Applications/X", team_sig("OTHER00001")),
       std::nullopt},
  };
  for (const Case& c : cases) {
    // An empty baseline makes the agent new, which the "added" check at the end of the loop relies
    // on.
    const auto matches = run(*launchd_, {agent("com.new.agent", c.prog)}, Items{});
    if (!c.confidence) {
      EXPECT_TRUE(matches.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(matches.size(), 1u) << c.name;
    EXPECT_EQ(matches[0].subject, "com.new.agent");
    EXPECT_FLOAT_EQ(matches[0].confidence, *c.confidence) << c.name;
    EXPECT_EQ(matches[0].severity, c.severity) << c.name;
    EXPECT_EQ(evidence_item(matches[0].evidence, "launch_item.change")->value, "added");
  }
}

// Pins the whole evidence list and its order, with the optional label at the end.
TEST_F(LaunchRules, LaunchdEvidenceOfANewUnsignedAgent) {
  core::LaunchItem item =
      agent("com.evil.agent", program("/Users/alice/Library/Scripts/x", unsigned_sig()));
  item.label = "com.evil.agent";
  const auto matches = run(*launchd_, {item}, Items{});
  ASSERT_EQ(matches.size(), 1u);
  EXPECT_EQ(
      evidence_lines(matches[0].evidence),
      (std::vector<std::string>{
          "launch_item.identifier=com.evil.agent", "launch_item.kind=user_agent",
          "launch_item.change=added", "launch_item.program_path=/Users/alice/Library/Scripts/x",
          "launch_item.program_user_writable=true", "launch_item.program_signature=unsigned",
          "launch_item.label=com.evil.agent"}));
}

// Varies one item step by step to separate what counts as a change from what merely keeps an item
// out of a rule.
TEST_F(LaunchRules, ChangesAndFlags) {
  const core::ExecutableFacts risky = program("/Applications/X", unsigned_sig());
  core::LaunchItem daemon = agent("d", risky, LaunchItemKind::kDaemon);

  core::LaunchItem moved = daemon;
  // Only the program path differs and the identifier stays "d", so the item is found in the
  // baseline and reported as modified.
  moved.program->path = "/opt/other";
  auto matches = run(*launchd_, {moved}, Items{daemon});
  ASSERT_EQ(matches.size(), 1u);
  EXPECT_EQ(evidence_item(matches[0].evidence, "launch_item.change")->value, "modified");

  // Label and keep_alive both differ from the baseline, yet the item counts as unchanged because
  // neither is part of the comparison.
  core::LaunchItem relabelled = daemon;
  relabelled.label = "new label";
  relabelled.keep_alive = true;
  EXPECT_TRUE(run(*launchd_, {relabelled}, Items{daemon}).empty()) << "label/keep_alive only";

  // With run_at_load set and an interval of 60 this item would satisfy the launchd and the sched
  // rule, and after the change of kind below the login rule too. Each empty result is thus due to
  // the disabled flag.
  core::LaunchItem disabled = agent("new", risky);
  disabled.disabled = true;
  disabled.start_interval_seconds = 60;
  EXPECT_TRUE(run(*launchd_, {disabled}, Items{}).empty());
  EXPECT_TRUE(run(*sched_, {disabled}, Items{}).empty());
  disabled.kind = LaunchItemKind::kLoginItem;
  EXPECT_TRUE(run(*login_, {disabled}, Items{}).empty());

  core::LaunchItem idle = agent("idle", risky);
  idle.run_at_load = false;
  EXPECT_TRUE(run(*launchd_, {idle}, Items{}).empty()) << "neither run_at_load nor keep_alive";
  // Shows that keep_alive alone is enough, as the same item gave nothing just before.
  idle.keep_alive = true;
  EXPECT_EQ(run(*launchd_, {idle}, Items{}).size(), 1u);

  // An item without a program has nothing to assess and must be skipped before the program is
  // read.
  EXPECT_TRUE(run(*launchd_, {agent("noprog", std::nullopt)}, Items{}).empty());
  EXPECT_TRUE(run(*launchd_, {agent("login", risky, LaunchItemKind::kLoginItem)}, Items{}).empty());
}

TEST_F(LaunchRules, LoginItems) {
  core::LaunchItem login =
      agent("login", program("/private/tmp/x", unsigned_sig()), LaunchItemKind::kLoginItem);
  // The login rule does not look at run_at_load, so the item is still reported with the flag off.
  login.run_at_load = false;
  auto matches = run(*login_, {login}, Items{});
  ASSERT_EQ(matches.size(), 1u);
  // The same program and location would give 0.8 under the launchd rule; login items stay at the
  // base confidence.
  EXPECT_FLOAT_EQ(matches[0].confidence, 0.6f);
  EXPECT_EQ(matches[0].severity, core::Severity::kMedium) << "even unsigned in a user folder";
  EXPECT_EQ(evidence_item(matches[0].evidence, "launch_item.kind")->value, "login_item");

  EXPECT_TRUE(run(*login_, {agent("a", program("/tmp/x", unsigned_sig()))}, Items{}).empty())
      << "agents are not login items";
  EXPECT_TRUE(run(*login_, {login}, Items{login}).empty()) << "unchanged";
}

// Checks both ends of the accepted range: 1 and 300 match, 0 and 301 do not.
TEST_F(LaunchRules, ScheduleInterval) {
  const core::ExecutableFacts risky = program("/Applications/X", ad_hoc_sig());
  struct Case {
    std::optional<uint32_t> interval;
    bool matches;
  };
  for (const Case& c : {Case{300, true}, Case{1, true}, Case{301, false}, Case{0, false},
                        Case{std::nullopt, false}}) {
    core::LaunchItem daemon = agent("d", risky, LaunchItemKind::kDaemon);
    daemon.run_at_load = false;  // still a scheduled job
    daemon.start_interval_seconds = c.interval;
    // Set in every case, so the row without an interval also shows that a calendar schedule alone
    // does not match.
    daemon.has_calendar_schedule = true;
    const auto matches = run(*sched_, {daemon}, Items{});
    ASSERT_EQ(matches.size(), c.matches ? 1u : 0u) << c.interval.value_or(0);
    if (c.matches) {
      // The interval is expected as the last entry, after the evidence common to all persistence
      // rules.
      EXPECT_EQ(matches[0].evidence.back().key, "launch_item.start_interval_seconds");
      EXPECT_EQ(matches[0].evidence.back().value, std::to_string(*c.interval));
      EXPECT_FLOAT_EQ(matches[0].confidence, 0.6f);
    }
    // With run_at_load off the launchd rule ignores this daemon, so a scheduled job is reported by
    // one rule and not by two.
    EXPECT_TRUE(run(*launchd_, {daemon}, Items{}).empty());
  }
  // The interval of 60 is in range; the kind is what excludes it.
  core::LaunchItem login = agent("l", risky, LaunchItemKind::kLoginItem);
  login.start_interval_seconds = 60;
  EXPECT_TRUE(run(*sched_, {login}, Items{}).empty());
}

// A catalogue double: prefix to team.
class FakeLabels : public LaunchLabelCatalog {
 public:
  // Every prefix is tried, so one label can be claimed by several teams. The sort has to come
  // before unique, which removes only neighbouring duplicates; together they give the sorted set
  // the rule expects.
  std::vector<std::string> teams_claiming_label(std::string_view label) const override {
    std::vector<std::string> teams;
    for (const auto& [prefix, team] : prefixes) {
      if (label.starts_with(prefix)) teams.push_back(team);
    }
    std::sort(teams.begin(), teams.end());
    teams.erase(std::unique(teams.begin(), teams.end()), teams.end());
    return teams;
  }
  std::multimap<std::string, std::string> prefixes{{"com.google.", "EQHXZ8M8AV"},
                                                   {"com.google.keystone", "ZZZZZZZZZZ"},
                                                   {"com.microsoft.", "UBF8T346G9"}};
};

// A label is reported when at least one team claims it and the program is signed by a team outside
// that set. Unsigned and ad hoc programs name no team and stay out.
TEST(AppLabelRule, LabelsClaimingAVendor) {
  FakeLabels catalog;
  // The source captures the catalogue by reference, so the catalogue is declared first and
  // outlives the rule.
  const auto rule = app_label_rule([&] { return &catalog; });
  EXPECT_TRUE(rule->is_available());
  const RuleHarness harness;
  const auto item = [](std::optional<std::string> label, core::ExecutableFacts prog) {
    core::LaunchItem i;
    i.identifier = "/Library/LaunchAgents/x.plist";
    i.label = std::move(label);
    i.program = std::move(prog);
    return i;
  };
  struct Case {
    std::string name;
    core::LaunchItem item;
    bool matches;
  };
  // The keystone label matches two prefixes and so has two expected teams; the first row passes
  // although only one of them signed the program.
  const Case cases[] = {
      {"signed by the vendor",
       item("com.google.keystone.agent", program("/x", team_sig("EQHXZ8M8AV"))), false},
      {"signed by another team",
       item("com.google.keystone.agent", program("/x", team_sig("BADTEAM001"))), true},
      {"unsigned", item("com.google.keystone.agent", program("/x", unsigned_sig())), false},
      {"ad hoc", item("com.google.keystone.agent", program("/x", ad_hoc_sig())), false},
      {"no label", item(std::nullopt, program("/x", team_sig("BADTEAM001"))), false},
      {"no vendor claims it", item("org.example.agent", program("/x", team_sig("BADTEAM001"))),
       false},
      {"prefix is case-sensitive", item("COM.google.x", program("/x", team_sig("BADTEAM001"))),
       false},
  };
  for (const Case& c : cases) {
    const auto matches = harness.run(*rule, inventory(Items{c.item}));
    ASSERT_EQ(matches.size(), c.matches ? 1u : 0u) << c.name;
  }
  // Runs without a baseline and lists every expected team.
  const auto matches = harness.run(
      *rule,
      inventory(Items{item("com.google.keystone.agent", program("/x", team_sig("BADTEAM001")))}));
  ASSERT_EQ(matches.size(), 1u);
  EXPECT_EQ(evidence_lines(matches[0].evidence),
            (std::vector<std::string>{
                "launch_item.identifier=/Library/LaunchAgents/x.plist",
                "launch_item.label=com.google.keystone.agent", "launch_item.program_path=/x",
                "launch_item.program_signature=trusted", "launch_item.actual_team=BADTEAM001",
                "launch_item.expected_teams=EQHXZ8M8AV,ZZZZZZZZZZ"}));
  // The expected teams come from the catalogue rather than from the item, hence the weaker
  // evidence quality.
  EXPECT_EQ(matches[0].evidence.back().quality, core::EvidenceQuality::kInferred);
  EXPECT_FLOAT_EQ(matches[0].confidence, 0.85f);
  EXPECT_EQ(matches[0].severity, core::Severity::kMedium);
}

// Covers the two ways to have no catalogue: an empty source, and a source that returns null when
// called.
TEST(AppLabelRule, UnavailableWithoutCatalogue) {
  const auto none = app_label_rule({});
  EXPECT_FALSE(none->is_available());
  const auto failing =
      app_label_rule([] { return static_cast<const LaunchLabelCatalog*>(nullptr); });
  EXPECT_FALSE(failing->is_available());
  // With the FakeLabels table this item would be a mismatch, so the empty result below comes from
  // the absent catalogue and not from the item.
  core::LaunchItem i;
  i.identifier = "x";
  i.label = "com.google.x";
  i.program = program("/x", team_sig("BADTEAM001"));
  EXPECT_TRUE(RuleHarness().run(*failing, inventory(Items{i})).empty());
}

}  // namespace
}  // namespace velk::risk
