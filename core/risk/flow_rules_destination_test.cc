/*
 * Checks two kinds of rule through the findings they return: one reports a country or AS number
 * that first turns up after a settled history, the other the service categories of the hosts a
 * program reaches. The destination tests build a history, add candidate flows at chosen times and
 * compare ids, evidence text and counts. Together they pin a baseline of 20 earlier records and
 * one hour since the first, both needed before a value is new. The category tests share a fixture
 * with a small fake catalogue.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/risk/flow_rule_test_util.h"
#include "core/risk/flow_rules.h"

namespace velk::risk {
namespace {

using testing::evidence_keys;
using testing::evidence_value;
using testing::FlowBuilder;
using C = core::Capability;

constexpr int64_t kMinute = 60'000;

// The rules exactly as the engine builds them.
std::unique_ptr<NewDestinationRule> country_rule() { return new_destination_country_rule(); }
std::unique_ptr<NewDestinationRule> asn_rule() { return new_destination_asn_rule(); }

// `count` flows to US, one every `step` ms from 0, ids from 0.
std::vector<core::NetworkFlow> us_history(uint32_t count, int64_t step) {
  std::vector<core::NetworkFlow> flows;
  for (uint32_t i = 0; i < count; ++i) {
    // `step` is 64 bits wide, so the products are too. The remainder keeps the last octet within 0
    // to 249, so a history longer than 250 flows repeats addresses.
    flows.push_back(FlowBuilder(i)
                        .to("8.8.4." + std::to_string(i % 250), 443)
                        .country("US")
                        .seen(i * step, i * step));
  }
  return flows;
}

// The history ends at 24 * 5 = 120 minutes, so the DE flow at 125 has index 25 and is well past
// the hour.
TEST(NewDestinationRule, ANewCountryAfterASettledHistory) {
  // 25 flows to US over two hours (5 minutes apart), then DE.
  std::vector<core::NetworkFlow> flows = us_history(25, 5 * kMinute);
  flows.push_back(
      FlowBuilder(100).to("9.9.9.9", 443).country("DE").seen(125 * kMinute, 130 * kMinute));
  const auto findings = country_rule()->evaluate(flows);
  ASSERT_EQ(findings.size(), 1u);
  const core::SecurityFinding& f = findings[0];
  EXPECT_EQ(f.id, "NET-COUNTRY-001|bundle:com.example.tool");
  EXPECT_EQ(f.severity, core::Severity::kLow);
  EXPECT_FLOAT_EQ(f.confidence, 0.5f);
  EXPECT_EQ(f.related_flow_count, 1u);
  // Detection time is the flow's last sighting (130 minutes), not its start (125).
  EXPECT_EQ(f.detected_at_unix_ms, 130 * kMinute);
  ASSERT_EQ(f.evidence.size(), 3u);
  EXPECT_EQ(f.evidence[0],
            (core::FindingEvidence{"network.new_destination_countries", "DE",
                                   core::EvidenceQuality::kInferred, "destination_enrichment"}));
  EXPECT_EQ(f.evidence[1], (core::FindingEvidence{"network.destinations", "9.9.9.9:443",
                                                  core::EvidenceQuality::kExact, "flow"}));
  EXPECT_EQ(f.evidence[2], (core::FindingEvidence{"baseline.prior_enriched_flow_count", "25",
                                                  core::EvidenceQuality::kExact, "risk_engine"}));
}

// The DE flow's index equals the number of US flows before it, and elapsed time runs from the
// first US flow at 0. With 20 prior flows, 60 minutes is enough and a millisecond less is not;
// with 19, even 300 minutes is not; with 200, 59 minutes is still too early.
TEST(NewDestinationRule, BaselineNeedsBothCountAndTime) {
  struct Case {
    const char* name;
    uint32_t prior;  // US flows before the DE one
    int64_t step;    // between starts
    int64_t de_start;
    std::optional<std::string> index;
  };
  const std::vector<Case> cases = {
      {"21st record, an hour in", 20, kMinute, 60 * kMinute, "20"},
      {"21st record, a millisecond short of an hour", 20, kMinute, 60 * kMinute - 1, std::nullopt},
      {"20th record (index 19), long after", 19, kMinute, 300 * kMinute, std::nullopt},
      {"many flows within the first hour", 200, 1'000, 59 * kMinute, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<core::NetworkFlow> flows = us_history(c.prior, c.step);
    flows.push_back(
        FlowBuilder(1'000).to("9.9.9.9", 443).country("DE").seen(c.de_start, c.de_start));
    const auto findings = country_rule()->evaluate(flows);
    if (!c.index) {
      EXPECT_TRUE(findings.empty());
      continue;
    }
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(evidence_value(findings[0], "baseline.prior_enriched_flow_count"), c.index);
  }
}

TEST(NewDestinationRule, AnAttributeSeenInsideTheBaselineIsNeverNew) {
  // DE first appears as index 19; later DE flows after the baseline are not new.
  std::vector<core::NetworkFlow> flows = us_history(19, kMinute);
  flows.push_back(
      FlowBuilder(500).to("9.9.9.9", 443).country("DE").seen(19 * kMinute, 19 * kMinute));
  // At index 20 and 200 minutes in, this flow passes both baseline limits; the earlier DE sighting
  // alone keeps it from being reported.
  flows.push_back(
      FlowBuilder(501).to("9.9.9.9", 443).country("DE").seen(200 * kMinute, 200 * kMinute));
  EXPECT_TRUE(country_rule()->evaluate(flows).empty());
}

TEST(NewDestinationRule, TwoNewCountriesMakeOneFinding) {
  std::vector<core::NetworkFlow> flows = us_history(20, 4 * kMinute);
  flows.push_back(
      FlowBuilder(600).to("9.9.9.9", 443).country("FR").seen(100 * kMinute, 100 * kMinute));
  flows.push_back(
      FlowBuilder(601).to("9.9.9.9", 8443).country("DE").seen(101 * kMinute, 101 * kMinute));
  // A second flow to FR still counts, because FR was not in the baseline: it adds its destination
  // and is one of the four related flows.
  flows.push_back(
      FlowBuilder(602).to("9.9.9.10", 443).country("FR").seen(102 * kMinute, 102 * kMinute));
  // Lower case is a different attribute, reported as stored.
  flows.push_back(
      FlowBuilder(603).to("9.9.9.11", 443).country("de").seen(103 * kMinute, 103 * kMinute));
  const auto findings = country_rule()->evaluate(flows);
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(evidence_value(findings[0], "network.new_destination_countries"), "DE,FR,de");
  EXPECT_EQ(evidence_value(findings[0], "network.destinations"),
            "9.9.9.10:443,9.9.9.11:443,9.9.9.9:443,9.9.9.9:8443");
  // The count is taken at the first new flow, so the three later ones do not raise it to 23.
  EXPECT_EQ(evidence_value(findings[0], "baseline.prior_enriched_flow_count"), "20");
  EXPECT_EQ(findings[0].related_flow_count, 4u);
}

TEST(NewDestinationRule, OnlyOutboundEnrichedFlowsToInternetAddressesAreRecords) {
  // 20 flows that are not records (private, inbound, no country, no capability, no program)
  // come first; the DE flow then is only the 2nd record of the group.
  std::vector<core::NetworkFlow> flows;
  flows.push_back(FlowBuilder(0).country("US").seen(0, 0));
  for (uint32_t i = 1; i <= 20; ++i) {
    FlowBuilder b(i);
    b.seen(i * kMinute, i * kMinute);
    if (i % 5 != 2) b.country("US");  // i % 5 == 2: no location data
    // The remainder gives each flow one trait that rules it out, four flows of each kind.
    // Remainder 2 needs no case of its own, as it was left without a country above.
    switch (i % 5) {
      case 0:
        b.to("10.0.0.1", 443);
        break;
      case 1:
        b.inbound();
        break;
      case 3:
        b.without({C::kDestinationEnrichment});
        break;
      case 4:
        b.no_app();
        break;
      default:
        break;
    }
    flows.push_back(b);
  }
  // At 300 minutes the hour is long over, so the record count is what holds this flow back: its
  // index is 1.
  flows.push_back(
      FlowBuilder(99).to("9.9.9.9", 443).country("DE").seen(300 * kMinute, 300 * kMinute));
  EXPECT_TRUE(country_rule()->evaluate(flows).empty());
}

TEST(NewDestinationRule, AsnValuesSortAsText) {
  std::vector<core::NetworkFlow> flows;
  for (uint32_t i = 0; i < 20; ++i)
    flows.push_back(FlowBuilder(i).asn(15169).seen(i * 4 * kMinute, i * 4 * kMinute));
  flows.push_back(FlowBuilder(50).to("9.9.9.9", 443).asn(99).seen(90 * kMinute, 90 * kMinute));
  flows.push_back(FlowBuilder(51).to("9.9.9.8", 443).asn(100).seen(91 * kMinute, 91 * kMinute));
  const auto findings = asn_rule()->evaluate(flows);
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0].id, "NET-ASN-001|bundle:com.example.tool");
  EXPECT_FLOAT_EQ(findings[0].confidence, 0.4f);
  EXPECT_EQ(evidence_keys(findings[0]),
            (std::vector<std::string>{"network.new_destination_asns", "network.destinations",
                                      "baseline.prior_enriched_flow_count"}));
  // Text order puts AS100 before AS99, since '1' is below '9'; numeric order would give the
  // reverse.
  EXPECT_EQ(evidence_value(findings[0], "network.new_destination_asns"), "AS100,AS99");
}

TEST(NewDestinationRule, EqualStartsOrderByFlowId) {
  // Twenty US records and two candidates starting in the same millisecond: the one with the
  // smaller id is index 20 whatever the input order.
  std::vector<core::NetworkFlow> flows;
  // The larger id goes in first and the history last, so the rule has to order by start and id
  // itself; in input order FR would be index 0 with no baseline behind it.
  flows.push_back(
      FlowBuilder(901).to("9.9.9.9", 443).country("FR").seen(100 * kMinute, 100 * kMinute));
  flows.push_back(
      FlowBuilder(900).to("9.9.9.8", 443).country("DE").seen(100 * kMinute, 100 * kMinute));
  for (auto& f : us_history(20, 4 * kMinute)) flows.push_back(f);
  const auto findings = country_rule()->evaluate(flows);
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(evidence_value(findings[0], "baseline.prior_enriched_flow_count"), "20");
  EXPECT_EQ(evidence_value(findings[0], "network.new_destination_countries"), "DE,FR");
}

// ---------------------------------------------------------------------------------------------
// NET-SERVICE-001

class ServiceCategoryRuleTest : public ::testing::Test {
 protected:
  // The first four categories are ones the rule reports; `news` is listed but not reported, which
  // separates a known category from a reportable one.
  ServiceCategoryRuleTest() {
    catalog_.categories = {{"paste.example", "paste"},
                           {"tunnel.example", "tunnel"},
                           {"hooks.example", "webhook"},
                           {"files.example", "file_transfer"},
                           {"news.example", "news"}};
  }
  testing::FakeCatalog catalog_;
};

TEST_F(ServiceCategoryRuleTest, ReportsTheCategoriesOfAProgram) {
  struct Case {
    const char* name;
    std::vector<core::NetworkFlow> flows;
    std::optional<std::string> value;
  };
  // Subdomains take the category of the listed domain, as a.paste.example does from paste.example.
  // Two tunnel hosts give their category once, and values are joined in text order. A correlated
  // host name is good enough, an inferred one is not. The inbound and unattributed cases use
  // files.example, which is reportable, so the trait under test decides the result.
  const std::vector<Case> cases = {
      {"paste", {FlowBuilder(1).host("a.paste.example")}, "paste"},
      {"tunnel and webhook",
       {FlowBuilder(1).host("x.tunnel.example"),
        FlowBuilder(2).host("hooks.example", core::EvidenceQuality::kCorrelated),
        FlowBuilder(3).host("y.tunnel.example")},
       "tunnel,webhook"},
      {"inferred host name",
       {FlowBuilder(1).host("a.paste.example", core::EvidenceQuality::kInferred)},
       std::nullopt},
      {"other category", {FlowBuilder(1).host("news.example")}, std::nullopt},
      {"no category", {FlowBuilder(1).host("example.org")}, std::nullopt},
      {"no host name", {FlowBuilder(1)}, std::nullopt},
      {"inbound", {FlowBuilder(1).inbound().host("files.example")}, std::nullopt},
      {"no domain attribution",
       {FlowBuilder(1).host("files.example").without({C::kDomainAttribution})},
       std::nullopt},
  };
  const ServiceCategoryRule rule(catalog_.source());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto findings = rule.evaluate(c.flows);
    if (!c.value) {
      EXPECT_TRUE(findings.empty());
      continue;
    }
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0].id, "NET-SERVICE-001|bundle:com.example.tool");
    EXPECT_EQ(findings[0].severity, core::Severity::kLow);
    EXPECT_FLOAT_EQ(findings[0].confidence, 0.65f);
    ASSERT_EQ(findings[0].evidence.size(), 1u);
    EXPECT_EQ(findings[0].evidence[0],
              (core::FindingEvidence{"network.service_categories", *c.value,
                                     core::EvidenceQuality::kCorrelated, "flow"}));
  }
}

TEST_F(ServiceCategoryRuleTest, UnknownApplicationGroupAndUnavailableCatalogue) {
  // A flow without a program is still judged, in a group of its own with a fixed id suffix.
  const std::vector<core::NetworkFlow> flows = {FlowBuilder(1).no_app().host("files.example")};
  const auto findings = ServiceCategoryRule(catalog_.source()).evaluate(flows);
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0].id, "NET-SERVICE-001|unknown-application");

  // The same flows that just gave a finding give none here, so only the missing catalogue can
  // explain the empty result.
  const ServiceCategoryRule unavailable(catalog_unavailable);
  EXPECT_FALSE(unavailable.is_available());
  EXPECT_TRUE(unavailable.evaluate(flows).empty());
  EXPECT_TRUE(ServiceCategoryRule(catalog_.source()).is_available());
}

}  // namespace
}  // namespace velk::risk
