/*
 * Checks the unusual port, upload, beacon and inbound rules end to end: a test builds flows with
 * FlowBuilder, passes them to a rule's evaluate and compares the findings it returns. Expected
 * ids, severities, confidences, evidence texts and flow counts are spelled out, so a changed
 * threshold or id layout fails here. The larger cases are tables of rows that differ in one
 * property, and SCOPED_TRACE puts the row's name into a failure message. One rule object serves
 * many rows, so a result may depend only on the flows of that call.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "core/risk/flow_rule_test_util.h"
#include "core/risk/flow_rules.h"

namespace velk::risk {
namespace {

using testing::evidence_keys;
using testing::evidence_value;
using testing::find_finding;
using testing::FlowBuilder;
using C = core::Capability;

// The id joins the rule id and the program's key with a bar. The key comes from the program
// FlowBuilder uses when a test sets none.
constexpr std::string_view kPortId = "NET-PORT-001|bundle:com.example.tool";

// ---------------------------------------------------------------------------------------------
// NET-PORT-001

TEST(UnusualPortRule, UsualPortsAndInboundNeverCount) {
  const UnusualPortRule rule(catalog_unavailable);
  std::vector<core::NetworkFlow> flows;
  uint32_t n = 0;
  for (uint16_t port : {53, 80, 123, 443, 5223, 5353}) flows.push_back(FlowBuilder(n++).port(port));
  // Port 22 inbound is the counterpart of the outbound flow added below, so direction alone
  // explains why this one is not reported.
  flows.push_back(FlowBuilder(n++).inbound().port(22));
  EXPECT_TRUE(rule.evaluate(flows).empty());

  flows.push_back(FlowBuilder(n++).port(22));
  // Eight flows go in and one counts: the six usual ports and the inbound flow must not raise
  // related_flow_count above 1.
  const auto findings = rule.evaluate(flows);
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0].id, kPortId);
  EXPECT_EQ(findings[0].severity, core::Severity::kMedium);
  EXPECT_FLOAT_EQ(findings[0].confidence, 0.65f);
  EXPECT_EQ(findings[0].related_flow_count, 1u);
  // The keys are compared as an ordered vector, so the order in which the rule adds its evidence
  // is part of the expectation.
  EXPECT_EQ(
      evidence_keys(findings[0]),
      (std::vector<std::string>{"network.destination_ports", "network.destination_port_count"}));
}

TEST(UnusualPortRule, OnlyInternetDestinationsCount) {
  struct Case {
    const char* address;
    bool reported;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1", false},   {"127.8.9.10", false}, {"::1", false},
      {"10.1.2.3", false},    {"172.16.0.9", false}, {"192.168.1.5", false},
      {"169.254.7.7", false}, {"fd00::7", false},    {"fe80::1", false},
      {"0.0.0.0", false},     {"8.8.8.8", true},     {"2606:4700::1111", true},
  };
  const UnusualPortRule rule(catalog_unavailable);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    // Port 8000 is reported for the two public addresses, so in the other rows only the address
    // can be what suppresses the finding.
    const std::vector<core::NetworkFlow> flows = {FlowBuilder(1).to(c.address, 8000)};
    EXPECT_EQ(rule.evaluate(flows).size(), c.reported ? 1u : 0u);
  }
  // A program's loopback flows are left out of its finding, not only of findings alone.
  const std::vector<core::NetworkFlow> mixed = {FlowBuilder(1).to("127.0.0.1", 8000),
                                                FlowBuilder(2).to("8.8.4.4", 6667)};
  const auto findings = rule.evaluate(mixed);
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0].related_flow_count, 1u);
  // 8000 must be missing from the text as well: the loopback flow adds neither to the count nor to
  // the port list.
  EXPECT_EQ(evidence_value(findings[0], "network.destination_ports"), "6667");
}

TEST(UnusualPortRule, PortListIsNumericAndCappedAtTwenty) {
  struct Case {
    const char* name;
    std::vector<uint16_t> ports;
    std::string listed;
    std::string count;
  };
  std::vector<uint16_t> twenty, twenty_one;
  std::string twenty_text;
  // Yields ports 1000 to 1019, exactly the cap, and builds the expected text in step; port 1020
  // then makes the list one too long.
  for (uint16_t p = 1000; p < 1020; ++p) {
    twenty.push_back(p);
    twenty_text += (twenty_text.empty() ? "" : ",") + std::to_string(p);
  }
  twenty_one = twenty;
  twenty_one.push_back(1020);
  // In the first row a text sort would put 8080 before 993, and the repeated 993 is listed once.
  // In the last row the list stops after twenty ports and ends in a UTF-8 ellipsis, while the
  // count still says 21.
  const std::vector<Case> cases = {
      {"numeric order", {8080, 993, 22, 993}, "22,993,8080", "3"},
      {"exactly twenty", twenty, twenty_text, "20"},
      {"twenty-one", twenty_one, twenty_text + ",\xE2\x80\xA6", "21"},
  };
  const UnusualPortRule rule(catalog_unavailable);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<core::NetworkFlow> flows;
    for (size_t i = 0; i < c.ports.size(); ++i) flows.push_back(FlowBuilder(i).port(c.ports[i]));
    const auto findings = rule.evaluate(flows);
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(evidence_value(findings[0], "network.destination_ports"), c.listed);
    EXPECT_EQ(evidence_value(findings[0], "network.destination_port_count"), c.count);
    // Flows are counted, not ports: the first row has four flows for three distinct ports.
    EXPECT_EQ(findings[0].related_flow_count, c.ports.size());
  }
}

TEST(UnusualPortRule, CatalogueUsualPortsOfATrustedExactlyAttributedProgram) {
  testing::FakeCatalog catalog;
  // The fake catalogue is keyed by bundle and team identifier together, so both must match before
  // 8443 and 9000 are usual.
  catalog.apps[{"com.example.sync", "ABCDE12345"}] = {8443, 9000};
  // Returns the builder unfinished so that a row can change one property of a flow that would
  // otherwise go unreported.
  const auto sync = [](uint32_t n) {
    return FlowBuilder(n).bundle("com.example.sync", "ABCDE12345").port(8443);
  };
  struct Case {
    const char* name;
    core::NetworkFlow flow;
    bool reported;
  };
  // The first row is the control; the others each break one condition for using the catalogue's
  // ports. The other team differs only in letter case, so the identifier must be matched
  // case-sensitively.
  const std::vector<Case> cases = {
      {"usual for the program", sync(1), false},
      {"other port of the program", sync(2).port(8444), true},
      {"correlated attribution", sync(3).app_quality(core::EvidenceQuality::kCorrelated), true},
      {"unsigned build", sync(4).signing(core::SigningStatus::kUnsigned), true},
      {"no signature capability", sync(5).without({C::kApplicationSignature}), true},
      {"other team", FlowBuilder(6).bundle("com.example.sync", "abcde12345").port(8443), true},
      {"no team identifier",
       [] {
         // The builder is turned into a flow first because the team identifier is cleared directly
         // on the flow's application.
         core::NetworkFlow f = FlowBuilder(7).bundle("com.example.sync", "ABCDE12345").port(8443);
         f.application->team_identifier.reset();
         return f;
       }(),
       true},
  };
  const UnusualPortRule rule(catalog.source());
  const UnusualPortRule without_catalogue(catalog_unavailable);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<core::NetworkFlow> flows = {c.flow};
    EXPECT_EQ(rule.evaluate(flows).size(), c.reported ? 1u : 0u);
    EXPECT_EQ(without_catalogue.evaluate(flows).size(), 1u);  // no catalogue: never usual
  }
}

// A flow without a program is kept under a fixed key here, whereas the beacon rule drops such
// flows.
TEST(UnusualPortRule, FlowsWithoutProgramAreReportedUnderUnknownApplication) {
  const UnusualPortRule rule(catalog_unavailable);
  const std::vector<core::NetworkFlow> flows = {FlowBuilder(1).no_app().port(6667)};
  const auto findings = rule.evaluate(flows);
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0].id, "NET-PORT-001|unknown-application");
  EXPECT_EQ(findings[0].application_id, "unknown-application");
}

// ---------------------------------------------------------------------------------------------
// NET-UPLOAD-001

TEST(UploadRule, ThresholdAndInternetDestinationsOnly) {
  const UploadRule rule;
  struct Case {
    const char* name;
    std::vector<core::NetworkFlow> flows;
    // Empty means that no finding is expected; otherwise this is the exact decimal text of the
    // byte total.
    std::optional<std::string> total;
  };
  // In the sum row the 100-byte flow is left out, giving 6,000,000 + 7,000,000 = 13,000,000. In
  // the last row a wrapping sum would come to 4,999,999, just under the threshold, and hide the
  // largest upload; the total must stop at the 64-bit maximum instead.
  const std::vector<Case> cases = {
      {"exactly the threshold", {FlowBuilder(1).sent(5'000'000)}, "5000000"},
      {"one byte short", {FlowBuilder(1).sent(4'999'999)}, std::nullopt},
      {"private destination",
       {FlowBuilder(1).to("192.168.1.5", 443).sent(10'000'000)},
       std::nullopt},
      {"inbound", {FlowBuilder(1).inbound().sent(10'000'000)}, std::nullopt},
      {"sum of kept flows",
       {FlowBuilder(1).sent(6'000'000), FlowBuilder(2).sent(7'000'000), FlowBuilder(3).sent(100)},
       "13000000"},
      {"saturates",
       {FlowBuilder(1).sent(std::numeric_limits<uint64_t>::max()), FlowBuilder(2).sent(5'000'000)},
       "18446744073709551615"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto findings = rule.evaluate(c.flows);
    if (!c.total) {
      EXPECT_TRUE(findings.empty());
      continue;
    }
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0].id, "NET-UPLOAD-001|bundle:com.example.tool");
    EXPECT_EQ(findings[0].severity, core::Severity::kHigh);
    EXPECT_FLOAT_EQ(findings[0].confidence, 0.8f);
    ASSERT_EQ(findings[0].evidence.size(), 1u);
    EXPECT_EQ(findings[0].evidence[0],
              (core::FindingEvidence{"network.bytes_sent", *c.total, core::EvidenceQuality::kExact,
                                     "flow"}));
  }
}

// ---------------------------------------------------------------------------------------------
// NET-BEACON-001

std::vector<core::NetworkFlow> series(const std::vector<int64_t>& starts,
                                      std::string_view address = "8.8.8.8", uint32_t first_id = 0) {
  std::vector<core::NetworkFlow> flows;
  for (size_t i = 0; i < starts.size(); ++i) {
    // Ids run on from first_id, so two series can be joined in one input without sharing ids.
    flows.push_back(FlowBuilder(first_id + i).to(address, 443).seen(starts[i], starts[i]));
  }
  return flows;
}

TEST(BeaconRule, SteadyRhythmCases) {
  struct Case {
    const char* name;
    std::vector<int64_t> starts;
    std::optional<std::string> range;
  };
  // The first row has gaps of 60,000, 60,500 and 60,500 ms, hence the range 60000-60500. Both
  // limits are inclusive: a gap of 120,000 and a spread of 2,000 (30,000 to 32,000) still count.
  // Three flows give only two gaps, which is too few.
  const std::vector<Case> cases = {
      {"steady minute", {0, 60'000, 120'500, 181'000}, "60000-60500"},
      {"order of input does not matter", {181'000, 0, 120'500, 60'000}, "60000-60500"},
      {"three flows", {0, 60'000, 120'000}, std::nullopt},
      {"interval of 121,000", {0, 121'000, 242'000, 363'000}, std::nullopt},
      {"interval exactly 120,000", {0, 120'000, 240'000, 360'000}, "120000-120000"},
      {"range 3,000", {0, 30'000, 60'000, 93'000}, std::nullopt},
      {"range exactly 2,000", {0, 30'000, 60'000, 92'000}, "30000-32000"},
      {"two starts in one millisecond", {0, 0, 60'000, 120'000}, std::nullopt},
  };
  const BeaconRule rule;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The flows are a temporary that ends with this statement, so the findings read below must not
    // point back into them.
    const auto findings = rule.evaluate(series(c.starts));
    if (!c.range) {
      EXPECT_TRUE(findings.empty());
      continue;
    }
    ASSERT_EQ(findings.size(), 1u);
    const core::SecurityFinding& f = findings[0];
    EXPECT_EQ(f.id, "NET-BEACON-001|bundle:com.example.tool|8.8.8.8|443");
    EXPECT_EQ(f.application_id, "bundle:com.example.tool");
    EXPECT_EQ(f.severity, core::Severity::kHigh);
    EXPECT_FLOAT_EQ(f.confidence, 0.8f);
    EXPECT_EQ(f.related_flow_count, c.starts.size());
    ASSERT_EQ(f.evidence.size(), 2u);
    EXPECT_EQ(f.evidence[0], (core::FindingEvidence{"network.destination", "8.8.8.8:443",
                                                    core::EvidenceQuality::kExact, "flow"}));
    // The endpoint is read straight from the flows and is exact; the interval range is worked out
    // from several start times, so it carries the weaker quality and names the engine as its
    // source.
    EXPECT_EQ(f.evidence[1],
              (core::FindingEvidence{"network.interval_range_ms", *c.range,
                                     core::EvidenceQuality::kCorrelated, "risk_engine"}));
  }
}

TEST(BeaconRule, OneFindingPerAddressAndPort) {
  std::vector<core::NetworkFlow> flows = series({0, 60'000, 120'000, 180'000}, "8.8.8.8", 0);
  // Ids start at 10 to stay clear of the first series. The timing is identical, so only the
  // address separates the two.
  for (auto& f : series({0, 60'000, 120'000, 180'000}, "2606:4700::1111", 10)) flows.push_back(f);
  // Another port of the same address is a separate series of one flow.
  flows.push_back(FlowBuilder(20).to("8.8.8.8", 8443).seen(5, 5));
  const auto findings = BeaconRule().evaluate(flows);
  // The single flow to port 8443 has no interval and gives no third finding; nor may it disturb
  // the series on port 443.
  ASSERT_EQ(findings.size(), 2u);
  EXPECT_NE(find_finding(findings, "NET-BEACON-001|bundle:com.example.tool|8.8.8.8|443"), nullptr);
  const core::SecurityFinding* v6 =
      find_finding(findings, "NET-BEACON-001|bundle:com.example.tool|2606:4700::1111|443");
  ASSERT_NE(v6, nullptr);
  // An IPv6 address is joined to its port without brackets, so the port is what follows the last
  // colon.
  EXPECT_EQ(evidence_value(*v6, "network.destination"), "2606:4700::1111:443");
}

TEST(BeaconRule, OnlyAttributedOutboundFlowsToInternetAddresses) {
  const BeaconRule rule;
  // Builds four flows exactly one minute apart and applies the same change to each, so the rhythm
  // stays steady and only the changed property can remove the finding.
  auto with = [](auto change) {
    std::vector<core::NetworkFlow> flows;
    for (uint32_t i = 0; i < 4; ++i) {
      FlowBuilder b(i);
      b.seen(i * 60'000, i * 60'000);
      change(b);
      flows.push_back(b);
    }
    return flows;
  };
  // Control case: without a change the series is reported, which gives the empty results below
  // their meaning.
  EXPECT_EQ(rule.evaluate(with([](FlowBuilder&) {})).size(), 1u);
  EXPECT_TRUE(rule.evaluate(with([](FlowBuilder& b) { b.no_app(); })).empty());
  EXPECT_TRUE(rule.evaluate(with([](FlowBuilder& b) { b.inbound(); })).empty());
  EXPECT_TRUE(rule.evaluate(with([](FlowBuilder& b) { b.to("10.0.0.2", 443); })).empty());
  EXPECT_TRUE(
      rule.evaluate(with([](FlowBuilder& b) { b.without({C::kNetworkMetadata}); })).empty());
}

TEST(BeaconRule, ExtremeStartTimesDoNotOverflow) {
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  // The first gap, 0 minus the smallest value, is one more than int64_t can hold, and signed
  // overflow is undefined behaviour. The rule has to cope with it and report nothing.
  EXPECT_TRUE(BeaconRule().evaluate(series({kMin, 0, kMax - 1, kMax})).empty());
}

// ---------------------------------------------------------------------------------------------
// NET-INBOUND-001

TEST(InboundRule, CountsInboundFlowsFromInternetAddresses) {
  const InboundRule rule;
  // A private peer alone yields no finding at all, rather than one with a count of zero.
  EXPECT_TRUE(
      rule.evaluate(std::vector<core::NetworkFlow>{FlowBuilder(1).inbound().to("10.0.0.8", 50000)})
          .empty());
  // Only the first two flows count. The third has a private peer, the fourth is outbound and the
  // fifth lacks the inbound capability, so the evidence reads 2.
  const std::vector<core::NetworkFlow> flows = {
      FlowBuilder(1).inbound().to("203.0.114.7", 50000),
      FlowBuilder(2).inbound().to("203.0.114.8", 50001),
      FlowBuilder(3).inbound().to("10.0.0.8", 50002),
      FlowBuilder(4).to("203.0.114.9", 443),  // outbound
      FlowBuilder(5).inbound().to("203.0.114.9", 50003).without({C::kInboundFlows}),
  };
  const auto findings = rule.evaluate(flows);
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0].id, "NET-INBOUND-001|bundle:com.example.tool");
  EXPECT_EQ(findings[0].severity, core::Severity::kMedium);
  EXPECT_FLOAT_EQ(findings[0].confidence, 0.7f);
  ASSERT_EQ(findings[0].evidence.size(), 1u);
  EXPECT_EQ(findings[0].evidence[0],
            (core::FindingEvidence{"network.inbound_connection_count", "2",
                                   core::EvidenceQuality::kExact, "flow"}));
}

}  // namespace
}  // namespace velk::risk
