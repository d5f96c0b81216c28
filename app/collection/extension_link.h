#pragma once
// The application's connection to the network filter: registration, block-list delivery and
// the filter's three one-way messages. Behind an interface so the provider's logic can be
// driven without a filter; the real link speaks the platform's local IPC.
#include <functional>
#include <memory>
#include <string>

#include "app/collection/platform_error.h"

namespace velk::platform::identity {
class CodeIdentityResolver;
}

namespace velk::app::collection {

// Each runs on the link's own thread.
struct ExtensionLinkHandlers {
  std::function<void(std::string)> receiveFlowEvent;
  std::function<void(std::string)> receiveObservation;
  std::function<void(std::string)> receiveEnforcementReport;
  std::function<void()> invalidated;
  std::function<void()> interrupted;
};

class ExtensionLink {
 public:
  virtual ~ExtensionLink() = default;
  // Before resume(): false when the requirement does not compile.
  virtual bool setCodeSigningRequirement(const std::string& requirement) = 0;
  virtual void setHandlers(ExtensionLinkHandlers handlers) = 0;
  virtual void resume() = 0;
  virtual void invalidate() = 0;
  // Whether a proxy for the filter's interface can be had.
  virtual bool hasProviderProxy() = 0;
  // "register:"; exactly one of the two runs, on the link's thread.
  virtual void registerApp(std::function<void(bool)> reply,
                           std::function<void(const PlatformError&)> error) = 0;
  // "applyEnforcementPolicy:completionHandler:"; exactly one of the two runs.
  virtual void applyEnforcementPolicy(std::string policy, std::function<void(bool)> reply,
                                      std::function<void(const PlatformError&)> error) = 0;
};

class ExtensionConnector {
 public:
  virtual ~ExtensionConnector() = default;
  // A link to the service named `service_name`, not yet resumed.
  virtual std::shared_ptr<ExtensionLink> makeLink(const std::string& service_name) = 0;
};

// The service name is the filter's socket path.
class IpcExtensionConnector final : public ExtensionConnector {
 public:
  // Peers are judged by `resolver` (the process's own when empty).
  explicit IpcExtensionConnector(
      std::shared_ptr<platform::identity::CodeIdentityResolver> resolver = nullptr);
  std::shared_ptr<ExtensionLink> makeLink(const std::string& service_name) override;

 private:
  std::shared_ptr<platform::identity::CodeIdentityResolver> resolver_;
};

}  // namespace velk::app::collection
