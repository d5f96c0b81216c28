/*
 * Pins how numbers and messages of the core's schema become the client's model values. The
 * enumeration tests feed known numbers and then numbers outside the known range, since a stray
 * number must give a default value instead of an error. The table tests run one function over rows
 * of input and expected result. The message tests build a protobuf message, convert it, and check
 * fields, units, equality and hash. The tests share no state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include "app/client/snapshot_projection.h"

namespace velk::app {
namespace {

// The schema numbers and messages as model values.

TEST(SnapshotValues, SchemaEnumerationsFallBack) {
  // Only 2 means UDP; the unset 0 and the unknown 9 both read as TCP, just like 1.
  EXPECT_EQ(transportFromSchema(2), NetworkTransportProtocol::kUdp);
  EXPECT_EQ(transportFromSchema(1), NetworkTransportProtocol::kTcp);
  EXPECT_EQ(transportFromSchema(0), NetworkTransportProtocol::kTcp);
  EXPECT_EQ(transportFromSchema(9), NetworkTransportProtocol::kTcp);
  // Inbound needs an exact 2, so an unknown number such as 7 reads as outbound.
  EXPECT_EQ(directionFromSchema(2), FlowDirection::kInbound);
  EXPECT_EQ(directionFromSchema(1), FlowDirection::kOutbound);
  EXPECT_EQ(directionFromSchema(7), FlowDirection::kOutbound);

  using S = DestinationContext::AddressScope;
  // The position in this array is the schema number: 4 gives kLoopback, for example. Positions 0
  // and 8 are both kUnspecified, the last one standing for a number just past the named scopes.
  const S scopes[] = {S::kUnspecified, S::kPublicAddress,  S::kPrivateNetwork,
                      S::kShared,      S::kLoopback,       S::kLinkLocal,
                      S::kMulticast,   S::kSpecialPurpose, S::kUnspecified};
  // The bound must match the length of the array above; the streamed number tells which scope
  // failed.
  for (int i = 0; i < 9; ++i) EXPECT_EQ(addressScopeFromSchema(i), scopes[i]) << i;
  EXPECT_EQ(portRoleFromSchema(1), DestinationContext::PortRole::kRemoteService);
  EXPECT_EQ(portRoleFromSchema(2), DestinationContext::PortRole::kRemoteClient);
  EXPECT_EQ(portRoleFromSchema(3), DestinationContext::PortRole::kUnspecified);
  EXPECT_EQ(confidenceFromSchema(1), DestinationContext::Confidence::kLow);
  EXPECT_EQ(confidenceFromSchema(2), DestinationContext::Confidence::kMedium);
  EXPECT_EQ(confidenceFromSchema(3), DestinationContext::Confidence::kHigh);
  // A negative number takes the fallback too, so the conversion must not use its argument as an
  // unchecked index.
  EXPECT_EQ(confidenceFromSchema(-1), DestinationContext::Confidence::kUnspecified);
}

// Both ends of the range are covered: 0 and 7 lie just outside the named operations 1 to 6, and
// they read as kModified, as does 1234.
TEST(SnapshotValues, FileOperationFromSchema) {
  EXPECT_EQ(fileOperationFromSchema(0), FileOperation::kModified);
  EXPECT_EQ(fileOperationFromSchema(1), FileOperation::kOpenedForRead);
  EXPECT_EQ(fileOperationFromSchema(2), FileOperation::kOpenedForWrite);
  EXPECT_EQ(fileOperationFromSchema(3), FileOperation::kCreated);
  EXPECT_EQ(fileOperationFromSchema(4), FileOperation::kWrote);
  EXPECT_EQ(fileOperationFromSchema(5), FileOperation::kRenamed);
  EXPECT_EQ(fileOperationFromSchema(6), FileOperation::kExecuted);
  EXPECT_EQ(fileOperationFromSchema(7), FileOperation::kModified);
  EXPECT_EQ(fileOperationFromSchema(1234), FileOperation::kModified);
}

// The version is the last non-empty piece between colons, read as a whole signed 64-bit decimal.
// "501:1700000000:3" gives 3, and "7::" skips two empty pieces to give 7. A piece that is not
// entirely a number, or does not fit, gives 0 without falling back to an earlier piece: "4242:x1"
// is 0, not 4242. A leading plus is accepted, which std::from_chars alone would refuse, while a
// leading space is not, though strtoll would skip it. The rows at both int64_t limits check that
// the extremes themselves still parse.
TEST(SnapshotValues, ProcessVersionFromInstanceID) {
  struct Case {
    const char* instance;
    int64_t expected;
  };
  const Case cases[] = {
      // The last non-empty piece counts, so a bare pid and a trailing colon read the pid.
      {"4242:17", 17},
      {"a:b:99", 99},
      {"4242", 4242},
      {"4242:", 4242},
      {"4242:x1", 0},
      {"4242:1.5", 0},
      {"4242:-3", -3},
      {"1:99999999999999999999", 0},  // does not fit
      {"", 0},
      {"unknown", 0},
      {"abc", 0},
      {"501:1700000000:3", 3},
      {"7::", 7},
      {":::", 0},
      {"1:+6", 6},
      {"1:3x", 0},
      {"1:-", 0},
      {"1: 3", 0},
      {"1:9223372036854775807", std::numeric_limits<int64_t>::max()},
      {"1:9223372036854775808", 0},
      {"1:-9223372036854775808", std::numeric_limits<int64_t>::min()},
  };
  for (const Case& c : cases) {
    // Names the input in a failure message, since the rows share one assertion.
    SCOPED_TRACE(c.instance);
    EXPECT_EQ(processVersionFromInstanceID(c.instance), c.expected);
  }
}

TEST(SnapshotValues, RiskLevelFromSchema) {
  // 0 and 5 lie on either side of the four levels and both fall back to the lowest one.
  EXPECT_EQ(riskLevelFromSchema(0), RiskLevel::kLow);
  EXPECT_EQ(riskLevelFromSchema(1), RiskLevel::kLow);
  EXPECT_EQ(riskLevelFromSchema(2), RiskLevel::kMedium);
  EXPECT_EQ(riskLevelFromSchema(3), RiskLevel::kHigh);
  EXPECT_EQ(riskLevelFromSchema(4), RiskLevel::kCritical);
  EXPECT_EQ(riskLevelFromSchema(5), RiskLevel::kLow);
}

TEST(SnapshotValues, SigningStatusAndAttributionFromSchema) {
  EXPECT_EQ(signingStatusFromSchema(1), SigningStatus::kTrusted);
  EXPECT_EQ(signingStatusFromSchema(2), SigningStatus::kUnsigned);
  EXPECT_EQ(signingStatusFromSchema(3), SigningStatus::kInvalid);
  // An unset or unknown status must read as kUnknown, never as trusted or unsigned.
  EXPECT_EQ(signingStatusFromSchema(0), SigningStatus::kUnknown);
  EXPECT_EQ(signingStatusFromSchema(42), SigningStatus::kUnknown);

  // The pid flag matters only when the quality itself says nothing usable. Qualities 1 to 3 decide
  // alone, even without a pid; for 0, 4 or 77 a known pid still gives kPartial, and without one
  // the result is kUnavailable.
  struct Case {
    std::optional<int> quality;
    bool pid;
    AttributionQuality expected;
  };
  const Case cases[] = {
      {1, false, AttributionQuality::kExact},
      {2, false, AttributionQuality::kPartial},
      {3, false, AttributionQuality::kPartial},
      {0, true, AttributionQuality::kPartial},
      {0, false, AttributionQuality::kUnavailable},
      {4, true, AttributionQuality::kPartial},
      {4, false, AttributionQuality::kUnavailable},
      {77, true, AttributionQuality::kPartial},
      {std::nullopt, false, AttributionQuality::kUnavailable},
  };
  for (const Case& c : cases) {
    // An absent quality shows as -1 in the trace, a number no row uses.
    SCOPED_TRACE(c.quality.value_or(-1));
    EXPECT_EQ(attributionFromEvidenceQuality(c.quality, c.pid), c.expected);
  }
}

TEST(SnapshotValues, ProgramNameFallsBackInOrder) {
  using Opt = std::optional<std::string>;
  // The display name is tried first, then the last component of the path. A trailing slash is
  // ignored, so "/usr/lib/" gives "lib", but the root alone stays "/".
  struct Case {
    Opt display;
    Opt path;
    const char* expected;
  };
  const Case cases[] = {
      {"Safari", "/Applications/Safari.app/Contents/MacOS/Safari", "Safari"},
      {"", "/usr/bin/curl", ""},  // present, even empty, wins
      {std::nullopt, "/usr/bin/curl", "curl"},
      {std::nullopt, "/usr/lib/", "lib"},
      {std::nullopt, "/", "/"},
      {std::nullopt, "relative", "relative"},
      // Nothing names it: no words here; it is worded where it is shown.
      {std::nullopt, std::nullopt, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(programName(c.display, c.path), c.expected);
}

TEST(SnapshotValues, IngestDiagnosticsMissingMessageIsEmptyAndEqualsAZeroMessage) {
  const IngestDiagnostics none = ingestDiagnosticsFromMessage(nullptr);
  EXPECT_EQ(none, IngestDiagnostics{});
  velk::v1::IngestDiagnostics zero;
  // A null pointer and a message with nothing set must be indistinguishable, in equality and in
  // hash, so that a snapshot without diagnostics does not look like a change.
  EXPECT_EQ(ingestDiagnosticsFromMessage(&zero), IngestDiagnostics{});
  EXPECT_EQ(std::hash<IngestDiagnostics>{}(ingestDiagnosticsFromMessage(&zero)),
            std::hash<IngestDiagnostics>{}(IngestDiagnostics{}));
}

TEST(SnapshotValues, IngestDiagnosticsCopiesCountersInOrder) {
  velk::v1::IngestDiagnostics m;
  m.set_rejected_observations(3);
  m.set_rejected_inventory_items(4);
  auto* r1 = m.add_rejections();
  r1->set_code("schema.too_large");
  r1->set_count(2);
  auto* r2 = m.add_rejections();
  r2->set_code("schema.decode_failed");
  r2->set_count(1);
  // Milliseconds become seconds with the fraction kept: 1700000000123 turns into 1700000000.123.
  m.set_last_rejected_unix_ms(1700000000123);
  m.set_unreadable_stored_records(5);
  const IngestDiagnostics d = ingestDiagnosticsFromMessage(&m);
  EXPECT_EQ(d.rejectedObservations, 3u);
  EXPECT_EQ(d.rejectedInventoryItems, 4u);
  // ASSERT stops the test here on a wrong size, because the lines below index into the vector.
  ASSERT_EQ(d.rejections.size(), 2u);
  EXPECT_EQ(d.rejections[0], (IngestDiagnostics::Rejection{"schema.too_large", 2}));
  EXPECT_EQ(d.lastRejectedAt, Date{1700000000.123});
  EXPECT_EQ(d.unreadableStoredRecords, 5u);

  // The order of rejections is part of the value: exchanging two entries with unchanged counts
  // must alter both equality and hash.
  IngestDiagnostics swapped = d;
  std::swap(swapped.rejections[0], swapped.rejections[1]);
  EXPECT_NE(swapped, d);
  EXPECT_NE(std::hash<IngestDiagnostics>{}(swapped), std::hash<IngestDiagnostics>{}(d));
}

TEST(SnapshotValues, StorageStatusFromMessage) {
  velk::v1::StorageStatus m;
  m.set_database_bytes(1);
  m.set_flow_count(2);
  m.set_max_flows(100);
  m.set_retention_ms(86400000);
  const StorageStatus s = storageStatusFromMessage(m);
  // Retention arrives in milliseconds and is held in seconds: 86400000 becomes 86400.0, one day.
  EXPECT_EQ(s.retention, 86400.0);
  EXPECT_EQ(s.databaseBytes, 1u);
  EXPECT_EQ(s.flowCount, 2u);
  EXPECT_EQ(s.maxFlows, 100u);
  // Times that were not set in the message stay empty instead of becoming the epoch.
  EXPECT_FALSE(s.lastEvictionAt);
  EXPECT_FALSE(s.oldestFlowAt);

  // An explicit 0 differs from an unset field: it must give a present Date{0}, and the status must
  // then compare and hash differently from the one without it.
  m.set_last_eviction_unix_ms(0);
  const StorageStatus evicted = storageStatusFromMessage(m);
  EXPECT_EQ(evicted.lastEvictionAt, Date{0});
  EXPECT_NE(evicted, s);
  EXPECT_NE(std::hash<StorageStatus>{}(evicted), std::hash<StorageStatus>{}(s));
}

}  // namespace
}  // namespace velk::app
