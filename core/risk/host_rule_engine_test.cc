/*
 * Feeds hand-built inventories to a host rule engine one after another and checks the findings,
 * skipped rules and stored state. No engine is shared between tests, but within a test the order
 * of calls matters: an inventory is judged against what earlier calls stored and may then become
 * the baseline itself. Many scenarios therefore evaluate twice, once to set the baseline and once
 * to provoke or withhold a finding. Observation times are small offsets from one base and show
 * which call last touched a record.
 */
#include "core/risk/host_rule_engine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/risk/host_rule_test_util.h"

namespace velk::risk {
namespace {

using core::InventorySection;
using core::InventoryStatus;
using testing::evidence_item;
using testing::inventory;
using testing::ip;
using testing::program;
using testing::unsigned_sig;
using Items = std::vector<core::LaunchItem>;
using Processes = std::vector<core::ProcessRecord>;
using Controls = std::vector<core::SecurityControl>;
using K = core::SecurityControlKind;
using S = core::SecurityControlState;

// Base observation time in Unix milliseconds; kT + 3'600'000 is one hour later, kT + 1 the
// smallest step.
constexpr int64_t kT = 1'700'000'000'000;

// The identifier doubles as the file name of the program, so two agents differ in identity and in
// path. An unsigned program in a home directory that runs at load is enough for
// PERSIST-LAUNCHD-001 once the item is new against a baseline; without a baseline it raises
// nothing.
core::LaunchItem risky_agent(std::string identifier) {
  core::LaunchItem item;
  item.identifier = std::move(identifier);
  item.run_at_load = true;
  item.program = program("/Users/alice/Library/Scripts/" + item.identifier, unsigned_sig());
  return item;
}

// The process id goes into the path because the process rules judge a path once and use it as the
// subject: masquerade(1) and masquerade(2) give two findings, while two processes with one path
// would give one. The name, outside a system location, is what makes APP-MASQ-001 match; no bundle
// or signing identifier is set.
core::ProcessRecord masquerade(uint32_t pid) {
  core::ProcessRecord p;
  p.process_id = pid;
  p.name = "Finder";
  p.executable = program("/Users/alice/Downloads/Finder" + std::to_string(pid), unsigned_sig());
  return p;
}

core::HostInventory posture(S filevault) {
  return inventory(Controls{core::SecurityControl{K::kFilevault, filevault}});
}

std::vector<std::string> ids(const HostRuleEngine& engine) {
  std::vector<std::string> out;
  for (const auto& record : engine.state().findings) out.push_back(record.finding.id);
  return out;
}

std::vector<std::string> skipped_ids(const RuleEvaluation& evaluation) {
  std::vector<std::string> out;
  for (const auto& s : evaluation.skipped_rules) out.push_back(s.rule_id);
  return out;
}

// Pins the order of the rules, the default trust and the skipped list before any inventory has
// arrived.
TEST(HostRuleEngine, RuleTableAndStatusesOfAnEmptyEngine) {
  const HostRuleEngine engine = risk_host_engine_new();
  const std::vector<std::string_view> expected = {
      "PERSIST-LAUNCHD-001", "PERSIST-LOGIN-001", "PERSIST-SCHED-001", "APP-MASQ-001",
      "APP-SIGN-002",        "APP-QUAR-001",      "APP-ENT-001",       "PROC-TREE-001",
      "PROC-SETUID-001",     "NET-LISTEN-001",    "NET-PROCBYTES-001", "NET-DNSCFG-001",
      "SYS-POSTURE-001",     "SYS-EXT-001",       "SYS-PROFILE-001",   "APP-LABEL-001"};
  EXPECT_EQ(risk_host_rule_ids(engine), expected);
  EXPECT_EQ(engine.trusted_team_ids(), TrustedTeamIds{std::string(system_team_id())});
  ASSERT_EQ(system_team_id().size(), 10u);
  for (char c : system_team_id()) EXPECT_TRUE((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'));

  const RuleEvaluation evaluation = host_state_current_findings(engine);
  EXPECT_TRUE(evaluation.findings.empty());
  ASSERT_EQ(evaluation.skipped_rules.size(), 16u);
  for (size_t i = 0; i < 16; ++i) {
    const auto section = engine.rules()[i]->inventory_section();
    EXPECT_EQ(evaluation.skipped_rules[i].rule_id, expected[i]);
    // APP-LABEL-001 has no catalogue here either, yet it reports the capability of its section.
    // Its list becomes empty only once launch items are held, as the next test shows.
    EXPECT_EQ(evaluation.skipped_rules[i].missing_capabilities,
              std::vector<CapabilityId>{section_capability(section)});
  }
}

// Shows which rules can judge a section on its own. The launch item is risky but has nothing to be
// compared with, so it is stored in silence, whereas the process and the disabled control are
// reported as they stand.
TEST(HostRuleEngine, FirstInventoriesRaiseOnlyTheRulesWithoutBaseline) {
  HostRuleEngine engine = risk_host_engine_new();
  risk_evaluate_host_inventory(engine, inventory(Items{risky_agent("a")}), kT, false);
  risk_evaluate_host_inventory(engine, inventory(Processes{masquerade(1)}), kT, false);
  risk_evaluate_host_inventory(engine, posture(S::kDisabled), kT, false);
  EXPECT_EQ(ids(engine), (std::vector<std::string>{"APP-MASQ-001|/Users/alice/Downloads/Finder1",
                                                   "SYS-POSTURE-001|filevault"}));

  // Launch items: APP-LABEL-001 is unavailable without the catalogue, the rest run now.
  const RuleEvaluation evaluation = host_state_current_findings(engine);
  EXPECT_EQ(evaluation.skipped_rules.front().rule_id, "APP-SIGN-002");
  EXPECT_EQ(evaluation.skipped_rules.back().rule_id, "APP-LABEL-001");
  // An empty capability list marks a rule whose inventory is there but which cannot run for
  // another reason, here the catalogue.
  EXPECT_TRUE(evaluation.skipped_rules.back().missing_capabilities.empty());
  EXPECT_EQ(evaluation.findings.size(), 2u);
}

TEST(HostRuleEngine, NewRiskyAgentAgainstTheBaseline) {
  HostRuleEngine engine = risk_host_engine_new();
  risk_evaluate_host_inventory(engine, inventory(Items{risky_agent("old")}), kT, false);
  EXPECT_TRUE(engine.state().findings.empty());
  risk_evaluate_host_inventory(engine, inventory(Items{risky_agent("old"), risky_agent("new")}),
                               kT + 3'600'000, false);
  ASSERT_EQ(engine.state().findings.size(), 1u);
  const core::HostFindingRecord& record = engine.state().findings[0];
  const core::SecurityFinding& f = record.finding;
  // The id joins rule and subject with a bar, and the subject of a launch item is its identifier.
  EXPECT_EQ(f.id, "PERSIST-LAUNCHD-001|new");
  EXPECT_EQ(f.rule_id, "PERSIST-LAUNCHD-001");
  EXPECT_EQ(f.severity, core::Severity::kHigh);
  EXPECT_FLOAT_EQ(f.confidence, 0.8f);
  EXPECT_EQ(f.title_key, "finding.PERSIST-LAUNCHD-001.title");
  EXPECT_EQ(f.summary_key, "finding.PERSIST-LAUNCHD-001.summary");
  EXPECT_EQ(f.remediation_key, "finding.PERSIST-LAUNCHD-001.remediation");
  EXPECT_FALSE(f.application_id);
  EXPECT_TRUE(f.related_flow_ids.empty());
  EXPECT_EQ(f.related_flow_count, 0u);
  EXPECT_EQ(f.detected_at_unix_ms, kT + 3'600'000);
  EXPECT_EQ(record.first_observed_unix_ms, kT + 3'600'000);
  EXPECT_EQ(record.last_observed_unix_ms, kT + 3'600'000);
  // Once seen, the item is part of the baseline: the finding is kept, not raised again.
  risk_evaluate_host_inventory(engine, inventory(Items{risky_agent("old"), risky_agent("new")}),
                               kT + 7'200'000, false);
  ASSERT_EQ(engine.state().findings.size(), 1u);
  EXPECT_EQ(engine.state().findings[0].last_observed_unix_ms, kT + 3'600'000);
}

// A complete stored inventory serves as baseline for a complete or a partial one. A partial one
// serves only for another partial one with an equal detail, where two absent details count as
// equal and x against none does not.
TEST(HostRuleEngine, BaselineChoiceAndCoverage) {
  struct Case {
    std::string name;
    InventoryStatus stored_status;
    std::optional<std::string> stored_detail;
    InventoryStatus new_status;
    std::optional<std::string> new_detail;
    bool compared;
  };
  // An item absent from a partial list may simply not have been read, so comparing a later
  // complete list with it could report old items as new.
  const Case cases[] = {
      {"complete after complete", InventoryStatus::kComplete, std::nullopt,
       InventoryStatus::kComplete, std::nullopt, true},
      {"partial after complete", InventoryStatus::kComplete, std::nullopt,
       InventoryStatus::kPartial, "x", true},
      {"complete after partial", InventoryStatus::kPartial, std::nullopt,
       InventoryStatus::kComplete, std::nullopt, false},
      {"partial x after partial x", InventoryStatus::kPartial, "x", InventoryStatus::kPartial, "x",
       true},
      {"partial y after partial x", InventoryStatus::kPartial, "x", InventoryStatus::kPartial, "y",
       false},
      {"partial after partial, no details", InventoryStatus::kPartial, std::nullopt,
       InventoryStatus::kPartial, std::nullopt, true},
      {"partial x after partial without detail", InventoryStatus::kPartial, std::nullopt,
       InventoryStatus::kPartial, "x", false},
  };
  for (const Case& c : cases) {
    HostRuleEngine engine = risk_host_engine_new();
    // The stored list is empty, so if a comparison happens the agent counts as new and gives
    // exactly one finding; zero findings means that no baseline was used.
    risk_evaluate_host_inventory(engine, inventory(Items{}, c.stored_status, c.stored_detail), kT,
                                 false);
    risk_evaluate_host_inventory(
        engine, inventory(Items{risky_agent("new")}, c.new_status, c.new_detail), kT + 1, false);
    ASSERT_EQ(engine.state().findings.size(), c.compared ? 1u : 0u) << c.name;
    if (!c.compared) continue;
    const auto& evidence = engine.state().findings[0].finding.evidence;
    const bool partial = c.new_status == InventoryStatus::kPartial;
    EXPECT_EQ(evidence.back().key == "host.inventory_coverage", partial) << c.name;
    if (partial) {
      EXPECT_EQ(evidence.back().value, "partial");
      EXPECT_EQ(evidence.back().source, "host_inventory");
    }
  }
}

// A finding outlives the inventory that no longer shows it, and a partial inventory can still
// refresh the ones it does show.
TEST(HostRuleEngine, PartialInventoryNeverPrunes) {
  HostRuleEngine engine = risk_host_engine_new();
  risk_evaluate_host_inventory(engine, inventory(Processes{masquerade(1), masquerade(2)}), kT,
                               false);
  ASSERT_EQ(engine.state().findings.size(), 2u);
  // A later inventory that does not show a process again removes nothing.
  risk_evaluate_host_inventory(
      engine, inventory(Processes{masquerade(2)}, InventoryStatus::kPartial, "slow"), kT + 1'000,
      false);
  ASSERT_EQ(engine.state().findings.size(), 2u);
  EXPECT_EQ(engine.state().findings[0].last_observed_unix_ms, kT);
  EXPECT_EQ(engine.state().findings[1].last_observed_unix_ms, kT + 1'000);
  EXPECT_EQ(engine.state().findings[1].finding.evidence.back().key, "host.inventory_coverage");
}

// The same path gives the same finding id, so the second match updates the record in place: the
// first observation stays at kT, and the other times and the evidence come from the newer
// inventory.
TEST(HostRuleEngine, RepeatedMatchRefreshesTheRecord) {
  HostRuleEngine engine = risk_host_engine_new();
  risk_evaluate_host_inventory(engine, inventory(Processes{masquerade(1)}), kT, false);
  core::ProcessRecord changed = masquerade(1);
  changed.executable->signature->status = core::SigningStatus::kInvalid;
  risk_evaluate_host_inventory(engine, inventory(Processes{changed}), kT + 500, false);
  ASSERT_EQ(engine.state().findings.size(), 1u);
  const auto& record = engine.state().findings[0];
  EXPECT_EQ(record.first_observed_unix_ms, kT);
  EXPECT_EQ(record.last_observed_unix_ms, kT + 500);
  EXPECT_EQ(record.finding.detected_at_unix_ms, kT + 500);
  EXPECT_EQ(evidence_item(record.finding.evidence, "process.signature")->value, "invalid");
}

// Three steps: enabled, switched off, still off. In the last one nothing has changed since the
// previous check, yet the record keeps its high severity and the evidence of the change, while the
// detection and last observed times move on.
TEST(HostRuleEngine, PostureKeepsTheHigherSeverity) {
  HostRuleEngine engine = risk_host_engine_new();
  risk_evaluate_host_inventory(engine, posture(S::kEnabled), kT, false);
  EXPECT_TRUE(engine.state().findings.empty());
  risk_evaluate_host_inventory(engine, posture(S::kDisabled), kT + 1'000, false);
  ASSERT_EQ(engine.state().findings.size(), 1u);
  EXPECT_EQ(engine.state().findings[0].finding.severity, core::Severity::kHigh);
  risk_evaluate_host_inventory(engine, posture(S::kDisabled), kT + 2'000, false);
  ASSERT_EQ(engine.state().findings.size(), 1u);
  const auto& record = engine.state().findings[0];
  EXPECT_EQ(record.finding.severity, core::Severity::kHigh);
  EXPECT_EQ(evidence_item(record.finding.evidence, "security_control.change")->value,
            "disabled_since_previous_check");
  EXPECT_EQ(record.finding.detected_at_unix_ms, kT + 2'000);
  EXPECT_EQ(record.first_observed_unix_ms, kT + 1'000);
  EXPECT_EQ(record.last_observed_unix_ms, kT + 2'000);
}

// A section that could not be read is noted with its reason, but its stored baseline and its
// findings stay as they were.
TEST(HostRuleEngine, UnavailableSectionKeepsItsBaselineAndFindings) {
  HostRuleEngine engine = risk_host_engine_new();
  risk_evaluate_host_inventory(engine, inventory(Items{risky_agent("old")}), kT, false);
  risk_evaluate_host_inventory(engine, inventory(Items{risky_agent("old"), risky_agent("a")}),
                               kT + 1, false);
  ASSERT_EQ(engine.state().findings.size(), 1u);
  // The item passed along with the denied status must be dropped. If it became the baseline, "old"
  // would be new in the last inventory and raise a finding.
  risk_evaluate_host_inventory(engine,
                               inventory(Items{risky_agent("ignored")},
                                         InventoryStatus::kPermissionDenied, "Full Disk Access"),
                               kT + 2, false);
  EXPECT_FALSE(host_state_has_inventory(engine.state(), InventorySection::kLaunchItems));
  EXPECT_EQ(engine.state().unavailable.at(InventorySection::kLaunchItems),
            (core::UnavailableSection{InventoryStatus::kPermissionDenied, "Full Disk Access"}));
  EXPECT_EQ(engine.state().findings.size(), 1u);
  core::CollectorCapabilities caps;
  caps.launch_item_inventory = true;
  caps.network_metadata = true;
  host_state_inventory_capabilities(engine, caps);
  EXPECT_FALSE(caps.launch_item_inventory);
  EXPECT_TRUE(caps.network_metadata) << "other flags are left alone";
  const RuleEvaluation evaluation = host_state_current_findings(engine);
  EXPECT_EQ(evaluation.skipped_rules[0].rule_id, "PERSIST-LAUNCHD-001");
  EXPECT_EQ(evaluation.skipped_rules[0].missing_capabilities,
            std::vector<CapabilityId>{core::Capability::kLaunchItemInventory});

  // The stored inventory (with "old" and "a") is still the baseline.
  risk_evaluate_host_inventory(
      engine, inventory(Items{risky_agent("old"), risky_agent("a"), risky_agent("b")}), kT + 3,
      false);
  EXPECT_TRUE(host_state_has_inventory(engine.state(), InventorySection::kLaunchItems));
  EXPECT_EQ(ids(engine),
            (std::vector<std::string>{"PERSIST-LAUNCHD-001|a", "PERSIST-LAUNCHD-001|b"}));
  // The same struct is used again with its flag still false, so this checks that the call also
  // sets flags and does not merely clear them.
  host_state_inventory_capabilities(engine, caps);
  EXPECT_TRUE(caps.launch_item_inventory);
}

// Disabling acts on held findings at once, whereas enabling waits for the next inventory.
TEST(HostRuleEngine, DisablingRules) {
  HostRuleEngine engine = risk_host_engine_new();
  // One unsigned process that satisfies two rules, APP-MASQ-001 by its name and APP-ENT-001 by its
  // entitlement, so that disabling one leaves the other to compare with.
  core::ProcessRecord both = masquerade(1);
  both.executable->signature->entitlement_keys = {
      "com.apple.security.cs.disable-library-validation"};
  risk_evaluate_host_inventory(engine, inventory(Processes{both}), kT, false);
  ASSERT_EQ(engine.state().findings.size(), 2u);
  host_engine_set_disabled_rules(engine, {"APP-ENT-001", "SYS-EXT-001"});
  EXPECT_EQ(ids(engine), std::vector<std::string>{"APP-MASQ-001|/Users/alice/Downloads/Finder1"});
  risk_evaluate_host_inventory(engine, inventory(Processes{both}), kT + 1, false);
  EXPECT_EQ(engine.state().findings.size(), 1u) << "a disabled rule does not run";
  const std::vector<std::string> skipped = skipped_ids(host_state_current_findings(engine));
  EXPECT_EQ(std::count(skipped.begin(), skipped.end(), "SYS-EXT-001"), 0)
      << "a disabled rule is never listed as skipped, even without its inventory";
  // SYS-PROFILE-001 has no inventory either but is enabled, which proves that the zero above comes
  // from disabling.
  EXPECT_EQ(std::count(skipped.begin(), skipped.end(), "SYS-PROFILE-001"), 1);

  // The call replaces the whole set, so an empty one enables every rule.
  host_engine_set_disabled_rules(engine, {});
  EXPECT_EQ(engine.state().findings.size(), 1u) << "enabling brings nothing back";
  risk_evaluate_host_inventory(engine, inventory(Processes{both}), kT + 2, false);
  EXPECT_EQ(engine.state().findings.size(), 2u);
}

// The cutoff is exclusive: findings from before it go, one from exactly that time stays. With
// times kT and kT + 1, a cutoff of kT removes nothing and returns false, and kT + 1 removes the
// first alone and returns true.
TEST(HostRuleEngine, PruneAtTheCutoff) {
  HostRuleEngine engine = risk_host_engine_new();
  risk_evaluate_host_inventory(engine, inventory(Processes{masquerade(1)}), kT, false);
  risk_evaluate_host_inventory(engine, inventory(Processes{masquerade(2)}), kT + 1, false);
  EXPECT_FALSE(host_state_prune_before(engine, kT));
  EXPECT_EQ(engine.state().findings.size(), 2u);
  EXPECT_TRUE(host_state_prune_before(engine, kT + 1));
  EXPECT_EQ(ids(engine), std::vector<std::string>{"APP-MASQ-001|/Users/alice/Downloads/Finder2"});
}

// Process and socket lists are left out of the stored form, while launch items, network
// configuration, posture, the findings and the learned DNS servers are kept.
TEST(HostRuleEngine, StorageFormAndRestart) {
  HostRuleEngine engine = risk_host_engine_new();
  core::NetworkConfiguration config;
  config.primary_interface = "en0";
  config.router = ip("192.168.1.1");
  config.dns_servers = {ip("1.1.1.1")};
  risk_evaluate_host_inventory(engine, inventory(Items{risky_agent("a")}), kT, false);
  risk_evaluate_host_inventory(engine, inventory(Processes{masquerade(1)}), kT, false);
  risk_evaluate_host_inventory(engine, inventory(std::vector<core::ListeningSocket>{}), kT, false);
  risk_evaluate_host_inventory(engine, inventory(config), kT, false);
  risk_evaluate_host_inventory(engine, posture(S::kDisabled), kT, false);

  const core::HostState stored = host_state_for_storage(engine);
  EXPECT_EQ(engine.state().inventories.size(), 5u) << "the engine's own state is unchanged";
  std::vector<InventorySection> sections;
  for (const auto& [section, unused] : stored.inventories) sections.push_back(section);
  EXPECT_EQ(sections, (std::vector<InventorySection>{InventorySection::kLaunchItems,
                                                     InventorySection::kNetworkConfiguration,
                                                     InventorySection::kSecurityPosture}));
  EXPECT_EQ(stored.findings, engine.state().findings);
  EXPECT_EQ(stored.known_dns_servers.at("en0|192.168.1.1"), std::set<IpAddress>{ip("1.1.1.1")});

  // Through the stored text and back: process rules are skipped until the next process
  // inventory, launch-item rules keep their baseline.
  std::string text;
  stored.serialize(text);
  auto read = core::HostState::from_json(text);
  ASSERT_TRUE(read.ok());
  HostRuleEngine restarted = risk_host_engine_with_state(std::move(*read));
  EXPECT_EQ(host_state_findings(restarted), host_state_findings(engine));
  const std::vector<std::string> skipped = skipped_ids(host_state_current_findings(restarted));
  EXPECT_NE(std::find(skipped.begin(), skipped.end(), "APP-MASQ-001"), skipped.end());
  EXPECT_NE(std::find(skipped.begin(), skipped.end(), "NET-LISTEN-001"), skipped.end());
  EXPECT_EQ(std::find(skipped.begin(), skipped.end(), "PERSIST-LAUNCHD-001"), skipped.end());
  // Item "a" came back from storage as the baseline. Were it lost, this would be a first inventory
  // and "b" would not be raised.
  risk_evaluate_host_inventory(restarted, inventory(Items{risky_agent("a"), risky_agent("b")}),
                               kT + 1, false);
  EXPECT_EQ(restarted.state().findings.back().finding.id, "PERSIST-LAUNCHD-001|b");

  host_state_clear(restarted);
  EXPECT_EQ(restarted.state(), core::HostState{});
  EXPECT_EQ(risk_host_rule_ids(restarted).size(), 16u);
}

TEST(HostRuleEngine, DnsServersAreLearnedAfterTheRulesRan) {
  HostRuleEngine engine = risk_host_engine_new();
  const auto config = [](std::vector<std::string> servers, std::string router) {
    core::NetworkConfiguration c;
    c.primary_interface = "en0";
    c.router = ip(router);
    for (const auto& s : servers) c.dns_servers.push_back(ip(s));
    return inventory(c);
  };
  risk_evaluate_host_inventory(engine, config({"1.1.1.1"}, "192.168.1.1"), kT, false);
  EXPECT_TRUE(engine.state().findings.empty()) << "no baseline";
  risk_evaluate_host_inventory(engine, config({"1.1.1.1", "8.8.8.8"}, "192.168.1.1"), kT + 1,
                               false);
  EXPECT_EQ(ids(engine), std::vector<std::string>{"NET-DNSCFG-001|dns:en0:8.8.8.8"});
  risk_evaluate_host_inventory(engine, config({"1.1.1.1", "8.8.8.8"}, "192.168.1.1"), kT + 2,
                               false);
  EXPECT_EQ(engine.state().findings[0].last_observed_unix_ms, kT + 1)
      << "known now: not raised again";
  risk_evaluate_host_inventory(engine, config({"9.9.9.9"}, "10.0.0.1"), kT + 3, false);
  EXPECT_EQ(engine.state().findings.size(), 1u) << "first inventory on another router";
  EXPECT_EQ(engine.state().known_dns_servers.size(), 2u);
}

// The bar stays when there is no router. The address is written in its canonical form, so
// fe80::0001 and fe80::1 name the same network.
TEST(HostRuleEngine, NetworkKey) {
  EXPECT_EQ(host_network_key("en0", std::nullopt), "en0|");
  EXPECT_EQ(host_network_key("en0", ip("192.168.1.1")), "en0|192.168.1.1");
  EXPECT_EQ(host_network_key("en0", ip("fe80::0001")), "en0|fe80::1");
}

// A catalogue that fails to load on the first call and loads afterwards.
class OneLabel : public LaunchLabelCatalog {
 public:
  // Matches by prefix including the last dot: com.vendor.updater is claimed by VENDOR0001,
  // com.vendorx.updater by nobody.
  std::vector<std::string> teams_claiming_label(std::string_view label) const override {
    if (label.starts_with("com.vendor.")) return {"VENDOR0001"};
    return {};
  }
};

// The engine asks the source again instead of keeping its first answer, so a catalogue that
// becomes available later takes effect without a new engine.
TEST(HostRuleEngine, AppLabelFollowsTheCatalogue) {
  OneLabel catalog;
  bool loaded = false;
  // The function holds references to loaded and catalog, which are declared before the engine so
  // that they outlive it.
  HostRuleEngine engine = risk_host_engine_new(
      [&]() -> const LaunchLabelCatalog* { return loaded ? &catalog : nullptr; });
  core::LaunchItem item;
  item.identifier = "x";
  item.label = "com.vendor.updater";
  item.program = program("/Library/x", testing::team_sig("IMPOSTOR01"));
  risk_evaluate_host_inventory(engine, inventory(Items{item}), kT, false);
  EXPECT_TRUE(engine.state().findings.empty());
  EXPECT_EQ(skipped_ids(host_state_current_findings(engine)).back(), "APP-LABEL-001");
  loaded = true;
  EXPECT_NE(skipped_ids(host_state_current_findings(engine)).back(), "APP-LABEL-001");
  // The item was in the previous inventory already, so this finding comes from the item as it is
  // and needs no comparison.
  risk_evaluate_host_inventory(engine, inventory(Items{item}), kT + 1, false);
  EXPECT_EQ(ids(engine), std::vector<std::string>{"APP-LABEL-001|x"});
}

TEST(HostRuleEngine, MismatchedStoredSectionIsNoBaseline) {
  // A stored record whose inventory is filed under another section compares with nothing.
  core::HostState state;
  state.inventories[InventorySection::kLaunchItems] =
      core::StoredInventory{kT, posture(S::kEnabled)};
  HostRuleEngine engine = risk_host_engine_with_state(std::move(state));
  // Treated as an empty launch item list, the stored record would make this agent new and raise a
  // finding; no finding shows that it counts as no baseline at all.
  risk_evaluate_host_inventory(engine, inventory(Items{risky_agent("a")}), kT + 1, false);
  EXPECT_TRUE(engine.state().findings.empty());
}

}  // namespace
}  // namespace velk::risk
