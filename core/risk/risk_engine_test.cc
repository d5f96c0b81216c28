/*
 * Checks the rule engine against literal expected values, from the rule table through address
 * judging, finding construction and sorting to whole evaluation passes. Most cases build flow
 * records with FlowBuilder, hand them over as pointers and compare the findings or skipped rules
 * that come back. The flow vectors own the records, so each must be complete before pointers into
 * it are taken and must stay alive while they are read. Two sources of capabilities are kept apart
 * throughout: the flags on the flows, which decide for the nine flow rules, and the engine's
 * record, which decides for FILE-NET-001.
 */
#include "core/risk/risk_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "core/risk/evidence.h"
#include "core/risk/flow_rule_test_util.h"
#include "core/risk/rule_metadata.h"

namespace velk::risk {
namespace {

using testing::FlowBuilder;
using testing::ip;
using C = core::Capability;

// Keeps the order and any duplicates of the skipped list, so a comparison of the ids also checks
// the order in which rules were reported.
std::vector<std::string> ids_of(const std::vector<SkippedRule>& skipped) {
  std::vector<std::string> ids;
  for (const SkippedRule& s : skipped) ids.push_back(s.rule_id);
  return ids;
}

// The pointer refers into the vector passed in, so the evaluation result has to be held in a
// variable while the entry is read. Null means the rule was not skipped, which says nothing about
// whether it produced a finding.
const SkippedRule* skipped_entry(const std::vector<SkippedRule>& skipped, std::string_view id) {
  for (const SkippedRule& s : skipped) {
    if (s.rule_id == id) return &s;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Rule metadata

TEST(RuleMetadata, TwentySixRulesFlowRulesFirstFileNetTenth) {
  // The order matters as much as the ids. The first ten entries are compared below with the
  // engine's own list, so a new flow rule has to go before PERSIST-LAUNCHD-001 and the counts have
  // to change with it.
  const std::vector<std::string_view> expected = {
      "APP-SIGN-001",      "APP-PATH-001",    "NET-PORT-001",        "NET-UPLOAD-001",
      "NET-BEACON-001",    "NET-INBOUND-001", "NET-COUNTRY-001",     "NET-ASN-001",
      "NET-SERVICE-001",   "FILE-NET-001",    "PERSIST-LAUNCHD-001", "PERSIST-LOGIN-001",
      "PERSIST-SCHED-001", "APP-MASQ-001",    "APP-SIGN-002",        "APP-QUAR-001",
      "APP-ENT-001",       "PROC-TREE-001",   "PROC-SETUID-001",     "NET-LISTEN-001",
      "NET-PROCBYTES-001", "NET-DNSCFG-001",  "SYS-POSTURE-001",     "SYS-EXT-001",
      "SYS-PROFILE-001",   "APP-LABEL-001"};
  std::vector<std::string_view> ids;
  for (const RuleMetadata& rule : all_rules()) ids.push_back(rule.id);
  EXPECT_EQ(ids, expected);
  EXPECT_EQ(flow_rules_metadata().size(), 10u);
  EXPECT_EQ(host_rules_metadata().front().id, "PERSIST-LAUNCHD-001");

  // The engine's own list agrees with the table.
  const std::vector<std::string_view> engine_ids = risk_flow_rule_ids(risk_flow_engine_new());
  EXPECT_EQ(engine_ids, std::vector<std::string_view>(expected.begin(), expected.begin() + 10));
}

TEST(RuleMetadata, HostRulesNeedTheirSectionCapability) {
  struct Case {
    std::string_view id;
    C capability;
    bool catalogue, keeps_higher, baseline;
  };
  // The rows cover seven of the nine inventory sections. APP-LABEL-001 shares its section with
  // PERSIST-LAUNCHD-001 but differs in the flags: it needs the catalogue and no baseline.
  const Case cases[] = {
      {"PERSIST-LAUNCHD-001", C::kLaunchItemInventory, false, false, true},
      {"APP-SIGN-002", C::kApplicationInventory, false, false, true},
      {"APP-MASQ-001", C::kProcessInventory, false, false, false},
      {"NET-LISTEN-001", C::kListeningSocketInventory, false, false, false},
      {"NET-PROCBYTES-001", C::kProcessTrafficCounters, false, false, true},
      {"SYS-POSTURE-001", C::kSecurityPosture, false, true, true},
      {"SYS-PROFILE-001", C::kDeviceManagement, false, false, true},
      {"APP-LABEL-001", C::kLaunchItemInventory, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const RuleMetadata* rule = find_rule(c.id);
    // Stops the test before the pointer is dereferenced if an id is no longer in the table.
    ASSERT_NE(rule, nullptr);
    EXPECT_EQ(rule->family, RuleFamily::kHost);
    ASSERT_EQ(rule->required_capabilities.size(), 1u);
    EXPECT_EQ(rule->required_capabilities[0], c.capability);
    // The capability is reached in two ways, from a list in the rule table and by arithmetic on
    // the section number. Checking both against the same value shows when a reordered enumeration
    // has put them out of step.
    EXPECT_EQ(section_capability(*rule->section), c.capability);
    EXPECT_EQ(rule->needs_catalogue, c.catalogue);
    EXPECT_EQ(rule->keeps_higher_severity, c.keeps_higher);
    EXPECT_EQ(rule->needs_baseline, c.baseline);
  }
}

TEST(RuleMetadata, LookupIsByteExact) {
  // Only the exact bytes match: a change of case, a trailing space and an empty id are each
  // refused, so callers must not expect trimming or case folding.
  EXPECT_TRUE(is_known_rule_id("FILE-NET-001"));
  EXPECT_FALSE(is_known_rule_id("file-net-001"));
  EXPECT_FALSE(is_known_rule_id("FILE-NET-001 "));
  EXPECT_FALSE(is_known_rule_id(""));
  EXPECT_EQ(finding_title_key("NET-PORT-001"), "finding.NET-PORT-001.title");
  EXPECT_EQ(finding_summary_key("NET-PORT-001"), "finding.NET-PORT-001.summary");
  EXPECT_EQ(finding_remediation_key("NET-PORT-001"), "finding.NET-PORT-001.remediation");
}

// ---------------------------------------------------------------------------------------------
// Public addresses

TEST(RiskIsPublicAddress, Table) {
  struct Case {
    std::string_view address;
    bool is_public;
  };
  const Case cases[] = {
      {"8.8.8.8", true},
      {"0.1.2.3", false},
      {"223.255.255.255", true},
      {"224.0.0.1", false},
      {"255.255.255.255", false},
      {"10.1.2.3", false},
      {"127.0.0.1", false},
      {"100.63.255.255", true},
      {"100.64.0.1", false},
      {"100.127.255.255", false},
      {"100.128.0.1", true},
      {"169.254.1.1", false},
      {"172.15.255.255", true},
      {"172.16.0.1", false},
      {"172.31.255.255", false},
      {"172.32.0.1", true},
      {"192.168.0.1", false},
      {"192.0.0.1", false},
      {"192.0.1.1", true},
      {"192.0.2.1", false},
      {"192.0.3.1", true},
      {"198.17.255.255", true},
      {"198.18.0.1", false},
      {"198.19.255.255", false},
      {"198.20.0.1", true},
      {"198.51.100.7", false},
      {"203.0.113.9", false},
      {"::ffff:8.8.8.8", true},
      {"::ffff:10.0.0.1", false},
      {"2606:4700::1", true},
      {"2001:db8::1", false},
      {"2001:db9::1", true},
      {"3fff::1", false},
      {"3fff:1000::1", true},
      {"fd00::1", false},
      {"fe80::1", false},
      {"::1", false},
      {"::", false},
      {"ff02::fb", false},
      {"4000::1", false},
      {"1fff:ffff::1", false},
      {"::808:808", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(risk_is_public_address(ip(c.address)), c.is_public);
  }
}

// ---------------------------------------------------------------------------------------------
// Building and ordering findings

TEST(RiskBuildFinding, KeepsFiftyNewestFlowIdsAndTheFullCount) {
  std::vector<core::NetworkFlow> flows;
  // The times rise with n, so the input runs oldest first, the reverse of what a pass supplies.
  // The builder of the finding therefore has to choose the newest flows by time and cannot just
  // take the first fifty.
  for (uint32_t n = 0; n < 120; ++n) flows.push_back(FlowBuilder(n).last_seen(10'000 + n));
  FlowRefs refs;
  // A separate loop, because push_back can reallocate the vector and would leave earlier pointers
  // dangling.
  for (const auto& f : flows) refs.push_back(&f);

  const core::SecurityFinding finding =
      risk_build_finding("NET-UPLOAD-001", core::Severity::kHigh, "bundle:x", refs, {}, 0.8f);
  EXPECT_EQ(finding.id, "NET-UPLOAD-001|bundle:x");
  EXPECT_EQ(finding.application_id, "bundle:x");
  EXPECT_EQ(finding.title_key, "finding.NET-UPLOAD-001.title");
  EXPECT_EQ(finding.remediation_key, "finding.NET-UPLOAD-001.remediation");
  EXPECT_EQ(finding.related_flow_count, 120u);
  ASSERT_EQ(finding.related_flow_ids.size(), 50u);
  // With n from 0 to 119 the newest flow is 119, so position 0 holds flow 119 and position 49
  // holds flow 70. Flows 0 to 69 are left out of the ids but still count in the total of 120.
  for (uint32_t i = 0; i < 50; ++i)
    EXPECT_EQ(finding.related_flow_ids[i], testing::flow_id(119 - i));
  EXPECT_EQ(finding.detected_at_unix_ms, 10'119);
  EXPECT_FALSE(finding.blockable_executable_path.has_value());
  EXPECT_FALSE(finding.trust_subject.has_value());
}

TEST(RiskBuildFinding, EqualTimesOrderByIdDescendingAndNoFlowsMeansTimeZero) {
  // All three flows share the time 5 and arrive as 1, 3, 2, which is neither ascending nor
  // descending, so the expected 3, 2, 1 can come only from the tie-break on the id.
  std::vector<core::NetworkFlow> flows = {FlowBuilder(1).last_seen(5), FlowBuilder(3).last_seen(5),
                                          FlowBuilder(2).last_seen(5)};
  FlowRefs refs = {&flows[0], &flows[1], &flows[2]};
  const core::SecurityFinding finding =
      risk_build_finding("APP-SIGN-001", core::Severity::kHigh, "k", refs, {}, 0.95f);
  EXPECT_EQ(finding.related_flow_ids,
            (std::vector<Uuid>{testing::flow_id(3), testing::flow_id(2), testing::flow_id(1)}));

  // No flows is valid input: the finding is still built, with time 0 and a count of 0.
  const core::SecurityFinding empty =
      risk_build_finding("APP-SIGN-001", core::Severity::kLow, "k", {}, {}, 0.5f);
  EXPECT_EQ(empty.detected_at_unix_ms, 0);
  EXPECT_EQ(empty.related_flow_count, 0u);
}

TEST(RiskBuildFinding, ConfidenceIsAlwaysFiniteWithinZeroAndOne) {
  struct Case {
    float in, out;
  };
  // NaN needs its own row because it compares false with both bounds, so an ordinary clamp would
  // let it through. It becomes 0, while the infinities go to the nearer bound. Values already in
  // range come back unchanged, which is why exact float equality works here.
  const Case cases[] = {{0.8f, 0.8f},
                        {std::nanf(""), 0.0f},
                        {1.5f, 1.0f},
                        {-0.25f, 0.0f},
                        {std::numeric_limits<float>::infinity(), 1.0f},
                        {-std::numeric_limits<float>::infinity(), 0.0f}};
  for (const Case& c : cases) {
    const core::SecurityFinding f =
        risk_build_finding("R", core::Severity::kLow, "k", {}, {}, c.in);
    EXPECT_EQ(f.confidence, c.out) << c.in;
  }
}

// Sets the two fields that the sort reads, plus an id by which the test recognises the finding
// afterwards. The other fields keep their defaults.
core::SecurityFinding finding_at(std::string id, core::Severity severity, int64_t detected_at) {
  core::SecurityFinding f;
  f.id = std::move(id);
  f.severity = severity;
  f.detected_at_unix_ms = detected_at;
  return f;
}

TEST(RiskSortFindings, SeverityThenNewestStable) {
  // Severity outweighs time, so the critical d leads although its time is 1. Among the high ones c
  // is newest at 7'000. The pairs a and e, and b and f, tie on both keys and must keep their input
  // order, which an unstable sort would not guarantee.
  std::vector<core::SecurityFinding> findings = {
      finding_at("a", core::Severity::kHigh, 5'000), finding_at("b", core::Severity::kLow, 9'000),
      finding_at("c", core::Severity::kHigh, 7'000), finding_at("d", core::Severity::kCritical, 1),
      finding_at("e", core::Severity::kHigh, 5'000), finding_at("f", core::Severity::kLow, 9'000),
  };
  risk_sort_findings(findings);
  std::vector<std::string> order;
  for (const auto& f : findings) order.push_back(f.id);
  EXPECT_EQ(order, (std::vector<std::string>{"d", "c", "a", "e", "b", "f"}));
}

TEST(RiskAppendRuleOutput, AppendsBothListsAndResorts) {
  RuleEvaluation target;
  target.findings.push_back(finding_at("flow", core::Severity::kMedium, 10));
  target.skipped_rules.push_back({"NET-ASN-001", {C::kDestinationEnrichment}});
  RuleEvaluation host;
  host.findings.push_back(finding_at("host", core::Severity::kHigh, 1));
  host.skipped_rules.push_back({"SYS-EXT-001", {C::kSystemExtensionInventory}});
  // The batch is taken by value, so it is moved in and not read again. The high host finding from
  // time 1 then passes the medium flow finding from time 10, which plain appending would have left
  // in front. The skipped rules are not sorted: those of the target stay first.
  risk_append_rule_output(target, std::move(host));
  ASSERT_EQ(target.findings.size(), 2u);
  EXPECT_EQ(target.findings[0].id, "host");
  EXPECT_EQ(ids_of(target.skipped_rules), (std::vector<std::string>{"NET-ASN-001", "SYS-EXT-001"}));
}

// ---------------------------------------------------------------------------------------------
// Capabilities and skipping

TEST(RiskEvaluateFlows, NoFlowsSkipsEveryFlowRuleWithAllItsNeeds) {
  const FlowRuleEngine engine = risk_flow_engine_new();
  // The engine's record has every capability, yet the nine rules are still skipped, because they
  // look for capabilities on flows and there are none.
  const RuleEvaluation result = risk_evaluate_flows(engine, {}, {}, testing::all_capabilities());
  EXPECT_TRUE(result.findings.empty());
  ASSERT_EQ(result.skipped_rules.size(), 9u);  // FILE-NET-001 has its capabilities in the record
  for (size_t i = 0; i < 9; ++i) {
    const RuleMetadata& meta = flow_rules_metadata()[i];
    EXPECT_EQ(result.skipped_rules[i].rule_id, meta.id);
    // NET-SERVICE-001 has no catalogue here either, but its entry still lists its capabilities.
    // The empty list is kept for a rule that lacks nothing except the catalogue.
    EXPECT_EQ(result.skipped_rules[i].missing_capabilities,
              std::vector<CapabilityId>(meta.required_capabilities.begin(),
                                        meta.required_capabilities.end()));
  }
}

TEST(RiskEvaluateFlows, FileNetIsJudgedOnTheEngineRecord) {
  struct Case {
    const char* name;
    std::vector<C> cleared;
    std::vector<C> missing;  // empty: runs
  };
  // The last case clears the two flags in the opposite order to the one expected back, so it shows
  // that the answer follows the rule's list and not the order of clearing.
  const std::vector<Case> cases = {
      {"all present", {}, {}},
      {"no file events", {C::kFileEvents}, {C::kFileEvents}},
      {"two missing, in rule order",
       {C::kExactByteCounters, C::kFileEvents},
       {C::kFileEvents, C::kExactByteCounters}},
  };
  const FlowRuleEngine engine = risk_flow_engine_new();
  // The flows carry every flag; only the record decides for FILE-NET-001.
  const std::vector<core::NetworkFlow> flows = {FlowBuilder(1)};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    core::CollectorCapabilities record = testing::all_capabilities();
    // Each case starts from a full record and clears flags in it, so a missing capability can come
    // only from the case itself.
    for (C cap : c.cleared) record[cap] = false;
    const RuleEvaluation result = risk_evaluate_flows(engine, risk_flow_refs(flows), {}, record);
    const SkippedRule* entry = skipped_entry(result.skipped_rules, "FILE-NET-001");
    if (c.missing.empty()) {
      EXPECT_EQ(entry, nullptr);
    } else {
      ASSERT_NE(entry, nullptr);
      EXPECT_EQ(entry->missing_capabilities, c.missing);
    }
  }
}

TEST(RiskEvaluateFlows, ACapabilityOfOneFlowLetsTheRuleRunOnThatFlowOnly) {
  const FlowRuleEngine engine = risk_flow_engine_new();
  // The big upload lacks exact byte counters; the flow that has them sent little.
  const std::vector<core::NetworkFlow> flows = {
      FlowBuilder(1).sent(50'000'000).without({C::kExactByteCounters}),
      FlowBuilder(2).sent(10),
  };
  const RuleEvaluation result =
      risk_evaluate_flows(engine, risk_flow_refs(flows), {}, testing::all_capabilities());
  // Not being skipped and giving no finding are checked separately: the rule ran, but only on the
  // flow that sent 10 bytes.
  EXPECT_EQ(skipped_entry(result.skipped_rules, "NET-UPLOAD-001"), nullptr);
  for (const auto& f : result.findings) EXPECT_NE(f.rule_id, "NET-UPLOAD-001");
}

// The flags that flows carry between them, and the rule's lacks judged on that union:
// the same answer as asking flow by flow.
TEST(RiskCapabilitiesInFlows, UnionOfTheFlowsFlags) {
  struct Case {
    const char* name;
    std::vector<std::vector<C>> cleared_per_flow;
    std::vector<C> absent;  // cleared in every flow
  };
  // The third case matters most: neither flow has every flag, but each has what the other lacks,
  // so the union is complete. In the last case only the flag cleared in both flows stays absent,
  // and kInboundFlows survives through the first flow.
  const std::vector<Case> cases = {
      {"no flows", {}, {}},
      {"one flow with all", {{}}, {}},
      {"each flag cleared somewhere but present elsewhere",
       {{C::kFileEvents, C::kDestinationEnrichment}, {C::kNetworkMetadata}},
       {}},
      {"a flag no flow has",
       {{C::kDestinationEnrichment}, {C::kDestinationEnrichment, C::kInboundFlows}},
       {C::kDestinationEnrichment}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<core::NetworkFlow> flows;
    for (size_t i = 0; i < c.cleared_per_flow.size(); ++i) {
      core::NetworkFlow flow = FlowBuilder(static_cast<uint32_t>(i + 1));
      for (C cap : c.cleared_per_flow[i]) flow.capabilities[cap] = false;
      flows.push_back(flow);
    }
    const FlowRefs refs = risk_flow_refs(flows);
    const core::CollectorCapabilities carried = risk_capabilities_in_flows(refs);
    for (size_t i = 0; i < core::kCapabilityCount; ++i) {
      const auto cap = static_cast<C>(i);
      // With no flows the union is empty, so every flag is expected to be false although the case
      // lists none as absent.
      const bool expected =
          !flows.empty() && std::find(c.absent.begin(), c.absent.end(), cap) == c.absent.end();
      EXPECT_EQ(carried[cap], expected) << "capability " << i;
    }
    for (const RuleMetadata& meta : flow_rules_metadata()) {
      // Compares whole lists, so the two ways of finding a rule's lacks must agree on the order as
      // well as on the content.
      EXPECT_EQ(risk_missing_capabilities(meta.required_capabilities, carried),
                risk_missing_capabilities_in_flows(meta.required_capabilities, refs))
          << meta.id;
    }
  }

  // The walk checks for a finished set only every so many flows: a flag that only the last
  // of many flows carries is still found, wherever that flow falls among the checks.
  for (size_t count : {63u, 64u, 65u, 200u}) {
    SCOPED_TRACE(count);
    // The flows are copies of one record and share its id, which is harmless because only their
    // flags are read here.
    std::vector<core::NetworkFlow> flows(count, FlowBuilder(1));
    for (core::NetworkFlow& flow : flows) flow.capabilities[C::kInboundFlows] = false;
    // Checked before the last flow is changed, to show that the walk does not report a full set
    // while one flag is missing from every flow.
    EXPECT_FALSE(risk_capabilities_in_flows(risk_flow_refs(flows)).all_set());
    flows.back().capabilities[C::kInboundFlows] = true;
    EXPECT_TRUE(risk_capabilities_in_flows(risk_flow_refs(flows)).all_set());
  }
}

TEST(RiskEvaluateFlows, ServiceRuleFollowsCatalogueAvailability) {
  const std::vector<core::NetworkFlow> flows = {FlowBuilder(1)};
  {
    const RuleEvaluation result =
        risk_evaluate_flows(risk_flow_engine_new(), risk_flow_refs(flows), {}, {});
    const SkippedRule* entry = skipped_entry(result.skipped_rules, "NET-SERVICE-001");
    ASSERT_NE(entry, nullptr);
    // The flow carries all flags, so an empty list leaves the absent catalogue as the only reason
    // for the skip. The empty engine record does not matter to this rule.
    EXPECT_TRUE(entry->missing_capabilities.empty());
  }
  testing::FakeCatalog catalog;
  const RuleEvaluation result =
      risk_evaluate_flows(risk_flow_engine_new(catalog.source()), risk_flow_refs(flows), {}, {});
  EXPECT_EQ(skipped_entry(result.skipped_rules, "NET-SERVICE-001"), nullptr);
}

TEST(RiskSkippedFlowRules, AgainstARecord) {
  const FlowRuleEngine engine = risk_flow_engine_new();
  const std::vector<SkippedRule> none =
      risk_skipped_flow_rules(engine, core::CollectorCapabilities{});
  ASSERT_EQ(none.size(), 10u);
  EXPECT_EQ(none[9].rule_id, "FILE-NET-001");
  // The missing capabilities come back in the order of the rule's own list, as they do for entry
  // 6, which is NET-COUNTRY-001.
  EXPECT_EQ(none[9].missing_capabilities,
            (std::vector<CapabilityId>{C::kFileEvents, C::kApplicationAttribution,
                                       C::kExactByteCounters}));
  EXPECT_EQ(none[6].missing_capabilities,
            (std::vector<CapabilityId>{C::kNetworkMetadata, C::kApplicationAttribution,
                                       C::kDestinationEnrichment}));

  // Everything present: only the rule that waits for the catalogue remains.
  const std::vector<SkippedRule> all = risk_skipped_flow_rules(engine, testing::all_capabilities());
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0], (SkippedRule{"NET-SERVICE-001", {}}));
}

TEST(RiskEvaluateFlows, SameInputsGiveTheSameFindingIds) {
  // Each flow is shaped to trigger certain rules: the first by its missing signature and port
  // 8081, the second by port 22 and its upload, the third by being inbound.
  const std::vector<core::NetworkFlow> flows = {
      FlowBuilder(1).signing(core::SigningStatus::kUnsigned).port(8081),
      FlowBuilder(2).app("bundle:b").port(22).sent(6'000'000),
      FlowBuilder(3).app("bundle:c").inbound().to("1.1.1.1", 51000),
  };
  const FlowRuleEngine engine = risk_flow_engine_new();
  // Collects the ids in a set, so this test depends on which findings exist and not on their
  // order.
  auto ids = [&]() {
    std::set<std::string> out;
    for (const auto& f :
         risk_evaluate_flows(engine, risk_flow_refs(flows), {}, testing::all_capabilities())
             .findings) {
      out.insert(f.id);
    }
    return out;
  };
  const std::set<std::string> first = ids();
  // The second call runs a new pass on the same engine, so a rule that carried something over from
  // the first pass would show up here.
  EXPECT_EQ(first, ids());
  EXPECT_EQ(first,
            (std::set<std::string>{"APP-SIGN-001|bundle:com.example.tool",
                                   "NET-PORT-001|bundle:com.example.tool", "NET-PORT-001|bundle:b",
                                   "NET-UPLOAD-001|bundle:b", "NET-INBOUND-001|bundle:c"}));
}

TEST(RiskGroupByApplication, FlowsWithoutProgramShareOneGroup) {
  const std::vector<core::NetworkFlow> flows = {FlowBuilder(1).no_app(), FlowBuilder(2),
                                                FlowBuilder(3).no_app()};
  const FlowRefs refs = {&flows[0], &flows[1], &flows[2]};
  // The map's keys are string views and its values are pointers, so the flows have to outlive the
  // groups.
  const FlowGroups groups = risk_group_by_application(refs);
  ASSERT_EQ(groups.size(), 2u);
  // The group holds flows 1 and 3 in input order, although a flow of another application lies
  // between them.
  EXPECT_EQ(groups.at("unknown-application"), (FlowRefs{&flows[0], &flows[2]}));
}

TEST(FlowPass, FormsTheApplicationGroupsAndFactsOfThePass) {
  const std::vector<core::NetworkFlow> flows = {
      FlowBuilder(1).no_app(), FlowBuilder(2).app("bundle:b").inbound().to("10.0.0.1", 1),
      FlowBuilder(3), FlowBuilder(4).app("bundle:b").only({C::kInboundFlows}),
      FlowBuilder(5).no_app()};
  FlowRefs refs;
  for (const auto& f : flows) refs.push_back(&f);
  const FlowGroups expected = risk_group_by_application(refs);

  const FlowPass pass(refs);
  ASSERT_EQ(pass.group_count(), expected.size());
  std::vector<FlowRefs> members(pass.group_count());
  // Collects members the way a rule does, with one walk and the group number as index. Group
  // numbers and map order need not agree, so the comparison below goes through the group's key.
  for (uint32_t i = 0; i < pass.size(); ++i) members[pass.facts(i).group].push_back(&pass.flow(i));
  for (size_t g = 0; g < pass.group_count(); ++g) {
    EXPECT_EQ(members[g], expected.at(pass.group_key(g))) << pass.group_key(g);
  }

  EXPECT_FALSE(pass.facts(0).has_application);
  EXPECT_FALSE(pass.facts(1).outbound);
  EXPECT_FALSE(pass.facts(1).public_destination);
  EXPECT_TRUE(pass.facts(2).outbound && pass.facts(2).public_destination);
  const uint32_t inbound = FlowPass::capability_mask(std::vector<CapabilityId>{C::kInboundFlows});
  const uint32_t both =
      FlowPass::capability_mask(std::vector<CapabilityId>{C::kInboundFlows, C::kNetworkMetadata});
  // Flow 3 reports only kInboundFlows. It passes the mask with that one bit and fails the mask
  // with two, because every bit of the mask must be present.
  EXPECT_TRUE(pass.has_capabilities(3, inbound));
  EXPECT_FALSE(pass.has_capabilities(3, both));
  EXPECT_TRUE(pass.has_capabilities(2, both));
}

// ---------------------------------------------------------------------------------------------
// Evidence conventions

TEST(Evidence, ListsAndEndpoints) {
  // Duplicates are dropped and the rest is sorted by bytes, not by number: AS100 comes before AS99
  // because 1 sorts before 9, and capitals come before small letters.
  EXPECT_EQ(evidence_list({"b", "a", "b", "AS99", "AS100"}), "AS100,AS99,a,b");
  EXPECT_EQ(evidence_list({}), "");
  EXPECT_EQ(evidence_endpoint(ip("10.0.0.1"), 443), "10.0.0.1:443");
  // IPv6 addresses are written in their short lower-case form and without brackets, so the port is
  // whatever follows the last colon. Port 0 is written out too.
  EXPECT_EQ(evidence_endpoint(ip("2001:DB8:0:0:0:0:0:1"), 53), "2001:db8::1:53");
  EXPECT_EQ(evidence_endpoint(ip("::ffff:10.0.0.1"), 0), "::ffff:10.0.0.1:0");
}

}  // namespace
}  // namespace velk::risk
