/*
 * Drives the projection with protobuf messages built in memory and compares the model values, or
 * the error, that come out. Rules spanning several messages, such as the order of identifier
 * checks or a finding taking its program from a flow, go through projectSnapshot; number, name and
 * presence rules mostly call a member conversion directly. Texts are not part of the projected
 * values: the tests word them afterwards through helpers such as findingEvidenceLines and
 * localize, which read the language in force at that moment. A test that compares wording
 * therefore holds a ScopedLanguage while it makes the text, and several project in one language
 * and read in another. Each test builds its own messages, so the tests can run in any order.
 */
#include "app/client/snapshot_projection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "app/client/rule_text.h"
#include "app/model/test_language.h"

namespace velk::app {
namespace {

// Valid, distinct identifiers. kFileB is in upper case while the others have lower-case letters or
// digits alone, so the tests that use it also need the parser to take both cases.
constexpr const char* kFlowA = "11111111-1111-4111-8111-111111111111";
constexpr const char* kFlowB = "22222222-2222-4222-8222-222222222222";
constexpr const char* kFileA = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";
constexpr const char* kFileB = "BBBBBBBB-BBBB-4BBB-8BBB-BBBBBBBBBBBB";
constexpr const char* kFileC = "cccccccc-cccc-4ccc-8ccc-cccccccccccc";

// The text must be a valid UUID: the parse result is dereferenced without a check, which suits the
// constants above but not the malformed texts used further down.
Uuid uuid(const char* text) { return *parseUuid(text); }

// Adds a flow with just an identifier, a program and an address, so that a test sets no more than
// it is about. The response owns the returned message. Two calls that leave stable_id out describe
// the same program, which matters wherever findings look programs up by that id.
velk::v1::NetworkFlow* addFlow(velk::v1::SnapshotResponse& response, const char* id,
                               const char* stable_id = "app.one") {
  velk::v1::NetworkFlow* flow = response.add_flows();
  flow->set_id(id);
  flow->mutable_application()->set_stable_id(stable_id);
  flow->mutable_destination()->set_ip_address("203.0.113.9");
  return flow;
}

// Folds the outcome into one string, so that a single comparison covers success, error code and
// wording. "(projected)" has no " | " and so can't be mistaken for an error. The detail is worded
// during this call, so the caller must already have set the language it expects.
std::string projectionError(const velk::v1::SnapshotResponse& response) {
  Result<CoreSnapshotProjection> result = projectSnapshot(response);
  if (result.ok()) return "(projected)";
  return coreErrorCode(result.error()) + " | " + coreErrorDetail(result.error());
}

// Uses EXPECT because gtest's ASSERT macros need a function returning void. After a failure the
// test goes on with an empty projection, so callers assert the size of a list before they index
// into it.
CoreSnapshotProjection project(const velk::v1::SnapshotResponse& response) {
  Result<CoreSnapshotProjection> result = projectSnapshot(response);
  EXPECT_TRUE(result.ok()) << (result.ok() ? "" : coreErrorDetail(result.error()));
  return result.ok() ? std::move(result).value() : CoreSnapshotProjection{};
}

// What the core did not send must stay distinguishable from zeros: a missing storage message
// leaves the optional empty, while missing diagnostics become the fixed empty value.
TEST(SnapshotProjection, EmptyResponseGivesDefaults) {
  const CoreSnapshotProjection p = project(velk::v1::SnapshotResponse());
  EXPECT_TRUE(p.flows.empty());
  EXPECT_EQ(p.capabilities, CoreCapabilitySummary{});
  EXPECT_FALSE(p.monitoringPaused);
  EXPECT_EQ(p.ingestDiagnostics, IngestDiagnostics::empty());
  EXPECT_FALSE(p.storage.has_value());
}

TEST(SnapshotProjection, FlowFields) {
  velk::v1::SnapshotResponse response;
  velk::v1::NetworkFlow* flow = addFlow(response, kFlowA);
  // Milliseconds become seconds as a floating-point number: 1,700,000,000,000 gives
  // 1,700,000,000.0. The next time, -1,500, gives -1.5, so times before 1970 and fractions of a
  // second both survive.
  flow->set_first_seen_unix_ms(1'700'000'000'000);
  flow->set_last_seen_unix_ms(-1'500);
  flow->set_transport_protocol(velk::v1::TRANSPORT_PROTOCOL_UDP);
  flow->set_direction(velk::v1::FLOW_DIRECTION_INBOUND);
  // The schema counts bytes unsigned and the model signed. The largest unsigned value must stop at
  // the largest signed one; a plain conversion would turn it into -1.
  flow->set_bytes_sent(std::numeric_limits<uint64_t>::max());
  flow->set_bytes_received(42);
  flow->set_state(velk::v1::FLOW_STATE_CLOSED);
  velk::v1::Destination* d = flow->mutable_destination();
  d->set_hostname("example.com");
  d->set_port(443);
  d->set_country_code("DE");
  // The number becomes text with a prefix, 13335 giving "AS13335".
  d->set_autonomous_system_number(13335);
  velk::v1::DestinationContext* c = flow->mutable_destination_context();
  c->set_address_scope(velk::v1::ADDRESS_SCOPE_LOOPBACK);
  c->set_address_block_key("block.key");
  c->set_port_role(velk::v1::PORT_ROLE_REMOTE_CLIENT);
  c->set_service_key("https");
  c->set_service_confidence(velk::v1::EXPLANATION_CONFIDENCE_HIGH);
  c->add_caveat_keys("k1");

  const CoreSnapshotProjection p = project(response);
  ASSERT_EQ(p.flows.size(), 1u);
  const NetworkFlow& f = p.flows[0];
  EXPECT_EQ(f.id, uuid(kFlowA));
  EXPECT_EQ(f.firstSeen.secondsSince1970, 1'700'000'000.0);
  EXPECT_EQ(f.timestamp.secondsSince1970, -1.5);
  EXPECT_EQ(f.transportProtocol, NetworkTransportProtocol::kUdp);
  EXPECT_EQ(f.direction, FlowDirection::kInbound);
  EXPECT_EQ(f.bytesSent, std::numeric_limits<int64_t>::max());
  EXPECT_EQ(f.bytesReceived, 42);
  EXPECT_EQ(f.state, ConnectionState::kClosed);
  // Stays empty for a closed flow; the state test below covers the one state that fills it.
  EXPECT_FALSE(f.observationEventKind.has_value());
  EXPECT_EQ(f.destination.domain, "example.com");
  EXPECT_EQ(f.destination.port, 443);
  EXPECT_EQ(f.destination.countryCode, "DE");
  EXPECT_EQ(f.destination.autonomousSystemNumber, "AS13335");
  // A country code and a network number in the message don't make a geolocation: the destination
  // conversion leaves that field empty.
  EXPECT_FALSE(f.destination.geolocation.has_value());
  ASSERT_TRUE(f.destinationContext.has_value());
  EXPECT_EQ(f.destinationContext->addressScope, DestinationContext::AddressScope::kLoopback);
  EXPECT_EQ(f.destinationContext->addressBlockKey, "block.key");
  // The core sent the key alone, so the block itself stays absent and is not filled from the key.
  EXPECT_FALSE(f.destinationContext->addressBlock.has_value());
  EXPECT_EQ(f.destinationContext->portRole, DestinationContext::PortRole::kRemoteClient);
  EXPECT_EQ(f.destinationContext->serviceKey, "https");
  EXPECT_EQ(f.destinationContext->serviceConfidence, DestinationContext::Confidence::kHigh);
  EXPECT_EQ(f.destinationContext->caveatKeys, std::vector<std::string>{"k1"});
}

// Calls the member conversion on a bare message instead of using addFlow, because addFlow always
// sets a program and a destination and here both have to be missing.
TEST(SnapshotProjection, FlowStatesAndDefaults) {
  struct Case {
    int state;
    ConnectionState expected;
    bool attempted;
  };
  // Unspecified and the unknown number 77 both count as established. An attempt becomes connecting
  // and is the one case that also records an event kind, which tells an observed attempt from
  // other flows.
  const Case cases[] = {
      {velk::v1::FLOW_STATE_UNSPECIFIED, ConnectionState::kEstablished, false},
      {velk::v1::FLOW_STATE_ESTABLISHED, ConnectionState::kEstablished, false},
      {velk::v1::FLOW_STATE_CLOSED, ConnectionState::kClosed, false},
      {velk::v1::FLOW_STATE_FAILED, ConnectionState::kFailed, false},
      {velk::v1::FLOW_STATE_ATTEMPTED, ConnectionState::kConnecting, true},
      {77, ConnectionState::kEstablished, false},
  };
  for (const Case& c : cases) {
    velk::v1::NetworkFlow message;
    message.set_id(kFlowA);
    // The generated setter takes the enumeration type, so the cast is what lets a number outside
    // the schema, such as 77, reach the conversion.
    message.set_state(static_cast<velk::v1::FlowState>(c.state));
    Result<NetworkFlow> flow = networkFlowFromSnapshot(message);
    ASSERT_TRUE(flow.ok());
    EXPECT_EQ(flow.value().state, c.expected) << c.state;
    EXPECT_EQ(flow.value().observationEventKind.has_value(), c.attempted) << c.state;
    if (c.attempted) {
      // The event kind is kept as the schema's own number and not as a model enumeration, hence
      // the comparison with the schema constant.
      EXPECT_EQ(*flow.value().observationEventKind, velk::v1::FLOW_EVENT_KIND_ATTEMPTED);
    }
    // No application and no destination: the unknown program and an empty destination.
    EXPECT_EQ(flow.value().application, unknownApplicationIdentity());
    EXPECT_EQ(flow.value().destination, Destination{});
    EXPECT_EQ(flow.value().transportProtocol, NetworkTransportProtocol::kTcp);
    EXPECT_EQ(flow.value().direction, FlowDirection::kOutbound);
  }
}

// One message gains facts step by step and is converted again after each step, so a later
// expectation rests on all the fields set before it. Inserting a field early changes what the
// steps below it show.
TEST(SnapshotProjection, ApplicationIdentityNamesAndAttribution) {
  ScopedLanguage language(UILanguage::kEnglish);
  velk::v1::ApplicationIdentity m;
  ApplicationIdentity a =
      applicationIdentityFromSnapshot(m, velk::v1::EVIDENCE_QUALITY_UNSPECIFIED);
  EXPECT_FALSE(a.stableID.has_value());
  EXPECT_EQ(a.name, "");  // nothing names it: worded where it is shown
  EXPECT_EQ(applicationDisplayName(a), "Unknown process");
  EXPECT_EQ(a.attribution, AttributionQuality::kUnavailable);
  EXPECT_EQ(a.signingStatus, SigningStatus::kUnknown);

  // A process identifier alone lifts the attribution from unavailable to partial, even though the
  // core reports the evidence as unavailable. It doesn't give the program a name: the number shows
  // up in the displayed text and not in the name field.
  m.set_process_id(42);
  a = applicationIdentityFromSnapshot(m, velk::v1::EVIDENCE_QUALITY_UNAVAILABLE);
  EXPECT_EQ(a.name, "");
  EXPECT_EQ(a.processID, 42);
  EXPECT_EQ(applicationDisplayName(a), "Unknown process (PID 42)");
  {
    // The same value re-words itself after a language switch.
    ScopedLanguage chinese(UILanguage::kSimplifiedChinese);
    EXPECT_EQ(applicationDisplayName(a), "未知进程（PID 42）");
  }
  EXPECT_EQ(a.attribution, AttributionQuality::kPartial);

  // With no display name set, the name is the last path component: "/usr/bin/curl" gives "curl".
  m.set_executable_path("/usr/bin/curl");
  a = applicationIdentityFromSnapshot(m, velk::v1::EVIDENCE_QUALITY_EXACT);
  EXPECT_EQ(a.name, "curl");
  EXPECT_EQ(a.attribution, AttributionQuality::kExact);

  // Setting an empty string still marks the field as present, and presence decides. The name falls
  // back from "curl" to "" although the path is still set.
  m.set_display_name("");
  m.set_stable_id("stable");
  m.set_bundle_id("org.example");
  m.set_process_instance_id("42:3");
  m.set_version("1.2");
  m.set_signing_status(velk::v1::SIGNING_STATUS_INVALID);
  // The signature kind passes through as a plain number, so 99 comes out as 99. The signing
  // status, by contrast, is mapped onto a model enumeration.
  m.set_signature_kind(static_cast<velk::v1::SignatureKind>(99));
  m.set_signing_identifier("id");
  m.set_team_identifier("TEAM");
  a = applicationIdentityFromSnapshot(m, velk::v1::EVIDENCE_QUALITY_INFERRED);
  EXPECT_EQ(a.name, "");  // set, even empty, wins
  EXPECT_EQ(a.stableID, "stable");
  EXPECT_EQ(a.bundleIdentifier, "org.example");
  EXPECT_EQ(a.processInstanceID, "42:3");
  EXPECT_EQ(a.executablePath, "/usr/bin/curl");
  EXPECT_EQ(a.version, "1.2");
  EXPECT_EQ(a.signingStatus, SigningStatus::kInvalid);
  EXPECT_EQ(a.signatureKind, 99);
  EXPECT_EQ(a.signingIdentifier, "id");
  EXPECT_EQ(a.teamIdentifier, "TEAM");
  EXPECT_EQ(a.attribution, AttributionQuality::kPartial);
}

TEST(SnapshotProjection, FileActivityFields) {
  velk::v1::FileActivityRecord m;
  m.set_id(kFileA);
  m.set_timestamp_unix_ms(2'500);
  // The process version is the last piece between colons, here 3. No process identifier is set
  // yet, and the leading 501 must not be taken for one: processID is expected to be 0.
  m.set_process_instance_id("501:1700000000:3");
  m.set_event_kind(velk::v1::FILE_EVENT_KIND_EXECUTED);
  m.set_path("/tmp/x");
  // Clamped to the largest signed 64-bit value, as the byte counts of a flow are.
  m.set_file_size(std::numeric_limits<uint64_t>::max());
  m.set_executable_path("/bin/sh");
  m.set_is_platform_binary(true);
  m.set_path_was_truncated(true);
  Result<FileActivity> a = fileActivityFromSnapshot(m);
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(a.value().id, uuid(kFileA));
  EXPECT_EQ(a.value().timestamp.secondsSince1970, 2.5);
  EXPECT_EQ(a.value().processID, 0);
  EXPECT_EQ(a.value().processVersion, 3);
  EXPECT_EQ(a.value().operation, FileOperation::kExecuted);
  EXPECT_EQ(a.value().fileSize, std::numeric_limits<int64_t>::max());
  EXPECT_FALSE(a.value().destinationPath.has_value());
  EXPECT_FALSE(a.value().signingIdentifier.has_value());
  EXPECT_TRUE(a.value().isPlatformBinary);
  EXPECT_TRUE(a.value().pathWasTruncated);

  // The same message is changed and converted again. Event kind 0 falls back to modified, so an
  // activity of unknown kind is still shown.
  m.set_event_kind(static_cast<velk::v1::FileEventKind>(0));
  m.set_process_id(12);
  // Clearing the field removes its presence. The model must then hold no size at all, since a size
  // of 0 would claim that the file is empty.
  m.clear_file_size();
  a = fileActivityFromSnapshot(m);
  EXPECT_EQ(a.value().operation, FileOperation::kModified);
  EXPECT_EQ(a.value().processID, 12);
  EXPECT_FALSE(a.value().fileSize.has_value());
}

TEST(SnapshotProjection, CorrelationFields) {
  ScopedLanguage language(UILanguage::kEnglish);
  velk::v1::FileFlowCorrelation m;
  m.set_flow_id(kFlowA);
  m.add_file_event_ids(kFileA);
  // 0.25 has an exact binary form, so widening it from float to double changes nothing and the
  // comparison below can be exact.
  m.set_confidence(0.25f);
  m.set_quality(velk::v1::EVIDENCE_QUALITY_INFERRED);
  Result<FileNetworkCorrelation> c = correlationFromSnapshot(m);
  ASSERT_TRUE(c.ok());
  // A missing process instance becomes the fixed word "unknown" and not an empty text. It is part
  // of the value, so it does not change with the language.
  EXPECT_EQ(c.value().processInstanceID, "unknown");
  EXPECT_EQ(c.value().confidence, 0.25);
  EXPECT_TRUE(c.value().weakLink);
  // The correlation stores the weakLink flag and no sentence; the sentence is made from the flag
  // here, in English because of the language set at the top.
  EXPECT_EQ(correlationExplanation(c.value()),
            "Matched by PID and time window; process instance evidence is insufficient, so "
            "correlation confidence is low.");
  m.set_process_instance_id("1:2");
  m.set_quality(velk::v1::EVIDENCE_QUALITY_EXACT);
  c = correlationFromSnapshot(m);
  EXPECT_EQ(c.value().processInstanceID, "1:2");
  EXPECT_FALSE(c.value().weakLink);
}

// The order of checks is part of the contract, because just one bad identifier is reported and
// callers see its name. Moving a step in the projection changes the message for a response with
// several bad identifiers.
TEST(SnapshotProjection, MalformedIdentifiersNameTheFirstInStepOrder) {
  ScopedLanguage language(UILanguage::kSimplifiedChinese);
  // Each case breaks one identifier of an otherwise valid response, and sometimes a later one
  // too: the message names the first in the projection's order.
  velk::v1::SnapshotResponse valid;
  // The response has one identifier for each place that is checked, all valid, so that a case can
  // break them one at a time.
  addFlow(valid, kFlowA);
  velk::v1::FileFlowCorrelation* correlation = valid.add_file_flow_correlations();
  correlation->set_flow_id(kFlowA);
  correlation->add_file_event_ids(kFileA);
  valid.add_file_activities()->set_id(kFileA);
  velk::v1::SecurityFinding* finding = valid.add_findings();
  // A finding's own id is plain text and is not checked as a UUID; the flow ids it relates to are.
  finding->set_id("not-a-uuid-is-fine");
  finding->add_related_flow_ids(kFlowA);
  // Stops here if the base response does not project, since the cases below would then fail for a
  // reason other than the identifier they break.
  ASSERT_EQ(projectionError(valid), "(projected)");

  struct Case {
    std::function<void(velk::v1::SnapshotResponse&)> breakIt;
    const char* expected;
  };
  // The first case breaks a flow and a finding, and the third a correlation and a file activity;
  // in both the earlier step is named. An empty identifier is an error too and leaves nothing
  // after the colon. 32 hexadecimal digits without hyphens are refused. The last case appends a
  // bad id after a valid one, so checking the first related id is not enough.
  const Case cases[] = {
      {[](auto& r) {
         r.mutable_flows(0)->set_id("abc");
         r.mutable_findings(0)->set_related_flow_ids(0, "zzz");
       },
       "app.invalid_snapshot | flow.id 不是有效 UUID：abc"},
      {[](auto& r) { r.mutable_file_flow_correlations(0)->set_flow_id(""); },
       "app.invalid_snapshot | correlation.flow_id 不是有效 UUID："},
      {[](auto& r) {
         r.mutable_file_flow_correlations(0)->set_file_event_ids(0, "x");
         r.mutable_file_activities(0)->set_id("y");
       },
       "app.invalid_snapshot | correlation.file_event_id 不是有效 UUID：x"},
      {[](auto& r) { r.mutable_file_activities(0)->set_id("11111111111141118111111111111111"); },
       "app.invalid_snapshot | file_activity.id 不是有效 UUID：11111111111141118111111111111111"},
      {[](auto& r) { r.mutable_findings(0)->add_related_flow_ids("abc"); },
       "app.invalid_snapshot | finding.related_flow_id 不是有效 UUID：abc"},
  };
  for (const Case& c : cases) {
    // Works on a copy, so that the damage done by one case does not reach the next.
    velk::v1::SnapshotResponse response = valid;
    c.breakIt(response);
    EXPECT_EQ(projectionError(response), c.expected);
  }

  // The error keeps the field and the text found; its reason is worded when it is shown, in
  // the language in force then.
  velk::v1::SnapshotResponse response = valid;
  response.mutable_findings(0)->add_related_flow_ids("abc");
  Result<CoreSnapshotProjection> result = projectSnapshot(response);
  ASSERT_FALSE(result.ok());
  // The error is a variant. std::get throws if it holds another kind, which fails the test before
  // the comparisons.
  const VelkCoreClientError& error = std::get<VelkCoreClientError>(result.error());
  EXPECT_EQ(error, VelkCoreClientError::invalidIdentifier("finding.related_flow_id", "abc"));
  // Switched after the projection has failed: the error object made under Chinese must now give
  // its English wording.
  ScopedLanguage english(UILanguage::kEnglish);
  EXPECT_EQ(error.errorDescription(),
            "Velk Core returned invalid data: finding.related_flow_id is not a valid UUID: abc");
}

TEST(SnapshotProjection, FindingTextsSeverityAndEvidence) {
  ScopedLanguage language(UILanguage::kEnglish);
  velk::v1::SnapshotResponse response;
  velk::v1::SecurityFinding* f = response.add_findings();
  f->set_id("rule|key");
  f->set_rule_id("NET-BEACON-001");
  f->set_severity(velk::v1::SEVERITY_HIGH);
  // A title key in the message has no effect: the title expected below is the one ruleText gives
  // for the rule id.
  f->set_title_key("ignored.title");
  // Shown as 87% and not 88%: 0.875 times 100 is 87.5, and the fraction is cut off, not rounded.
  f->set_confidence(0.875f);
  f->set_detected_at_unix_ms(3'000);
  f->set_blockable_executable_path("/opt/x/bin");
  // The core may count more connections than it lists. No related ids are added here, so the count
  // of 5 stands.
  f->set_related_flow_count(5);
  velk::v1::FindingEvidence* e = f->add_evidence();
  e->set_key("launch_item.label");
  e->set_value("com.example.agent");
  e->set_quality(velk::v1::EVIDENCE_QUALITY_EXACT);
  e->set_source("risk_engine");
  e = f->add_evidence();
  e->set_key("custom.key");
  e->set_value("v");
  // A quality number outside the schema is worded "Not labeled", the same as an unspecified one,
  // and the evidence itself is still shown.
  e->set_quality(static_cast<velk::v1::EvidenceQuality>(42));

  const CoreSnapshotProjection p = project(response);
  ASSERT_EQ(p.findings.size(), 1u);
  const SecurityFinding& s = p.findings[0];
  const RuleText texts = ruleText("NET-BEACON-001");
  EXPECT_EQ(s.id, "rule|key");
  EXPECT_EQ(findingTitle(s), texts.title);
  EXPECT_EQ(findingSummary(s), texts.description);
  EXPECT_EQ(findingRecommendation(s), texts.recommendation);
  EXPECT_EQ(s.severity, RiskLevel::kHigh);
  EXPECT_EQ(s.ruleID, "NET-BEACON-001");
  EXPECT_EQ(s.detectedAt.secondsSince1970, 3.0);
  EXPECT_EQ(s.blockableExecutablePath, "/opt/x/bin");
  EXPECT_EQ(s.connectionCount, 5);
  EXPECT_FALSE(s.trustSubject.has_value());
  const std::vector<std::string> lines = findingEvidenceLines(s);
  // Two pieces of evidence in the order they were added, then the confidence line last.
  ASSERT_EQ(lines.size(), 3u);
  // Searches for parts of the line, so this test does not depend on the label given to the
  // evidence key. What it pins down is the quality, the worded source and the value.
  EXPECT_NE(lines[0].find("(Exact, source Risk engine)"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find(": com.example.agent"), std::string::npos) << lines[0];
  // A key without a label is shown as it stands, and an empty source leaves out the source part
  // together with its comma.
  EXPECT_EQ(lines[1], "custom.key: v (Not labeled)");
  EXPECT_EQ(lines[2], "Confidence: 87%");
  // No application id: the subject comes from the evidence.
  EXPECT_EQ(s.application, unknownApplicationIdentity());
  EXPECT_EQ(findingSubject(s), "com.example.agent");
}

TEST(SnapshotProjection, QualityLabelsAndConfidenceLines) {
  struct Case {
    int quality;
    const char* source;
    const char* zh;
    const char* en;
  };
  // The source "s" has no wording of its own and appears unchanged in both languages. The Chinese
  // lines use full-width punctuation, so the whole pattern of the line changes with the language
  // and not just its words.
  const Case cases[] = {
      {velk::v1::EVIDENCE_QUALITY_EXACT, "", "k：v（精确）", "k: v (Exact)"},
      {velk::v1::EVIDENCE_QUALITY_CORRELATED, "s", "k：v（关联，来源 s）",
       "k: v (Correlated, source s)"},
      {velk::v1::EVIDENCE_QUALITY_INFERRED, "", "k：v（推断）", "k: v (Inferred)"},
      {velk::v1::EVIDENCE_QUALITY_UNAVAILABLE, "", "k：v（不可用）", "k: v (Unavailable)"},
      {velk::v1::EVIDENCE_QUALITY_UNSPECIFIED, "", "k：v（未标注）", "k: v (Not labeled)"},
  };
  // Projected once, in either language: the lines are made in the language in force when they
  // are shown.
  for (const Case& c : cases) {
    velk::v1::SecurityFinding f;
    velk::v1::FindingEvidence* e = f.add_evidence();
    e->set_key("k");
    e->set_value("v");
    e->set_quality(static_cast<velk::v1::EvidenceQuality>(c.quality));
    e->set_source(c.source);
    // Two languages for projecting times two for showing give four combinations for each quality.
    // A text fixed during the projection would fail in the two where the languages differ.
    for (UILanguage projectedIn : {UILanguage::kSimplifiedChinese, UILanguage::kEnglish}) {
      // The lambda limits the first language to the conversion, so that its scope has ended before
      // the lines are made.
      Result<SecurityFinding> s = [&] {
        ScopedLanguage language(projectedIn);
        return securityFindingFromSnapshot(f, {}, {});
      }();
      ASSERT_TRUE(s.ok());
      for (UILanguage lang : {UILanguage::kSimplifiedChinese, UILanguage::kEnglish}) {
        ScopedLanguage language(lang);
        const std::vector<std::string> lines = findingEvidenceLines(s.value());
        // The confidence is not set, so it reads as 0 and still gives a line of its own after the
        // evidence.
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0], lang == UILanguage::kEnglish ? c.en : c.zh);
        EXPECT_EQ(lines[1], lang == UILanguage::kEnglish ? "Confidence: 0%" : "置信度：0%");
      }
    }
  }

  // The percentage is cut toward zero: 99.9 gives 99, and -1.5 gives -1 where rounding down would
  // give -2. A confidence just under 1 is therefore not shown as full certainty.
  const std::pair<float, const char*> confidences[] = {{0.875f, "置信度：87%"},
                                                       {1.0f, "置信度：100%"},
                                                       {0.999f, "置信度：99%"},
                                                       {-0.015f, "置信度：-1%"}};
  ScopedLanguage language(UILanguage::kSimplifiedChinese);
  for (const auto& [confidence, line] : confidences) {
    velk::v1::SecurityFinding f;
    f.set_confidence(confidence);
    Result<SecurityFinding> s = securityFindingFromSnapshot(f, {}, {});
    const std::vector<std::string> lines = findingEvidenceLines(s.value());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], line) << confidence;
  }
  // Not a number, or too large to be a whole percentage: no confidence line.
  for (float confidence :
       {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 1e30f}) {
    // With no evidence and no usable confidence the list is empty. Converting NaN, infinity or
    // 1e32 (1e30 times 100) to an integer is undefined in C++, so such values have to be ruled out
    // before the conversion.
    velk::v1::SecurityFinding f;
    f.set_confidence(confidence);
    EXPECT_TRUE(findingEvidenceLines(securityFindingFromSnapshot(f, {}, {}).value()).empty())
        << confidence;
  }
}

TEST(SnapshotProjection, FindingSeverities) {
  // Unspecified and the unknown number 9 both come out as low, so a finding always has a severity
  // to show.
  const std::pair<int, RiskLevel> cases[] = {{velk::v1::SEVERITY_UNSPECIFIED, RiskLevel::kLow},
                                             {velk::v1::SEVERITY_LOW, RiskLevel::kLow},
                                             {velk::v1::SEVERITY_MEDIUM, RiskLevel::kMedium},
                                             {velk::v1::SEVERITY_HIGH, RiskLevel::kHigh},
                                             {velk::v1::SEVERITY_CRITICAL, RiskLevel::kCritical},
                                             {9, RiskLevel::kLow}};
  for (const auto& [number, level] : cases) {
    velk::v1::SecurityFinding f;
    f.set_severity(static_cast<velk::v1::Severity>(number));
    EXPECT_EQ(securityFindingFromSnapshot(f, {}, {}).value().severity, level) << number;
  }
}

TEST(SnapshotProjection, FindingApplicationsComeFromTheLatestFlow) {
  velk::v1::SnapshotResponse response;
  // Both flows carry the stable id "shared", the key by which findings find their program. The
  // second one replaces the first in the index, so the expected name is "New".
  addFlow(response, kFlowA, "shared")->mutable_application()->set_display_name("Old");
  addFlow(response, kFlowB, "shared")->mutable_application()->set_display_name("New");
  velk::v1::SecurityFinding* known = response.add_findings();
  known->set_application_id("shared");
  velk::v1::FindingEvidence* e = known->add_evidence();
  // This evidence could serve as the finding's subject. All three findings carry it, so whether a
  // subject appears depends on the application id alone.
  e->set_key("launch_item.label");
  e->set_value("label");
  // An id that no flow has: the program is the unknown one, yet the id still counts as naming a
  // program, so no subject is given. The evidence is copied through `e`, which stays valid because
  // protobuf does not move submessages when the repeated field grows.
  velk::v1::SecurityFinding* unknown = response.add_findings();
  unknown->set_application_id("nobody");
  *unknown->add_evidence() = *e;
  // The one finding without an application id, and so the one whose subject is taken from the
  // evidence.
  velk::v1::SecurityFinding* none = response.add_findings();
  *none->add_evidence() = *e;

  const CoreSnapshotProjection p = project(response);
  ASSERT_EQ(p.findings.size(), 3u);
  EXPECT_EQ(p.findings[0].application.name, "New");
  EXPECT_FALSE(findingSubject(p.findings[0]).has_value());
  EXPECT_EQ(p.findings[1].application, unknownApplicationIdentity());
  EXPECT_FALSE(findingSubject(p.findings[1]).has_value());
  EXPECT_EQ(p.findings[2].application, unknownApplicationIdentity());
  EXPECT_EQ(findingSubject(p.findings[2]), "label");

  // Without flows every finding names the unknown program, and an id still hides the subject.
  response.clear_flows();
  const CoreSnapshotProjection q = project(response);
  EXPECT_EQ(q.findings[0].application, unknownApplicationIdentity());
  EXPECT_FALSE(findingSubject(q.findings[0]).has_value());
}

TEST(SnapshotProjection, FindingFileActivitiesFromCorrelationsOfItsConnections) {
  // No flows are added at all: findings and correlations are joined by flow id alone, and that id
  // need not belong to a flow in the response.
  velk::v1::SnapshotResponse response;
  // Each call adds a separate correlation, so one connection can have its files spread over
  // several of them.
  auto correlate = [&](const char* flow, std::initializer_list<const char*> files) {
    velk::v1::FileFlowCorrelation* c = response.add_file_flow_correlations();
    c->set_flow_id(flow);
    for (const char* file : files) c->add_file_event_ids(file);
  };
  correlate(kFlowA, {kFileA, kFileB});
  correlate(kFlowA, {kFileB});  // names kFileB again: adds nothing
  correlate(kFlowB, {kFileC});  // another connection
  velk::v1::SecurityFinding* f = response.add_findings();
  f->add_related_flow_ids(kFlowA);
  f->add_related_flow_ids("11111111-1111-4111-8111-111111111111");  // the same, again
  f->set_related_flow_count(1);
  // Its connection appears in no correlation, so it must end up with no files rather than with
  // those of the other finding.
  velk::v1::SecurityFinding* g = response.add_findings();
  g->add_related_flow_ids("33333333-3333-4333-8333-333333333333");

  const CoreSnapshotProjection p = project(response);
  ASSERT_EQ(p.findings.size(), 2u);
  // Sorted on a copy, comparing raw bytes, so that the test fixes which files are found and not
  // their order. The list must hold kFileB once although two correlations name it.
  std::vector<Uuid> ids = p.findings[0].fileActivityIDs;
  std::sort(ids.begin(), ids.end(), [](const Uuid& a, const Uuid& b) { return a.bytes < b.bytes; });
  EXPECT_EQ(ids, (std::vector<Uuid>{uuid(kFileA), uuid(kFileB)}));
  // Unlike the files, repeated connection ids are kept: the same id twice gives two entries. That
  // makes the expected count max(1, 2) = 2.
  EXPECT_EQ(p.findings[0].connectionIDs.size(), 2u);
  // The larger of the core's count and the ids carried.
  EXPECT_EQ(p.findings[0].connectionCount, 2);
  EXPECT_TRUE(p.findings[1].fileActivityIDs.empty());
}

// A subject needs both the path and the signer. Neither, the path alone and the signer alone each
// give nothing, so a half-known program can't become a subject for trust.
TEST(SnapshotProjection, TrustSubjects) {
  velk::v1::TrustSubject m;
  EXPECT_FALSE(trustSubjectFromSnapshot(m).has_value());
  m.set_executable_path("/bin/x");
  EXPECT_FALSE(trustSubjectFromSnapshot(m).has_value());
  m.set_signer("team_signed:ABC");
  EXPECT_EQ(trustSubjectFromSnapshot(m), (TrustSubject{"/bin/x", "team_signed:ABC"}));
  m.clear_executable_path();
  EXPECT_FALSE(trustSubjectFromSnapshot(m).has_value());
}

TEST(SnapshotProjection, RulesBlocksAndApprovals) {
  ScopedLanguage language(UILanguage::kEnglish);
  velk::v1::SnapshotResponse response;
  velk::v1::RuleStatus* r = response.add_rules();
  r->set_rule_id("NET-ASN-001");
  r->set_state(velk::v1::RULE_STATE_ACTIVE);
  r->set_auto_block(true);
  r->set_severity_override(velk::v1::SEVERITY_CRITICAL);
  r = response.add_rules();
  r->set_rule_id("X");
  // An unspecified state counts as skipped with no missing capabilities listed, and so does the
  // unknown number 12 further down. A rule is therefore not shown as active unless the core says
  // so.
  r->set_state(velk::v1::RULE_STATE_UNSPECIFIED);
  r = response.add_rules();
  r->set_state(velk::v1::RULE_STATE_SKIPPED);
  r->add_missing_capabilities("file_events");
  r->add_missing_capabilities("inbound_flows");
  // Setting the override to unspecified still makes it present, so it maps to low. The rule before
  // this one never sets it and must have no override at all.
  r->set_severity_override(velk::v1::SEVERITY_UNSPECIFIED);
  r = response.add_rules();
  r->set_state(velk::v1::RULE_STATE_DISABLED);
  r = response.add_rules();
  r->set_state(static_cast<velk::v1::RuleState>(12));

  velk::v1::BlockedProgram* b = response.add_blocked_programs();
  b->set_executable_path("/a");
  b->set_source(velk::v1::BLOCK_SOURCE_AUTOMATIC);
  b->set_rule_id("NET-PORT-001");
  b->set_blocked_at_unix_ms(1'000);
  // An entry without an executable path is dropped, which is why three entries give two blocked
  // programs.
  response.add_blocked_programs()->set_source(velk::v1::BLOCK_SOURCE_MANUAL);  // empty path
  b = response.add_blocked_programs();
  b->set_executable_path("/b");
  // An unspecified source counts as manual. The rule id and the time are not set either: the first
  // becomes an empty optional, the second the zero date.
  b->set_source(velk::v1::BLOCK_SOURCE_UNSPECIFIED);

  velk::v1::TrustedBehavior* t = response.add_trusted_behaviors();
  t->set_rule_id("APP-SIGN-001");
  t->mutable_subject()->set_executable_path("/a");
  t->mutable_subject()->set_signer("ad_hoc");
  t->set_trusted_at_unix_ms(2'000);
  // Above the 32-bit signed limit of 2,147,483,647 but within the unsigned one, so the model must
  // hold the count in a wider type.
  t->set_suppressed_findings(4'000'000'000u);
  t = response.add_trusted_behaviors();
  // Has a path but no signer, so it yields no trust subject and the entry is left out; the next
  // one has no subject at all and goes the same way. One of the three remains.
  t->mutable_subject()->set_executable_path("/no-signer");
  response.add_trusted_behaviors()->set_rule_id("no subject");

  const CoreSnapshotProjection p = project(response);
  ASSERT_EQ(p.rules.size(), 5u);
  EXPECT_EQ(p.rules[0].id, "NET-ASN-001");
  EXPECT_EQ(localize(p.rules[0].title), "First connection to a new network operator");
  EXPECT_EQ(localize(p.rules[0].summary), ruleText("NET-ASN-001").description);
  EXPECT_EQ(p.rules[0].state, DetectionRule::State(DetectionRule::Active{}));
  EXPECT_EQ(p.rules[0].severityOverride, RiskLevel::kCritical);
  EXPECT_TRUE(p.rules[0].autoBlock);
  EXPECT_EQ(p.rules[1].state, DetectionRule::State(DetectionRule::Skipped{}));
  EXPECT_FALSE(p.rules[1].severityOverride.has_value());
  // Rule "X" has no text of its own and gets the general title, so a rule unknown to the
  // application can still be listed.
  EXPECT_EQ(localize(p.rules[1].title), "Network behavior needs attention");
  // The missing capabilities keep the order in which the core sent them.
  EXPECT_EQ(p.rules[2].state,
            DetectionRule::State(DetectionRule::Skipped{{"file_events", "inbound_flows"}}));
  EXPECT_EQ(p.rules[2].severityOverride, RiskLevel::kLow);
  EXPECT_EQ(p.rules[3].state, DetectionRule::State(DetectionRule::Disabled{}));
  EXPECT_EQ(p.rules[4].state, DetectionRule::State(DetectionRule::Skipped{}));

  ASSERT_EQ(p.blockedPrograms.size(), 2u);
  EXPECT_EQ(p.blockedPrograms[0],
            (BlockedProgram{"/a", BlockedProgram::Source::kAutomatic, "NET-PORT-001", Date{1.0}}));
  EXPECT_EQ(p.blockedPrograms[1],
            (BlockedProgram{"/b", BlockedProgram::Source::kManual, std::nullopt, Date{0}}));

  ASSERT_EQ(p.trustedBehaviors.size(), 1u);
  // The title is held as its Chinese text although English is in force, because that text is what
  // localize looks up when the title is shown.
  EXPECT_EQ(p.trustedBehaviors[0],
            (TrustedBehavior{"APP-SIGN-001", "应用签名不可信", TrustSubject{"/a", "ad_hoc"},
                             Date{2.0}, 4'000'000'000}));
  EXPECT_EQ(localize(p.trustedBehaviors[0].ruleTitle), "Untrusted application signature");
}

TEST(SnapshotProjection, CapabilitiesDiagnosticsAndStorage) {
  velk::v1::SnapshotResponse response;
  velk::v1::CollectorCapabilities* c = response.mutable_effective_capabilities();
  c->set_network_metadata(true);
  c->set_inbound_flows(true);
  c->set_enforcement(true);  // not read
  c->set_launch_item_inventory(true);
  c->set_device_management(true);
  response.set_monitoring_paused(true);
  velk::v1::IngestDiagnostics* d = response.mutable_ingest_diagnostics();
  d->set_rejected_observations(3);
  velk::v1::RejectionCount* rc = d->add_rejections();
  rc->set_code("schema.decode_failed");
  rc->set_count(3);
  velk::v1::StorageStatus* s = response.mutable_storage();
  s->set_flow_count(9);
  s->set_retention_ms(86'400'000);

  const CoreSnapshotProjection p = project(response);
  // Starts from the defaults and sets just the four fields expected, so comparing the whole value
  // also shows that the enforcement flag altered nothing.
  CoreCapabilitySummary expected;
  expected.networkMetadata = true;
  expected.inboundFlows = true;
  expected.hostInventories.launchItems = true;
  expected.hostInventories.deviceManagement = true;
  EXPECT_EQ(p.capabilities, expected);
  EXPECT_TRUE(p.monitoringPaused);
  EXPECT_EQ(p.ingestDiagnostics.rejectedObservations, 3u);
  ASSERT_EQ(p.ingestDiagnostics.rejections.size(), 1u);
  EXPECT_EQ(p.ingestDiagnostics.rejections[0].code, "schema.decode_failed");
  // Rejections were counted but no time was sent. The time stays absent and does not become 1970.
  EXPECT_FALSE(p.ingestDiagnostics.lastRejectedAt.has_value());
  ASSERT_TRUE(p.storage.has_value());
  EXPECT_EQ(p.storage->flowCount, 9u);
  // 86,400,000 milliseconds divided by 1,000 are 86,400 seconds, one day.
  EXPECT_EQ(p.storage->retention, 86'400.0);
}

TEST(SnapshotProjection, Geolocation) {
  velk::v1::IpLocation m;
  // An empty location still gives a usable value: the address comes from the argument, not from
  // the message, and the source is filled in regardless.
  IPGeolocation g = ipGeolocationFromLocation("198.51.100.1", m);
  EXPECT_EQ(g.ipAddress, "198.51.100.1");
  EXPECT_FALSE(g.city || g.region || g.countryCode || g.countryName || g.organization ||
               g.autonomousSystemNumber || g.latitude || g.longitude);
  EXPECT_FALSE(g.source.empty());
  EXPECT_EQ(g.source, locationSourceLabel());
  m.set_city("Berlin");
  m.set_region("BE");
  m.set_country_code("DE");
  m.set_country_name("Germany");
  m.set_autonomous_system_number(3320);
  m.set_organization("DTAG");
  m.set_latitude(52.5);
  // Zero is a real longitude and must not be taken for a missing one. An empty optional does not
  // equal 0.0, so the check at the end fails if the value is lost.
  m.set_longitude(0.0);
  g = ipGeolocationFromLocation("198.51.100.1", m);
  EXPECT_EQ(g.city, "Berlin");
  EXPECT_EQ(g.region, "BE");
  EXPECT_EQ(g.countryCode, "DE");
  EXPECT_EQ(g.countryName, "Germany");
  EXPECT_EQ(g.autonomousSystemNumber, "AS3320");
  EXPECT_EQ(g.organization, "DTAG");
  EXPECT_EQ(g.latitude, 52.5);
  EXPECT_EQ(g.longitude, 0.0);
}

// The projection keeps the rules' and findings' texts as values: what it made in one language
// is shown in the language in force when it is shown, at once after a change.
TEST(SnapshotProjection, TextsFollowTheLanguageInForceNotTheOneOfTheProjection) {
  velk::v1::SnapshotResponse response;
  response.add_rules()->set_rule_id("NET-ASN-001");
  velk::v1::SecurityFinding* f = response.add_findings();
  f->set_id("f");
  f->set_rule_id("APP-SIGN-001");
  velk::v1::FindingEvidence* e = f->add_evidence();
  e->set_key("process.executable_path");
  e->set_value("/tmp/x");
  e->set_quality(velk::v1::EVIDENCE_QUALITY_EXACT);
  e->set_source("collector");
  // A finding that names no program is shown by its primary evidence, worded when shown.
  velk::v1::SecurityFinding* control = response.add_findings();
  control->set_id("g");
  control->set_rule_id("APP-SIGN-001");
  velk::v1::FindingEvidence* kind = control->add_evidence();
  kind->set_key("security_control.kind");
  kind->set_value("system_integrity_protection");
  // The projection is made under Chinese inside the lambda and kept as const, so both blocks below
  // read the very same values and nothing is converted a second time.
  const CoreSnapshotProjection p = [&] {
    ScopedLanguage language(UILanguage::kSimplifiedChinese);
    return project(response);
  }();
  {
    ScopedLanguage language(UILanguage::kSimplifiedChinese);
    EXPECT_EQ(localize(p.rules[0].title), "首次连接到新的网络运营商");
    EXPECT_EQ(findingTitle(p.findings[0]), "应用签名不可信");
    EXPECT_EQ(findingEvidenceLines(p.findings[0])[0], "进程程序：/tmp/x（精确，来源 采集器）");
    EXPECT_EQ(findingSubject(p.findings[1]), localize("系统完整性保护（SIP）"));
  }
  ScopedLanguage language(UILanguage::kEnglish);
  EXPECT_EQ(localize(p.rules[0].title), "First connection to a new network operator");
  EXPECT_EQ(findingTitle(p.findings[0]), ruleText("APP-SIGN-001").title);
  EXPECT_EQ(findingEvidenceLines(p.findings[0])[0],
            "Process program: /tmp/x (Exact, source Collector)");
  // The finding has no application id, so its program is the unknown one; the name is made when
  // asked for and is therefore English here.
  EXPECT_EQ(findingApplicationName(p.findings[0]), "Unknown process");
  EXPECT_EQ(findingSubject(p.findings[1]), localize("系统完整性保护（SIP）"));
  // Needed beside the equality above, which would also hold if localize gave its key back
  // unchanged. This line makes sure that the subject really is worded in English.
  EXPECT_NE(findingSubject(p.findings[1]), "系统完整性保护（SIP）");
}

}  // namespace
}  // namespace velk::app
