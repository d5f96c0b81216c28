#pragma once

// What the dashboard state needs of the services it owns, as small interfaces: the real
// services sit behind adapters (core_service.h, inventory_service.h) and the tests hand in
// fakes that answer on the test's own pump.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/client/result.h"
#include "app/client/snapshot_projection.h"
#include "app/model/findings.h"
#include "app/model/network_flow.h"

namespace velk::app::viewmodel {

// The analysis core as the dashboard uses it. Completions run on the main thread.
class DashboardCore {
 public:
  using SnapshotCompletion = std::function<void(Result<CoreSnapshotProjection>)>;
  virtual ~DashboardCore() = default;
  virtual void loadSnapshot(SnapshotCompletion completion) = 0;
  virtual void ingest(const NetworkFlow& flow, SnapshotCompletion completion) = 0;
  virtual void ingestObservation(std::string bytes, SnapshotCompletion completion) = 0;
  virtual void setPaused(bool paused, SnapshotCompletion completion) = 0;
  virtual void setDatabaseLimit(uint64_t limit_bytes, SnapshotCompletion completion) = 0;
};

// The host-inventory timers. `start` and `stop` may be called on the main thread; the sink is
// called on the scheduler's own queue.
class InventoryScheduling {
 public:
  using Sink = std::function<void(const std::string& bytes)>;
  virtual ~InventoryScheduling() = default;
  virtual void start(Sink sink) = 0;
  virtual void stop() = 0;
};

// The AI layer. It is not part of this build yet: the one implementation below says so.
class AiCoordinating {
 public:
  virtual ~AiCoordinating() = default;
  virtual bool configured() const = 0;
  // A short text for the settings and AI screens.
  virtual std::string statusText() const = 0;
};

class UnconfiguredAiCoordinator final : public AiCoordinating {
 public:
  bool configured() const override { return false; }
  std::string statusText() const override { return "not configured"; }
};

}  // namespace velk::app::viewmodel
