#include "app/model/core_status.h"

#include "app/model/network_flow.h"
#include "velk/v1/local_api.pb.h"

namespace velk::app {

const IngestDiagnostics& IngestDiagnostics::empty() {
  static const IngestDiagnostics value{};
  return value;
}

StorageStatus storageStatusFromMessage(const velk::v1::StorageStatus& m) {
  StorageStatus s;
  s.databaseBytes = m.database_bytes();
  s.flowCount = m.flow_count();
  s.fileActivityCount = m.file_activity_count();
  s.findingCount = m.finding_count();
  s.maxFlows = m.max_flows();
  s.maxFileActivities = m.max_file_activities();
  s.evictedFlows = m.evicted_flows();
  s.evictedFileActivities = m.evicted_file_activities();
  if (m.has_last_eviction_unix_ms()) {
    s.lastEvictionAt = Date::fromUnixMilliseconds(m.last_eviction_unix_ms());
  }
  if (m.has_oldest_flow_unix_ms()) {
    s.oldestFlowAt = Date::fromUnixMilliseconds(m.oldest_flow_unix_ms());
  }
  s.retention = retentionSecondsFromMilliseconds(m.retention_ms());
  return s;
}

IngestDiagnostics ingestDiagnosticsFromMessage(const velk::v1::IngestDiagnostics* m) {
  if (m == nullptr) return IngestDiagnostics::empty();
  IngestDiagnostics d;
  d.rejectedObservations = m->rejected_observations();
  d.rejectedInventoryItems = m->rejected_inventory_items();
  d.rejections.reserve(static_cast<size_t>(m->rejections_size()));
  for (const auto& r : m->rejections()) d.rejections.push_back({r.code(), r.count()});
  if (m->has_last_rejected_unix_ms()) {
    d.lastRejectedAt = Date::fromUnixMilliseconds(m->last_rejected_unix_ms());
  }
  d.unreadableStoredRecords = m->unreadable_stored_records();
  return d;
}

size_t hashValue(const StorageStatus& s) {
  Hasher h;
  h.add(s.databaseBytes);
  h.add(s.flowCount);
  h.add(s.fileActivityCount);
  h.add(s.findingCount);
  h.add(s.maxFlows);
  h.add(s.maxFileActivities);
  h.add(s.evictedFlows);
  h.add(s.evictedFileActivities);
  h.addOptionalHashOf(s.lastEvictionAt);
  h.addOptionalHashOf(s.oldestFlowAt);
  h.add(s.retention);
  return h.value();
}

size_t hashValue(const IngestDiagnostics::Rejection& r) {
  Hasher h;
  h.add(std::string_view(r.code));
  h.add(r.count);
  return h.value();
}

size_t hashValue(const IngestDiagnostics& d) {
  Hasher h;
  h.add(d.rejectedObservations);
  h.add(d.rejectedInventoryItems);
  h.add(static_cast<uint64_t>(d.rejections.size()));
  for (const auto& r : d.rejections) {
    h.add(std::string_view(r.code));
    h.add(r.count);
  }
  h.addOptionalHashOf(d.lastRejectedAt);
  h.add(d.unreadableStoredRecords);
  return h.value();
}

}  // namespace velk::app
