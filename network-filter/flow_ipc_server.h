#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "network-filter/enforcement_policy_store.h"
#include "network-filter/policy_file.h"
#include "platform/identity/programs.h"
#include "platform/log/logger.h"
#include "velk/macos/v1/network_extension.pb.h"

namespace velk::network_filter {

inline constexpr std::size_t kMaxAppMessageBytes = 1048576;

// One accepted connection from the application, whatever carries it. The transport has
// already checked that the peer is the application before the server sees the connection.
class AppConnection {
 public:
  virtual ~AppConnection() = default;
  // One-way calls of the application's side; an error comes back when the transport reports
  // one at once (nothing is retried).
  virtual std::optional<PlatformError> ReceiveFlowEvent(const std::string& bytes) = 0;
  virtual std::optional<PlatformError> ReceiveEnforcementReport(const std::string& bytes) = 0;
  // Closes the connection from our side.
  virtual void Invalidate() = 0;
};

// Remembers the one application connection that registered last, takes the block list only
// from it, and sends it flow events and drop reports; nothing is queued while no application
// is registered.
class FlowIpcServer {
 public:
  explicit FlowIpcServer(EnforcementPolicyStore& store);

  // `register:` on `connection`: replies through `reply`, then sends one drop report.
  void Register(const std::shared_ptr<AppConnection>& connection,
                const std::function<void(bool)>& reply);
  // `applyEnforcementPolicy:completionHandler:`; the reply, after the store has finished.
  bool ApplyEnforcementPolicy(const std::shared_ptr<AppConnection>& connection,
                              std::string_view policy_bytes);
  // The transport's invalidation or interruption of `connection`.
  void ConnectionDidEnd(const AppConnection* connection);

  void PublishFlowEvent(const velk::macos::v1::CapturedFlowEvent& event);
  void PublishEnforcementReport(const std::string& report_bytes);

  bool HasRegisteredApplication() const;

  // Told after each accepted registration (and its report), so that the flows already open
  // reach the new application once. Set once, before any connection is accepted.
  void SetRegistrationObserver(std::function<void()> observer);

 private:
  std::shared_ptr<AppConnection> Registered() const;

  EnforcementPolicyStore& store_;
  platform::Logger logger_{std::string(platform::identity::kIdentifierNetworkFilter), "IPC"};
  mutable std::mutex state_lock_;
  std::shared_ptr<AppConnection> connection_;
  std::function<void()> registration_observer_;
};

}  // namespace velk::network_filter
