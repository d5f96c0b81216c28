/*
 * Listens on a socket path for the application and ties each accepted connection to the
 * FlowIpcServer. Incoming calls arrive through handlers on an exported object, and outgoing events
 * leave through an IpcAppConnection that the server is given at registration. The handlers reach
 * the server through a Shared block, whose mutex guards both the server pointer and the list of
 * connections. Destruction clears that pointer, so a handler that runs late finds no server and
 * does nothing or answers false.
 */
#include "network-filter/flow_ipc_listener.h"

#include <sys/stat.h>

#include <filesystem>

#include "platform/identity/peer_requirement.h"
#include "platform/ipc/connection.h"
#include "platform/ipc/listener.h"
#include "platform/ipc/protocols.h"
#include "platform/ipc/refusal_log.h"

namespace velk::network_filter {

namespace ipc = velk::platform::ipc;
namespace identity = velk::platform::identity;

namespace {

// The application's end as the server sees it: one-way calls through the connection's remote
// proxy. Delivery errors arrive later on the connection's thread and are logged there.
class IpcAppConnection : public AppConnection {
 public:
  // Held weakly because the connection's "register:" handler owns this object; a strong pointer
  // back would let the two keep each other alive.
  explicit IpcAppConnection(std::weak_ptr<ipc::Connection> connection)
      : connection_(std::move(connection)) {}

  // The empty result says nothing about delivery: it is returned even when the connection is
  // already gone and the event was dropped.
  std::optional<PlatformError> ReceiveFlowEvent(const std::string& bytes) override {
    Send("receiveFlowEvent:", bytes,
         "Failed to publish flow metadata: %{public}s#%{public}ld %{private}s");
    return std::nullopt;
  }
  std::optional<PlatformError> ReceiveEnforcementReport(const std::string& bytes) override {
    Send("receiveEnforcementReport:", bytes,
         "Failed to publish drop counts: %{public}s#%{public}ld %{private}s");
    return std::nullopt;
  }
  void Invalidate() override {
    if (auto connection = connection_.lock()) connection->invalidate();
  }

 private:
  // The error handler keeps the failure pointer and may run after this call returns, so the text
  // must outlive it. Both callers pass string literals.
  void Send(std::string_view selector, const std::string& bytes, const char* failure) {
    auto connection = connection_.lock();
    if (!connection) return;
    ipc::RemoteProxy proxy =
        connection->remote_object_proxy_with_error_handler([failure](const ipc::Error& error) {
          platform::Logger(std::string(platform::identity::kIdentifierNetworkFilter), "IPC")
              .error(failure, error.domain, error.code, error.description);
        });
    if (!proxy.conforms_to(ipc::flow_app_communication())) return;
    proxy.send(selector, ipc::Value::bytes(bytes));
  }

  std::weak_ptr<ipc::Connection> connection_;
};

}  // namespace

FlowIpcListener::FlowIpcListener(FlowIpcServer& server, std::string socket_path,
                                 std::shared_ptr<identity::CodeIdentityResolver> resolver,
                                 std::vector<std::string> trusted_programs)
    : socket_path_(std::move(socket_path)),
      trusted_programs_(std::move(trusted_programs)),
      resolver_(std::move(resolver)) {
  // The server is borrowed, not owned, and must stay alive until the destructor has cleared this
  // pointer.
  shared_->server = &server;
}

FlowIpcListener::~FlowIpcListener() {
  if (listener_) listener_->invalidate();
  std::vector<std::weak_ptr<ipc::Connection>> connections;
  {
    // Waits for a handler that is inside the server right now.
    std::lock_guard lock(shared_->mutex);
    shared_->server = nullptr;
    connections.swap(shared_->connections);
  }
  // Done after the mutex is released: an invalidation handler locks the same mutex and would
  // deadlock if it ran on this thread inside the block above.
  for (auto& weak : connections) {
    if (auto connection = weak.lock()) connection->invalidate();
  }
}

bool FlowIpcListener::Start() {
  if (listener_) return true;
  // The socket path stands where the service name stood: without one there is no listener.
  if (socket_path_.empty()) {
    logger_.fault("NEMachServiceName is missing");
    return false;
  }
  // The application runs as the desktop user, a member of the velk group; the kernel keeps
  // everyone else out, and the peer check decides among the rest.
  std::string warning;
  ipc::ListenerOptions options = ipc::root_service_listener_options(trusted_programs_, &warning);
  if (!warning.empty()) logger_.fault("%{public}s", warning);
  options.resolver = resolver_;
  auto listener = ipc::Listener::create(socket_path_, options);
  // The requirement is set before resume, so no connection is taken without it. The resolver is
  // dereferenced here and must not be null.
  auto requirement = identity::peer_code_signing_requirement(identity::kIdentifierApp, *resolver_);
  if (!requirement || !listener->set_connection_code_signing_requirement(*requirement)) {
    logger_.fault("Cannot authenticate IPC without a signed Team identity");
    return false;
  }
  listener->set_delegate(
      [this](const std::shared_ptr<ipc::Connection>& connection) { return Accept(connection); });
  listener->set_refusal_handler(ipc::RefusalLog::handler(std::make_shared<ipc::RefusalLog>(
      platform::Logger(std::string(identity::kIdentifierNetworkFilter), "IPC"))));
  // The socket's folder (/run/velk) is created for us by systemd; create it when run by hand.
  std::error_code ignored;
  // A failure here is not reported; resume below decides whether the listener can start.
  std::filesystem::create_directories(std::filesystem::path(socket_path_).parent_path(), ignored);
  std::string error;
  if (!listener->resume(&error)) {
    logger_.fault("Cannot listen for the application: %{public}s", error);
    return false;
  }
  // Stored only after resume succeeds, so a failed Start leaves the member empty and the next call
  // begins afresh.
  listener_ = std::move(listener);
  logger_.info("Flow metadata socket listener started");
  return true;
}

// Ends listening only. Connections already accepted, and their path to the server, stay in place
// until the destructor runs.
void FlowIpcListener::Stop() {
  if (listener_) listener_->invalidate();
}

bool FlowIpcListener::Accept(const std::shared_ptr<ipc::Connection>& connection) {
  auto app = std::make_shared<IpcAppConnection>(connection);
  std::weak_ptr<IpcAppConnection> weak_app = app;
  // The handlers below capture this block rather than the listener object, because a connection
  // may outlive the listener.
  std::shared_ptr<Shared> shared = shared_;
  {
    std::lock_guard lock(shared->mutex);
    if (!shared->server) return false;
    // Drops the entries of connections that are gone, so the list does not grow with every one
    // ever accepted.
    std::erase_if(shared->connections, [](const auto& weak) { return weak.expired(); });
    shared->connections.push_back(connection);
  }
  auto exported = std::make_shared<ipc::ExportedObject>();
  std::weak_ptr<ipc::Connection> weak_connection = connection;
  // This handler holds the strong reference that keeps the app object alive along with the
  // exported object; the other handlers hold it weakly.
  exported->on("register:", [shared, app, weak_connection](ipc::Invocation& call) {
    // Registered connections are never closed for idling; unregistered ones are, soon.
    if (auto registering = weak_connection.lock()) registering->mark_registered();
    std::lock_guard lock(shared->mutex);
    if (!shared->server) {
      call.reply(ipc::Value::boolean(false));
      return;
    }
    // The server runs with the mutex held, so calls from different connections take turns and the
    // destructor waits for them. The callback borrows call by reference and is valid only while
    // this handler runs.
    shared->server->Register(app, [&call](bool ok) { call.reply(ipc::Value::boolean(ok)); });
  });
  exported->on("applyEnforcementPolicy:completionHandler:",
               [shared, weak_app](ipc::Invocation& call) {
                 auto app = weak_app.lock();
                 std::lock_guard lock(shared->mutex);
                 // An expired app or a cleared server ends the test early, and the caller gets
                 // false without the policy being looked at.
                 bool ok = app && shared->server &&
                           shared->server->ApplyEnforcementPolicy(app, call.argument.data);
                 call.reply(ipc::Value::boolean(ok));
               });
  connection->set_exported_interface(ipc::flow_provider_communication());
  connection->set_exported_object(exported);
  connection->set_remote_object_interface(ipc::flow_app_communication());
  // Serves both interruption and invalidation, so the server can be told twice about one app. The
  // locked pointer keeps the app alive while its address is passed as the key.
  auto ended = [shared, weak_app] {
    auto app = weak_app.lock();
    std::lock_guard lock(shared->mutex);
    if (app && shared->server) shared->server->ConnectionDidEnd(app.get());
  };
  connection->set_interruption_handler(ended);
  connection->set_invalidation_handler(ended);
  // Comes last so that the interfaces and handlers are in place before the first message can be
  // delivered.
  connection->resume();
  return true;
}

}  // namespace velk::network_filter
