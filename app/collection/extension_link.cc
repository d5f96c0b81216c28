/*
 * Carries the provider's link to the filter over a local IPC connection. Incoming messages pass
 * through an exported object to the caller's handlers; outgoing calls go through a remote proxy,
 * whose integer reply becomes a bool and whose error becomes a PlatformError. The connector
 * creates each link unresumed, so the signing requirement can be set before resume().
 */
#include "app/collection/extension_link.h"

#include "platform/ipc/connection.h"
#include "platform/ipc/protocols.h"

namespace velk::app::collection {
namespace ipc = platform::ipc;

namespace {

PlatformError from_ipc(const ipc::Error& error) {
  return PlatformError{error.domain, error.code, error.description};
}

class IpcExtensionLink final : public ExtensionLink {
 public:
  explicit IpcExtensionLink(std::shared_ptr<ipc::Connection> connection)
      : connection_(std::move(connection)) {}

  bool setCodeSigningRequirement(const std::string& requirement) override {
    return connection_->set_code_signing_requirement(requirement);
  }

  void setHandlers(ExtensionLinkHandlers handlers) override {
    auto object = std::make_shared<ipc::ExportedObject>();
    // Wraps a handler so that it receives just the message's bytes. An empty handler is allowed:
    // its message is dropped.
    auto forward = [](std::function<void(std::string)> handler) {
      return [handler = std::move(handler)](ipc::Invocation& call) {
        // The bytes are moved out, so the invocation's argument must not be read after this.
        if (handler) handler(std::move(call.argument.data));
      };
    };
    object->on("receiveFlowEvent:", forward(handlers.receiveFlowEvent));
    object->on("receiveObservation:", forward(handlers.receiveObservation));
    object->on("receiveEnforcementReport:", forward(handlers.receiveEnforcementReport));
    // The two directions have separate interfaces: the first covers what the filter may call here,
    // the second what is called on the filter.
    connection_->set_exported_interface(ipc::flow_app_communication());
    connection_->set_exported_object(std::move(object));
    connection_->set_remote_object_interface(ipc::flow_provider_communication());
    // These two are handed over unwrapped, so an empty one reaches the connection as an empty
    // function.
    connection_->set_invalidation_handler(std::move(handlers.invalidated));
    connection_->set_interruption_handler(std::move(handlers.interrupted));
  }

  void resume() override { connection_->resume(); }
  void invalidate() override { connection_->invalidate(); }

  bool hasProviderProxy() override {
    // The proxy is made just for this question and no method is called on it. Its error handler
    // ignores errors, so the answer lies in the result alone.
    return connection_->remote_object_proxy_with_error_handler([](const ipc::Error&) {})
        .conforms_to(ipc::flow_provider_communication());
  }

  void registerApp(std::function<void(bool)> reply,
                   std::function<void(const PlatformError&)> error) override {
    // `error` and `reply` are called without a check for emptiness, unlike the handlers above, so
    // callers must pass both.
    ipc::RemoteProxy proxy = connection_->remote_object_proxy_with_error_handler(
        [error](const ipc::Error& e) { error(from_ipc(e)); });
    // Any non-zero integer counts as yes: 1 gives true, 0 gives false.
    proxy.call("register:", ipc::Value::none(),
               [reply](ipc::Value value) { reply(value.integer != 0); });
  }

  void applyEnforcementPolicy(std::string policy, std::function<void(bool)> reply,
                              std::function<void(const PlatformError&)> error) override {
    ipc::RemoteProxy proxy = connection_->remote_object_proxy_with_error_handler(
        [error](const ipc::Error& e) { error(from_ipc(e)); });
    // The policy travels as plain bytes and is not looked into here.
    proxy.call("applyEnforcementPolicy:completionHandler:", ipc::Value::bytes(std::move(policy)),
               [reply](ipc::Value value) { reply(value.integer != 0); });
  }

 private:
  std::shared_ptr<ipc::Connection> connection_;
};

}  // namespace

IpcExtensionConnector::IpcExtensionConnector(
    std::shared_ptr<platform::identity::CodeIdentityResolver> resolver)
    : resolver_(std::move(resolver)) {}

std::shared_ptr<ExtensionLink> IpcExtensionConnector::makeLink(const std::string& service_name) {
  ipc::ConnectionOptions options;
  // Links made by one connector share this resolver.
  options.resolver = resolver_;
  return std::make_shared<IpcExtensionLink>(ipc::Connection::connect_to(service_name, options));
}

}  // namespace velk::app::collection
