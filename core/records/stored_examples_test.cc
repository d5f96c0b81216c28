// The stored texts of the record formats' worked examples (testdata/, one line each) read
// and are written back byte for byte, and the empty records have their fixed texts.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/records/decision_records.h"
#include "core/records/file_activity_record.h"
#include "core/records/finding_record.h"
#include "core/records/flow_record.h"
#include "core/records/host_state_record.h"
#include "core/records/record_test_util.h"

namespace velk::core {
namespace {

using testing::read_ok;
using testing::testdata;
using testing::write;

// Reads the example through the record's own entry, checks it is written back unchanged
// and returns it for the content checks.
template <class T>
T round_trip(const std::string& file) {
  // The helper is shared by all the example tests, so the trace puts the file name into each
  // failure raised below.
  SCOPED_TRACE(file);
  const std::string text = testdata(file);
  EXPECT_FALSE(text.empty());
  Result<T> read = T::from_json(text);
  EXPECT_TRUE(read.ok()) << read.error().message;
  // A failed read has already been reported above. Returning a default record avoids taking
  // value() from an error and lets the caller run on, so its content checks may add failures that
  // only follow from this one.
  if (!read.ok()) return T{};
  std::string written;
  read->serialize(written);
  // The comparison is on bytes, so key order, number spelling and spacing all count. testdata()
  // opens the file in binary mode, which means a stray byte after the record, such as a final
  // newline, takes part in it too.
  EXPECT_EQ(written, text);
  return std::move(read).value();
}

TEST(StoredExamplesTest, NetworkFlowReadsAndIsWrittenBackUnchanged) {
  const NetworkFlow flow = round_trip<NetworkFlow>("network_flow.json");
  EXPECT_EQ(format_uuid(flow.id), "5f0c6a8e-2b1d-4c3e-9a7f-0d1e2f3a4b5c");
  EXPECT_EQ(flow.last_seen_unix_ms, 1765800042000);
  // ASSERT rather than EXPECT, because the lines below dereference the optional and must not run
  // when it is empty.
  ASSERT_TRUE(flow.application.has_value());
  EXPECT_EQ(flow.application->stable_id, "bundle:com.example.editor");
  EXPECT_EQ(flow.application->process_id, 4242u);
  EXPECT_FALSE(flow.application->process_instance_id.has_value());
  EXPECT_EQ(flow.application->signing_status, SigningStatus::kTrusted);
  EXPECT_EQ(flow.application->signature_kind, SignatureKind::kDeveloperId);
  EXPECT_EQ(format_ip(flow.destination.ip_address), "192.0.2.10");
  EXPECT_EQ(flow.destination.port, 443);
  EXPECT_EQ(flow.destination.autonomous_system_number, 64500u);
  EXPECT_EQ(flow.state, FlowState::kClosed);
  EXPECT_FALSE(flow.capabilities.domain_attribution);
  EXPECT_TRUE(flow.capabilities[Capability::kDeviceManagement]);
  EXPECT_EQ(flow.hostname_quality, EvidenceQuality::kCorrelated);
  EXPECT_EQ(flow.bytes_sent_increased_after_unix_ms, 1765800010000);
}

TEST(StoredExamplesTest, FileRecordsReadAndAreWrittenBackUnchanged) {
  const FileActivityRecord event = round_trip<FileActivityRecord>("file_activity_record.json");
  EXPECT_EQ(event.event_kind, FileEventKind::kOpenedForRead);
  EXPECT_EQ(event.file_size, 2048u);
  EXPECT_FALSE(event.team_identifier.has_value());

  // The correlation example points at the other two: its flow_id is the id in network_flow.json,
  // and its single event id and earliest read time come from the event read above. Changing an id
  // or that timestamp in one file means changing it in the others.
  const FileFlowCorrelation correlation =
      round_trip<FileFlowCorrelation>("file_flow_correlation.json");
  EXPECT_EQ(correlation.flow_id, *parse_uuid("5f0c6a8e-2b1d-4c3e-9a7f-0d1e2f3a4b5c"));
  ASSERT_EQ(correlation.file_event_ids.size(), 1u);
  EXPECT_EQ(correlation.file_event_ids[0], event.id);
  EXPECT_EQ(correlation.file_event_kinds,
            std::vector<FileEventKind>{FileEventKind::kOpenedForRead});
  // The f suffix matters for a float field: 0.85 has no exact binary form, so the nearest float
  // and the nearest double differ, and comparing a float with plain 0.85 would fail.
  EXPECT_EQ(correlation.confidence, 0.85f);
  EXPECT_EQ(correlation.earliest_read_unix_ms, event.timestamp_unix_ms);
}

TEST(StoredExamplesTest, FindingReadsAndIsWrittenBackUnchanged) {
  const SecurityFinding finding = round_trip<SecurityFinding>("security_finding.json");
  EXPECT_EQ(finding.severity, Severity::kHigh);
  EXPECT_EQ(finding.related_flow_count, 1u);
  ASSERT_EQ(finding.evidence.size(), 1u);
  // The braced value stands in its own parentheses because the preprocessor would otherwise split
  // the macro arguments at the commas inside the braces. The measured number is held as text,
  // hence "6100000" in quotes.
  EXPECT_EQ(finding.evidence[0], (FindingEvidence{"network.bytes_sent", "6100000",
                                                  EvidenceQuality::kExact, "collector"}));
  EXPECT_EQ(finding.confidence, 0.8f);
  ASSERT_TRUE(finding.trust_subject.has_value());
  EXPECT_EQ(finding.trust_subject->signer, "team_signed:Q7R2M4K8T1");
}

TEST(StoredExamplesTest, DecisionRecordsReadAndAreWrittenBackUnchanged) {
  const RuleSettings settings = round_trip<RuleSettings>("rule_settings.json");
  EXPECT_EQ(settings.setting("APP-SIGN-001"), (RuleSetting{false, std::nullopt, false}));
  EXPECT_EQ(settings.setting("NET-UPLOAD-001"), (RuleSetting{true, Severity::kCritical, true}));
  // This rule must come out as the default, which EmptyRecordsHaveTheirFixedTexts below spells out
  // as enabled, with no severity override and no auto block.
  EXPECT_TRUE(settings.setting("NET-PORT-001").is_default());

  const EnforcementState enforcement = round_trip<EnforcementState>("enforcement_state.json");
  ASSERT_EQ(enforcement.blocked_programs.size(), 1u);
  EXPECT_EQ(enforcement.blocked_programs[0].source, BlockSource::kManual);
  EXPECT_FALSE(enforcement.blocked_programs[0].rule_id.has_value());
  EXPECT_EQ(enforcement.user_allowed_paths, std::set<std::string>{"/usr/local/bin/tool"});

  const TrustState trust = round_trip<TrustState>("trust_state.json");
  ASSERT_EQ(trust.behaviors.size(), 1u);
  EXPECT_EQ(trust.behaviors[0].rule_id, "NET-PORT-001");
  EXPECT_EQ(trust.behaviors[0].trusted_at_unix_ms, 1765800200000);
}

// A host state with every section and every item record, hand-written from the key lists.
TEST(StoredExamplesTest, FullHostStateReadsAndIsWrittenBackUnchanged) {
  const HostState state = round_trip<HostState>("host_state.json");
  // Stops here unless exactly nine sections were read, since the at() lookups further down throw
  // for a missing key. Adding a section to the example means raising this count.
  ASSERT_EQ(state.inventories.size(), 9u);
  size_t section = 0;
  for (const auto& [key, stored] : state.inventories) {
    // The counter runs 0 to 8 along the map's order, so the keys must be the consecutive
    // enumerator values from zero. If section 3 were missing, key 4 would meet counter 3 and fail.
    EXPECT_EQ(static_cast<size_t>(key), section);
    EXPECT_EQ(stored.inventory.data.section(), key);  // filed under its own section
    ++section;
  }
  // std::get by type throws when the section holds another kind of data, so each of these lookups
  // also checks that the reader chose the right item type for the section.
  const auto& launch_items = std::get<std::vector<LaunchItem>>(
      state.inventories.at(InventorySection::kLaunchItems).inventory.data.value);
  ASSERT_EQ(launch_items.size(), 2u);
  // The label holds a quote, a backslash, a tab and the control character 0x1F, none of which may
  // stand raw in a JSON string. It therefore exercises unescaping on reading and the same escapes
  // on writing.
  EXPECT_EQ(launch_items[0].label, "Updater \"nightly\"\\\t\x1f");
  EXPECT_EQ(launch_items[0].program->quarantined, true);
  EXPECT_EQ(launch_items[1].program, std::nullopt);

  const HostInventory& applications =
      state.inventories.at(InventorySection::kApplications).inventory;
  EXPECT_EQ(applications.status, InventoryStatus::kPartial);
  EXPECT_EQ(applications.rejected_items, 2u);

  const auto& processes = std::get<std::vector<ProcessRecord>>(
      state.inventories.at(InventorySection::kProcesses).inventory.data.value);
  // INT64_MIN is the edge case for signed parsing: its magnitude is one more than INT64_MAX, so
  // reading the digits as a positive int64 and negating afterwards would overflow.
  EXPECT_EQ(processes[1].start_unix_ms, INT64_MIN);

  const auto& sockets = std::get<std::vector<ListeningSocket>>(
      state.inventories.at(InventorySection::kListeningSockets).inventory.data.value);
  // An IPv4-mapped IPv6 address must stay in that form and not collapse to plain IPv4, or the text
  // written back would change.
  EXPECT_TRUE(sockets[2].local_address.is_v4_mapped());

  const auto& configuration = std::get<NetworkConfiguration>(
      state.inventories.at(InventorySection::kNetworkConfiguration).inventory.data.value);
  EXPECT_EQ(configuration.dns_servers.size(), 3u);
  EXPECT_EQ(format_ip(configuration.dns_servers[2]), "1.1.1.1");  // list order kept

  EXPECT_EQ(state.unavailable.at(InventorySection::kProcesses),
            (UnavailableSection{InventoryStatus::kPermissionDenied, std::nullopt}));
  EXPECT_EQ(state.known_dns_servers.at("utun3|").size(), 1u);
  // Processes has a stored inventory, read above, and is also listed as unavailable. The stored
  // inventory alone must not make the section count as inventoried, while launch items do count.
  EXPECT_FALSE(state.is_inventoried(InventorySection::kProcesses));
  EXPECT_TRUE(state.is_inventoried(InventorySection::kLaunchItems));
  ASSERT_EQ(state.findings.size(), 1u);
  EXPECT_EQ(state.findings[0].finding.confidence, 0.9f);
  EXPECT_EQ(state.findings[0].last_observed_unix_ms, 1765800900000);
}

// Default records are written with every member present, empty containers and null included, and
// without whitespace. Leaving out an empty member or reordering keys would break these texts.
TEST(StoredExamplesTest, EmptyRecordsHaveTheirFixedTexts) {
  EXPECT_EQ(write(TrustState{}), R"({"behaviors":[]})");
  EXPECT_EQ(write(RuleSettings{}), R"({"rules":{}})");
  EXPECT_EQ(write(EnforcementState{}), R"({"blocked_programs":[],"user_allowed_paths":[]})");
  EXPECT_EQ(write(HostState{}),
            R"({"inventories":{},"unavailable":{},"known_dns_servers":{},"findings":[]})");
  EXPECT_EQ(write(RuleSetting{}),
            R"({"enabled":true,"severity_override":null,"auto_block":false})");
}

// An empty array is accepted as a record with no members, just like an empty object, and
// whitespace may stand around and inside the braces.
TEST(StoredExamplesTest, EmptyFormsReadAsTheEmptyRecords) {
  for (const char* text : {"{}", "[]", " { } "}) {
    SCOPED_TRACE(text);
    // read_ok also returns a default record when the read fails, so equality alone would prove
    // nothing; its own check inside is what reports the failure.
    EXPECT_EQ(read_ok<TrustState>(text), TrustState{});
    EXPECT_EQ(read_ok<RuleSettings>(text), RuleSettings{});
    EXPECT_EQ(read_ok<EnforcementState>(text), EnforcementState{});
    EXPECT_EQ(read_ok<HostState>(text), HostState{});
  }
  // Each text carries the members of one record but is read as all four, so a reader has to accept
  // keys it does not know. The last text also leaves out three of the host state's members, which
  // must be allowed.
  for (const char* text :
       {R"({"behaviors":[]})", R"({"rules":{}})",
        R"({"blocked_programs":[],"user_allowed_paths":[]})", R"({"findings":[]})"}) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(TrustState::from_json(text).ok());
    EXPECT_TRUE(RuleSettings::from_json(text).ok());
    EXPECT_TRUE(EnforcementState::from_json(text).ok());
    EXPECT_TRUE(HostState::from_json(text).ok());
  }
  // The other records require members, so an empty object names the first one.
  Result<NetworkFlow> flow = NetworkFlow::from_json("{}");
  ASSERT_FALSE(flow.ok());
  // Columns count from 1, so in "{}" column 2 is the closing brace: the missing member is noticed
  // only when the object ends.
  EXPECT_EQ(flow.error().message, "missing field `id` at line 1 column 2");
  // read_error gives an empty string when the text reads, so these comparisons fail on an
  // unexpected success as well as on a different message.
  EXPECT_EQ(testing::read_error<SecurityFinding>("{}"), "missing field `id`");
  EXPECT_EQ(testing::read_error<FileActivityRecord>("{}"), "missing field `id`");
  EXPECT_EQ(testing::read_error<FileFlowCorrelation>("{}"), "missing field `flow_id`");
}

// A rejected single-row record becomes the store's encoding error with the full text.
TEST(StoredExamplesTest, ReadErrorsCarryTheirPosition) {
  Result<RuleSettings> settings = RuleSettings::from_json("{}x");
  ASSERT_FALSE(settings.ok());
  // The "{}" is a complete rule settings record by itself, so the error can come only from the
  // leftover x, the third character.
  EXPECT_EQ(settings.error().message, "trailing characters at line 1 column 3");
  EXPECT_EQ(settings.error().code, records::kReadErrorCode);
}

}  // namespace
}  // namespace velk::core
