#include "app/model/core_status.h"

#include <gtest/gtest.h>

#include "velk/v1/local_api.pb.h"

namespace velk::app {
namespace {

TEST(IngestDiagnostics, MissingMessageIsEmptyAndEqualsAZeroMessage) {
  const IngestDiagnostics none = ingestDiagnosticsFromMessage(nullptr);
  EXPECT_EQ(none, IngestDiagnostics::empty());
  velk::v1::IngestDiagnostics zero;
  EXPECT_EQ(ingestDiagnosticsFromMessage(&zero), IngestDiagnostics::empty());
  EXPECT_EQ(std::hash<IngestDiagnostics>{}(ingestDiagnosticsFromMessage(&zero)),
            std::hash<IngestDiagnostics>{}(IngestDiagnostics::empty()));
}

TEST(IngestDiagnostics, CopiesCountersInOrder) {
  velk::v1::IngestDiagnostics m;
  m.set_rejected_observations(3);
  m.set_rejected_inventory_items(4);
  auto* r1 = m.add_rejections();
  r1->set_code("schema.too_large");
  r1->set_count(2);
  auto* r2 = m.add_rejections();
  r2->set_code("schema.decode_failed");
  r2->set_count(1);
  m.set_last_rejected_unix_ms(1700000000123);
  m.set_unreadable_stored_records(5);
  const IngestDiagnostics d = ingestDiagnosticsFromMessage(&m);
  EXPECT_EQ(d.rejectedObservations, 3u);
  EXPECT_EQ(d.rejectedInventoryItems, 4u);
  ASSERT_EQ(d.rejections.size(), 2u);
  EXPECT_EQ(d.rejections[0], (IngestDiagnostics::Rejection{"schema.too_large", 2}));
  EXPECT_EQ(d.lastRejectedAt, Date{1700000000.123});
  EXPECT_EQ(d.unreadableStoredRecords, 5u);

  IngestDiagnostics swapped = d;
  std::swap(swapped.rejections[0], swapped.rejections[1]);
  EXPECT_NE(swapped, d);
  EXPECT_NE(std::hash<IngestDiagnostics>{}(swapped), std::hash<IngestDiagnostics>{}(d));
}

TEST(StorageStatus, ProjectionAndEquality) {
  velk::v1::StorageStatus m;
  m.set_database_bytes(1);
  m.set_flow_count(2);
  m.set_max_flows(100);
  m.set_retention_ms(86400000);
  const StorageStatus s = storageStatusFromMessage(m);
  EXPECT_EQ(s.retention, 86400.0);
  EXPECT_EQ(s.databaseBytes, 1u);
  EXPECT_EQ(s.flowCount, 2u);
  EXPECT_EQ(s.maxFlows, 100u);
  EXPECT_FALSE(s.lastEvictionAt);
  EXPECT_FALSE(s.oldestFlowAt);

  m.set_last_eviction_unix_ms(0);
  const StorageStatus evicted = storageStatusFromMessage(m);
  EXPECT_EQ(evicted.lastEvictionAt, Date{0});
  EXPECT_NE(evicted, s);
  EXPECT_NE(std::hash<StorageStatus>{}(evicted), std::hash<StorageStatus>{}(s));

  StorageStatus zero = s, negative_zero = s;
  zero.retention = 0.0;
  negative_zero.retention = -0.0;
  EXPECT_EQ(zero, negative_zero);
  EXPECT_EQ(std::hash<StorageStatus>{}(zero), std::hash<StorageStatus>{}(negative_zero));
}

}  // namespace
}  // namespace velk::app
