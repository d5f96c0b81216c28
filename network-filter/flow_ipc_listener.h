#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "network-filter/flow_ipc_server.h"
#include "platform/identity/programs.h"
#include "platform/log/logger.h"

namespace velk::platform::identity {
class CodeIdentityResolver;
}  // namespace velk::platform::identity
namespace velk::platform::ipc {
class Connection;
class Listener;
}  // namespace velk::platform::ipc

namespace velk::network_filter {

// The filter's end of the local IPC: listens on the filter's socket, admits only the
// application of our own team (checked by the transport before anything else sees the peer),
// exports FlowProviderCommunication on every accepted connection and hands the calls to the
// FlowIpcServer.
class FlowIpcListener {
 public:
  // `trusted_programs`: the installed application's paths; only a peer running one of them
  // (as root or as a member of the velk group) is admitted.
  FlowIpcListener(FlowIpcServer& server, std::string socket_path,
                  std::shared_ptr<velk::platform::identity::CodeIdentityResolver> resolver,
                  std::vector<std::string> trusted_programs);
  ~FlowIpcListener();

  // Starts listening; does nothing when already listening. False (with the fault logged) when
  // there is no socket path, no team identity of our own or the socket cannot be bound; the
  // filter itself keeps working without the application.
  bool Start();
  // Stops listening and removes the socket file; connections already made carry on.
  void Stop();

 private:
  bool Accept(const std::shared_ptr<velk::platform::ipc::Connection>& connection);

  // Shared with every handler of every accepted connection. Connections outlive the listener
  // (their threads deliver on their own), so handlers reach the server only through this,
  // and find it gone once the listener is destroyed.
  struct Shared {
    std::mutex mutex;
    FlowIpcServer* server = nullptr;
    std::vector<std::weak_ptr<velk::platform::ipc::Connection>> connections;
  };

  const std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  const std::string socket_path_;
  const std::vector<std::string> trusted_programs_;
  std::shared_ptr<velk::platform::identity::CodeIdentityResolver> resolver_;
  platform::Logger logger_{std::string(platform::identity::kIdentifierNetworkFilter), "IPC"};
  std::shared_ptr<velk::platform::ipc::Listener> listener_;
};

}  // namespace velk::network_filter
