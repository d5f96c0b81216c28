#pragma once

// The analysis core's calls as the application's services and its dashboard state make them,
// as small interfaces: the core client is the application's one implementation, and tests hand
// in fakes that answer on the test's own pump. Completions run on the main thread.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/client/ip_geolocating.h"
#include "app/client/result.h"
#include "app/client/snapshot_projection.h"
#include "app/model/findings.h"
#include "app/model/network_flow.h"

namespace velk::app {

// The calls the user's decisions and settings make.
class DecisionCore {
 public:
  using SnapshotCompletion = std::function<void(Result<CoreSnapshotProjection>)>;
  virtual ~DecisionCore() = default;
  virtual void updateBlockList(std::string executable_path, bool blocked,
                               std::optional<std::string> rule_id,
                               SnapshotCompletion completion) = 0;
  virtual void updateTrustList(std::string rule_id, TrustSubject subject, bool trusted,
                               SnapshotCompletion completion) = 0;
  virtual void updateRuleSetting(std::string rule_id, bool enabled,
                                 std::optional<RiskLevel> severity_override, bool auto_block,
                                 SnapshotCompletion completion) = 0;
  virtual void setDatabaseLimit(uint64_t limit_bytes, SnapshotCompletion completion) = 0;
  virtual void clearLocalData(SnapshotCompletion completion) = 0;
  virtual void loadSnapshot(SnapshotCompletion completion) = 0;
};

// The host inventories' intake: the bytes of one observation envelope.
class InventoryCore {
 public:
  using Completion = std::function<void(Result<CoreSnapshotProjection>)>;
  virtual ~InventoryCore() = default;
  virtual void ingestObservation(std::string bytes, Completion completion) = 0;
};

// The core as the dashboard state uses it: the decisions' calls, the lookups of single
// addresses, the host inventories' intake, and the intake, pausing and location-database calls
// of the state itself.
class DashboardCore : public DecisionCore, public IPGeolocating, public InventoryCore {
 public:
  using SnapshotCompletion = DecisionCore::SnapshotCompletion;
  using DoneCompletion = std::function<void(Result<Nothing>)>;
  ~DashboardCore() override = default;
  virtual void ingest(const NetworkFlow& flow, SnapshotCompletion completion) = 0;
  // A batch of flows in one ingest; `taken` runs on the main thread once the core has taken
  // them, and only then does the intake hand over the next batch. By default, one ingest each
  // and `taken` at once.
  virtual void ingestFlows(std::vector<NetworkFlow> flows, SnapshotCompletion completion,
                           std::function<void()> taken) {
    for (const NetworkFlow& flow : flows) ingest(flow, completion);
    if (taken) taken();
  }
  virtual void setPaused(bool paused, SnapshotCompletion completion) = 0;
  // Opens the pair of location databases in the core; reads no snapshot.
  virtual void openLocationDatabases(const std::filesystem::path& city,
                                     const std::filesystem::path& asn,
                                     DoneCompletion completion) = 0;
};

}  // namespace velk::app
