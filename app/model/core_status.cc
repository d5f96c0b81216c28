/*
 * Supplies the hashes of the core's status values and one shared empty diagnostics value. Each
 * hash feeds the same members that the defaulted equality compares, so equal values hash alike.
 */
#include "app/model/core_status.h"

#include "app/model/network_flow.h"  // hashValue(Date)

namespace velk::app {

const IngestDiagnostics& IngestDiagnostics::empty() {
  // Built on the first call and kept until the program ends, so the returned reference can be
  // held.
  static const IngestDiagnostics value{};
  return value;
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
  // The length goes in ahead of the elements, so the hash input also marks where the list ends.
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
