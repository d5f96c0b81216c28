#pragma once

// The core client behind the dashboard's core interface.

#include <memory>

#include "app/client/velk_core_client.h"
#include "app/viewmodel/dashboard_services.h"

namespace velk::app::viewmodel {

class CoreClientService final : public DashboardCore {
 public:
  explicit CoreClientService(std::unique_ptr<VelkCoreClient> client) : client_(std::move(client)) {}

  void loadSnapshot(SnapshotCompletion completion) override {
    client_->loadSnapshot(std::move(completion));
  }
  void ingest(const NetworkFlow& flow, SnapshotCompletion completion) override {
    client_->ingest(flow, std::move(completion));
  }
  void ingestObservation(std::string bytes, SnapshotCompletion completion) override {
    client_->ingestObservation(std::move(bytes), std::move(completion));
  }
  void setPaused(bool paused, SnapshotCompletion completion) override {
    client_->setPaused(paused, std::move(completion));
  }
  void setDatabaseLimit(uint64_t limit_bytes, SnapshotCompletion completion) override {
    client_->setDatabaseLimit(limit_bytes, std::move(completion));
  }
  VelkCoreClient& client() { return *client_; }

 private:
  std::unique_ptr<VelkCoreClient> client_;
};

}  // namespace velk::app::viewmodel
