/*
 * Drives file_net_evaluate with hand-built flows and correlations and checks which pairs lead to a
 * finding, and with what severity, evidence and confidence. A flow and a correlation meet through
 * the number passed to both upload and correlation, which becomes the flow id. The defaults of
 * these two helpers together describe a confirmed upload after a read, so a test changes just the
 * property it is about. The path check, risk_is_sensitive_path, also has a table of its own.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/risk/flow_rule_test_util.h"
#include "core/risk/flow_rules.h"

namespace velk::risk {
namespace {

using testing::evidence_keys;
using testing::evidence_value;
using testing::FlowBuilder;
using K = core::FileEventKind;
using Q = core::EvidenceQuality;

// A finding id is the rule id, a bar and the program's stable id; this one belongs to flows that
// keep the builder's default program.
constexpr std::string_view kId = "FILE-NET-001|bundle:com.example.tool";

// Kinds and paths are parallel lists: paths[i] belongs to kinds[i]. The default read time of 1,000
// lies before the growth times set by upload, and the default quality is not inferred, so the read
// evidence comes out as correlated unless a test changes one of them.
core::FileFlowCorrelation correlation(uint32_t flow, std::vector<K> kinds,
                                      std::vector<std::string> paths,
                                      std::optional<int64_t> earliest_read = 1'000,
                                      float confidence = 0.85f, Q quality = Q::kCorrelated) {
  core::FileFlowCorrelation c;
  c.flow_id = testing::flow_id(flow);
  c.file_event_kinds = std::move(kinds);
  c.paths = std::move(paths);
  c.earliest_read_unix_ms = earliest_read;
  c.confidence = confidence;
  c.quality = quality;
  return c;
}

// An upload that grew after a read at 1,000.
FlowBuilder upload(uint32_t n, uint64_t bytes = 2'000'000) {
  // The arguments are the time of the last change in sent bytes, then the sighting before a gain.
  // Since 1,200 is later than the read at 1,000, the whole gain came after the read and the state
  // is true, which keeps the cap for unconfirmed uploads out of the other tests.
  return FlowBuilder(n).sent(bytes).byte_times(1'500, 1'200);
}

TEST(FileNetRule, PairsOnlyReadsWithLargeOutboundUploadsToTheInternet) {
  struct Case {
    const char* name;
    core::NetworkFlow flow;
    std::vector<K> kinds;
    bool paired;
  };
  // The first row meets each condition, with the byte count exactly at the inclusive minimum.
  // Every later row breaks one condition, so a wrongly paired row points at the check that let it
  // through.
  const std::vector<Case> cases = {
      {"exactly 1,000,000 bytes", upload(1, 1'000'000), {K::kOpenedForRead}, true},
      {"999,999 bytes", upload(1, 999'999), {K::kOpenedForRead}, false},
      {"writes only", upload(1), {K::kOpenedForWrite, K::kWrote}, false},
      {"inbound", upload(1).inbound(), {K::kOpenedForRead}, false},
      {"private address", upload(1).to("10.1.2.3", 443), {K::kOpenedForRead}, false},
      {"no program", upload(1).no_app(), {K::kOpenedForRead}, false},
      {"no exact byte counters",
       upload(1).without({core::Capability::kExactByteCounters}),
       {K::kOpenedForRead},
       false},
      {"no attribution",
       upload(1).without({core::Capability::kApplicationAttribution}),
       {K::kOpenedForRead},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<core::NetworkFlow> flows = {c.flow};
    // One path for each kind, so that no row is left without a finding merely because the two
    // lists differ in length.
    std::vector<std::string> paths(c.kinds.size(), "/Users/a/notes.txt");
    const std::vector<core::FileFlowCorrelation> correlations = {correlation(1, c.kinds, paths)};
    EXPECT_EQ(file_net_evaluate(risk_flow_refs(flows), correlations).size(), c.paired ? 1u : 0u);
  }
  // A correlation whose flow is not in the pass pairs with nothing.
  const std::vector<core::NetworkFlow> flows = {upload(1)};
  // Id 2 is indexed from the correlation but no flow fills its entry, which stays null and is
  // skipped.
  EXPECT_TRUE(file_net_evaluate(risk_flow_refs(flows),
                                std::vector{correlation(2, {K::kOpenedForRead}, {"/x"})})
                  .empty());
  // With either input empty the rule returns before it builds its index.
  EXPECT_TRUE(file_net_evaluate(risk_flow_refs(flows), {}).empty());
  EXPECT_TRUE(
      file_net_evaluate({}, std::vector{correlation(1, {K::kOpenedForRead}, {"/x"})}).empty());
}

TEST(FileNetRule, SeverityFromTotalAndSensitivePaths) {
  struct Case {
    const char* name;
    uint64_t bytes;
    std::string path;
    core::Severity severity;
  };
  // Either a large total or a sensitive path is enough for high severity. The first two rows
  // straddle the inclusive limit of 20,000,000 bytes with an ordinary path; the last two stay at
  // the pairing minimum of 1,000,000, so only the path can raise them.
  const std::vector<Case> cases = {
      {"20,000,000 bytes", 20'000'000, "/Users/a/notes.txt", core::Severity::kHigh},
      {"19,999,999 bytes", 19'999'999, "/Users/a/notes.txt", core::Severity::kMedium},
      {"documents", 1'000'000, "/Users/a/Documents/x.txt", core::Severity::kHigh},
      {"key file in capitals", 1'000'000, "/tmp/keys.PEM", core::Severity::kHigh},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<core::NetworkFlow> flows = {upload(1, c.bytes)};
    const auto findings = file_net_evaluate(
        risk_flow_refs(flows), std::vector{correlation(1, {K::kOpenedForRead}, {c.path})});
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0].severity, c.severity);
    EXPECT_EQ(evidence_value(findings[0], "network.bytes_sent"), std::to_string(c.bytes));
  }
}

TEST(RiskIsSensitivePath, Table) {
  struct Case {
    std::string_view path;
    bool sensitive;
  };
  // Folder names match with a slash on both sides, so "/Users/a/Documents" without a trailing
  // slash is not sensitive. Suffixes include their dot and must end the path, which rules out
  // "/tmp/pem" and "/tmp/x.dbx". "login.keychain-db" ends in "-db" rather than ".db" and counts
  // only because of its Keychains folder. Case is folded before either comparison.
  const Case cases[] = {
      {"/Users/a/Documents/x.txt", true},
      {"/Users/a/DESKTOP/x", true},
      {"/Users/a/.ssh/id_ed25519", true},
      {"/Users/a/Library/Keychains/login.keychain-db", true},
      {"/srv/app/.env", true},
      {"/tmp/keys.PEM", true},
      {"/tmp/a.key", true},
      {"/tmp/cert.p12", true},
      {"/tmp/data.sqlite", true},
      {"/tmp/x.db", true},
      {"/tmp/x.ZIP", true},
      {"/tmp/x.7z", true},
      {"/Users/a/notes.txt", false},
      {"/Users/a/Documents", false},
      {"/tmp/x.dbx", false},
      {"/tmp/pem", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path));
    EXPECT_EQ(risk_is_sensitive_path(c.path), c.sensitive);
  }
}

TEST(FileNetRule, OneFindingPerProgramWithEveryReadPathOnce) {
  // Both flows keep the default program, so their pairs fall into one group. The destinations are
  // given in descending text order to show that the evidence sorts them.
  const std::vector<core::NetworkFlow> flows = {upload(1).to("9.9.9.9", 443),
                                                upload(2).to("1.1.1.1", 8443)};
  // The loop stops at the shorter list, here min(3, 2) = 2. The reads collected are /b/read,
  // /b/read and /a/read; sorting and dropping the repeat leaves "/a/read,/b/read". /b/written
  // never enters, because its kind is a write.
  const std::vector<core::FileFlowCorrelation> correlations = {
      // Three kinds but two paths: the third kind has no path.
      correlation(1, {K::kOpenedForRead, K::kOpenedForWrite, K::kOpenedForRead},
                  {"/b/read", "/b/written"}),
      correlation(2, {K::kOpenedForRead, K::kOpenedForRead}, {"/b/read", "/a/read"}),
  };
  const auto findings = file_net_evaluate(risk_flow_refs(flows), correlations);
  ASSERT_EQ(findings.size(), 1u);
  const core::SecurityFinding& f = findings[0];
  EXPECT_EQ(f.id, kId);
  EXPECT_EQ(f.related_flow_count, 2u);
  // The order of the evidence is fixed, and the checks here and in the next test pick entries by
  // position.
  EXPECT_EQ(evidence_keys(f),
            (std::vector<std::string>{"file.read_paths", "network.bytes_sent",
                                      "network.destinations", "network.post_read_bytes_observed"}));
  EXPECT_EQ(f.evidence[0], (core::FindingEvidence{"file.read_paths", "/a/read,/b/read",
                                                  Q::kCorrelated, "correlation_engine"}));
  // The sum over both flows, 2 x 2,000,000, written without separators.
  EXPECT_EQ(f.evidence[1],
            (core::FindingEvidence{"network.bytes_sent", "4000000", Q::kExact, "flow"}));
  EXPECT_EQ(f.evidence[2], (core::FindingEvidence{"network.destinations",
                                                  "1.1.1.1:8443,9.9.9.9:443", Q::kExact, "flow"}));
}

TEST(FileNetRule, PostReadStateDecidesConfidenceAndQuality) {
  struct Case {
    const char* name;
    // The first is when the sent bytes last changed, the second the sighting that preceded a gain;
    // an empty value means the flow lacks that time.
    std::optional<int64_t> changed, increased_after;  // flow
    std::optional<int64_t> read_at;                   // correlation
    float correlation_confidence;
    Q correlation_quality;
    std::string state;
    Q state_quality;
    Q read_quality;
    float confidence;
  };
  // The true rows need 1,200 > 1,000. A last change at 900 lies before the read and gives false,
  // while a change exactly at 1,000 could fall on either side and gives unknown, as does a missing
  // time. Without a confirmed upload the confidence is capped at 0.55, so 0.8 drops to 0.55; the
  // cap is a minimum and never raises a value, so 0.5 stays.
  const std::vector<Case> cases = {
      {"grew after the read", 1'500, 1'200, 1'000, 0.8f, Q::kCorrelated, "true", Q::kExact,
       Q::kCorrelated, 0.8f},
      {"grew after, inferred correlation", 1'500, 1'200, 1'000, 0.8f, Q::kInferred, "true",
       Q::kExact, Q::kInferred, 0.8f},
      {"last grew before the read", 900, 800, 1'000, 0.8f, Q::kCorrelated, "false", Q::kInferred,
       Q::kInferred, 0.55f},
      {"grew at the read", 1'000, 800, 1'000, 0.8f, Q::kCorrelated, "unknown", Q::kUnavailable,
       Q::kInferred, 0.55f},
      {"no read time", 1'500, 1'200, std::nullopt, 0.8f, Q::kCorrelated, "unknown", Q::kUnavailable,
       Q::kInferred, 0.55f},
      {"no byte times", std::nullopt, std::nullopt, 1'000, 0.5f, Q::kCorrelated, "unknown",
       Q::kUnavailable, Q::kInferred, 0.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<core::NetworkFlow> flows = {
        FlowBuilder(1).sent(2'000'000).byte_times(c.changed, c.increased_after)};
    const auto findings = file_net_evaluate(
        risk_flow_refs(flows),
        std::vector{correlation(1, {K::kOpenedForRead}, {"/r"}, c.read_at, c.correlation_confidence,
                                c.correlation_quality)});
    ASSERT_EQ(findings.size(), 1u);
    const core::SecurityFinding& f = findings[0];
    EXPECT_EQ(f.evidence[3], (core::FindingEvidence{"network.post_read_bytes_observed", c.state,
                                                    c.state_quality, "flow"}));
    // The read paths count as correlated only when the state is true and no correlation of the
    // group is inferred; the second row fails on the latter alone.
    EXPECT_EQ(f.evidence[0].quality, c.read_quality);
    EXPECT_FLOAT_EQ(f.confidence, c.confidence);
  }
}

TEST(FileNetRule, OneConfirmedPairMakesTheProgramTrue) {
  // The second flow has no byte times and its correlation no read time, so alone it would be
  // unknown. The confirmed first pair decides for the group.
  const std::vector<core::NetworkFlow> flows = {upload(1), FlowBuilder(2).sent(2'000'000)};
  const auto findings = file_net_evaluate(
      risk_flow_refs(flows),
      std::vector{correlation(1, {K::kOpenedForRead}, {"/a"}, 1'000, 0.85f),
                  correlation(2, {K::kOpenedForRead}, {"/b"}, std::nullopt, 0.55f)});
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(evidence_value(findings[0], "network.post_read_bytes_observed"), "true");
  EXPECT_FLOAT_EQ(findings[0].confidence, 0.55f);  // the smallest correlation confidence
}

TEST(FileNetRule, ConfidenceStaysFiniteWithinZeroAndOne) {
  struct Case {
    const char* name;
    std::vector<float> confidences;
    float expected;
  };
  constexpr float kInf = std::numeric_limits<float>::infinity();
  // Confidence starts at 1 and takes the minimum over the pairs, so 4.0 cannot lift it and a lone
  // NaN, being skipped, leaves it at 1. Negative values do pass through the minimum and are raised
  // to 0 only by the final step before the finding is built.
  const std::vector<Case> cases = {
      {"not a number is ignored", {std::nanf(""), 0.7f}, 0.7f},
      {"only not a number", {std::nanf("")}, 1.0f},
      {"negative", {-0.5f}, 0.0f},
      {"minus infinity", {-kInf}, 0.0f},
      {"above one", {4.0f}, 1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<core::NetworkFlow> flows;
    std::vector<core::FileFlowCorrelation> correlations;
    // Each confidence gets its own flow and correlation under a shared id, all for the same
    // program, so the values meet in one finding.
    for (uint32_t i = 0; i < c.confidences.size(); ++i) {
      flows.push_back(upload(i));
      correlations.push_back(correlation(i, {K::kOpenedForRead}, {"/r"}, 1'000, c.confidences[i]));
    }
    const auto findings = file_net_evaluate(risk_flow_refs(flows), correlations);
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_TRUE(std::isfinite(findings[0].confidence));
    EXPECT_FLOAT_EQ(findings[0].confidence, c.expected);
  }
}

TEST(FileNetRule, ProgramsAreReportedApart) {
  const std::vector<core::NetworkFlow> flows = {upload(1).app("bundle:a"),
                                                upload(2).app("bundle:b")};
  const auto findings = file_net_evaluate(risk_flow_refs(flows),
                                          std::vector{correlation(1, {K::kOpenedForRead}, {"/a"}),
                                                      correlation(2, {K::kOpenedForRead}, {"/b"})});
  ASSERT_EQ(findings.size(), 2u);
  // Looked up by id because the groups come from an unordered map, which promises no order for the
  // findings.
  EXPECT_NE(testing::find_finding(findings, "FILE-NET-001|bundle:a"), nullptr);
  EXPECT_NE(testing::find_finding(findings, "FILE-NET-001|bundle:b"), nullptr);
}

}  // namespace
}  // namespace velk::risk
