/*
 * Keeps one shared pointer to the current application connection and routes all traffic through
 * it: policy bytes reach the store only from that connection, and events and reports go out to it.
 * Senders copy the pointer under state_lock_ and call the connection after the lock is released,
 * so a slow peer cannot hold up registration.
 */
#include "network-filter/flow_ipc_server.h"

#include "schema/message_util.h"

namespace velk::network_filter {

FlowIpcServer::FlowIpcServer(EnforcementPolicyStore& store) : store_(store) {}

void FlowIpcServer::Register(const std::shared_ptr<AppConnection>& connection,
                             const std::function<void(bool)>& reply) {
  if (!connection) {
    reply(false);
    return;
  }
  std::shared_ptr<AppConnection> previous;
  {
    std::lock_guard lock(state_lock_);
    previous = std::exchange(connection_, connection);
  }
  // Done outside the lock, since a transport that reports the end through ConnectionDidEnd would
  // need the same non-recursive mutex. connection_ already holds the newcomer by then, so that
  // late end clears nothing.
  if (previous && previous != connection) previous->Invalidate();
  logger_.info("The application registered for flow metadata");
  reply(true);
  // Every registration is followed by one report, even before any drop.
  if (auto report = store_.MakeReport()) PublishEnforcementReport(*report);
  if (registration_observer_) registration_observer_();
}

void FlowIpcServer::SetRegistrationObserver(std::function<void()> observer) {
  registration_observer_ = std::move(observer);
}

bool FlowIpcServer::ApplyEnforcementPolicy(const std::shared_ptr<AppConnection>& connection,
                                           std::string_view policy_bytes) {
  // Pointer identity decides, before a byte of the policy is parsed.
  if (!connection || connection != Registered()) return false;
  return store_.Apply(policy_bytes);
}

void FlowIpcServer::ConnectionDidEnd(const AppConnection* connection) {
  std::lock_guard lock(state_lock_);
  // A replaced connection may end after its successor registered; the comparison keeps that from
  // clearing the successor.
  if (connection_.get() == connection) connection_.reset();
}

std::shared_ptr<AppConnection> FlowIpcServer::Registered() const {
  std::lock_guard lock(state_lock_);
  return connection_;
}

bool FlowIpcServer::HasRegisteredApplication() const { return Registered() != nullptr; }

void FlowIpcServer::PublishFlowEvent(const velk::macos::v1::CapturedFlowEvent& event) {
  auto bytes = velk::schema::encode(event);
  // Exactly 1048576 bytes still goes out; one more is dropped without a log line.
  if (!bytes || bytes->size() > kMaxAppMessageBytes) return;
  auto connection = Registered();
  if (!connection) return;
  if (auto error = connection->ReceiveFlowEvent(*bytes)) {
    logger_.error("Failed to publish flow metadata: %{public}s#%{public}ld %{private}s",
                  error->domain, error->code, error->description);
  }
}

void FlowIpcServer::PublishEnforcementReport(const std::string& report_bytes) {
  if (report_bytes.size() > kMaxAppMessageBytes) return;
  auto connection = Registered();
  if (!connection) return;
  if (auto error = connection->ReceiveEnforcementReport(report_bytes)) {
    logger_.error("Failed to publish drop counts: %{public}s#%{public}ld %{private}s",
                  error->domain, error->code, error->description);
  }
}

}  // namespace velk::network_filter
