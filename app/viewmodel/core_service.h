/*
 * Adapts the core client to the interface the dashboard calls, so that the dashboard can also run
 * over another implementation of it. Each override hands its arguments to the client method of the
 * same name and adds no checks, state or threading of its own. Arguments taken by value are moved
 * on where that saves a copy, and completions are passed through untouched, so when and where they
 * run is up to the client.
 */
#pragma once

// The core client behind the dashboard's core interface: every call goes straight to it.

#include <memory>

#include "app/client/velk_core_client.h"
#include "app/viewmodel/dashboard_services.h"

namespace velk::app::viewmodel {

class CoreClientService final : public DashboardCore {
 public:
  // Takes over the client. It must not be null, because the methods dereference it without a
  // check.
  explicit CoreClientService(std::unique_ptr<VelkCoreClient> client) : client_(std::move(client)) {}

  void loadSnapshot(SnapshotCompletion completion) override {
    client_->loadSnapshot(std::move(completion));
  }
  void ingest(const NetworkFlow& flow, SnapshotCompletion completion) override {
    client_->ingest(flow, std::move(completion));
  }
  // Two callbacks travel with the batch: `completion` receives the snapshot result, while `taken`
  // carries no result. Both are handed on, and neither is called here.
  void ingestFlows(std::vector<NetworkFlow> flows, SnapshotCompletion completion,
                   std::function<void()> taken) override {
    client_->ingestFlows(std::move(flows), std::move(completion), std::move(taken));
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
  // The paths stay the caller's and are passed by reference; the completion reports that the work
  // is done and brings no snapshot.
  void openLocationDatabases(const std::filesystem::path& city, const std::filesystem::path& asn,
                             DoneCompletion completion) override {
    client_->openLocationDatabases(city, asn, std::move(completion));
  }
  void updateBlockList(std::string executable_path, bool blocked,
                       std::optional<std::string> rule_id, SnapshotCompletion completion) override {
    client_->updateBlockList(std::move(executable_path), blocked, std::move(rule_id),
                             std::move(completion));
  }
  void updateTrustList(std::string rule_id, TrustSubject subject, bool trusted,
                       SnapshotCompletion completion) override {
    client_->updateTrustList(std::move(rule_id), std::move(subject), trusted,
                             std::move(completion));
  }
  // An empty `severity_override` is passed on as empty, so the absence of an override reaches the
  // client as such.
  void updateRuleSetting(std::string rule_id, bool enabled,
                         std::optional<RiskLevel> severity_override, bool auto_block,
                         SnapshotCompletion completion) override {
    client_->updateRuleSetting(std::move(rule_id), enabled, severity_override, auto_block,
                               std::move(completion));
  }
  void clearLocalData(SnapshotCompletion completion) override {
    client_->clearLocalData(std::move(completion));
  }
  // The executor is borrowed, not owned, so it has to outlive the use the client makes of it.
  void lookup(std::string ip_address, platform::Executor& resume_on,
              LookupCompletion completion) override {
    client_->lookup(std::move(ip_address), resume_on, std::move(completion));
  }
  // Gives direct access to the same client that the overrides use. The reference is good only
  // while this service lives.
  VelkCoreClient& client() { return *client_; }

 private:
  // Sole owner: the client is destroyed together with this service.
  std::unique_ptr<VelkCoreClient> client_;
};

}  // namespace velk::app::viewmodel
