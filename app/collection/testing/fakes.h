#pragma once
// Scriptable stand-ins for the provider's services: an activation manager whose requests the
// test answers, preferences whose completions can be held back, and a filter link that
// records what the provider sends.
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/collection/application_identity_resolver.h"
#include "app/collection/extension_activation.h"
#include "app/collection/extension_link.h"
#include "app/collection/filter_preferences.h"

namespace velk::app::collection::testing {

struct FakeExtensionManager : SystemExtensionManager {
  struct Submitted {
    std::shared_ptr<ActivationRequest> request;
    std::weak_ptr<ActivationDelegate> delegate;
  };
  std::vector<Submitted> submitted;
  void submitRequest(std::shared_ptr<ActivationRequest> request,
                     std::weak_ptr<ActivationDelegate> delegate) override {
    submitted.push_back({std::move(request), std::move(delegate)});
  }
  void finish(size_t i, int64_t result) {
    if (auto d = submitted.at(i).delegate.lock()) d->requestDidFinish(submitted[i].request, result);
  }
  void fail(size_t i, PlatformError error) {
    if (auto d = submitted.at(i).delegate.lock()) d->requestDidFail(submitted[i].request, error);
  }
  void needs_approval(size_t i) {
    if (auto d = submitted.at(i).delegate.lock()) d->requestNeedsUserApproval(submitted[i].request);
  }
};

struct FakePreferences : FilterPreferencesStore {
  FilterPreferences stored;
  std::optional<PlatformError> load_error, save_error;
  bool hold_saves = false;
  std::deque<std::function<void()>> held;
  std::vector<FilterPreferences> saves;
  void load(LoadCompletion completion) override {
    if (load_error) {
      completion(std::nullopt, load_error);
    } else {
      completion(stored, std::nullopt);
    }
  }
  void save(const FilterPreferences& preferences, SaveCompletion completion) override {
    saves.push_back(preferences);
    auto finish = [this, preferences, completion] {
      if (!save_error) stored = preferences;
      completion(save_error);
    };
    if (hold_saves) {
      held.push_back(finish);
    } else {
      finish();
    }
  }
  void release_one() {
    auto f = std::move(held.front());
    held.pop_front();
    f();
  }
};

struct FakeLink : ExtensionLink {
  std::optional<std::string> requirement;
  bool accept_requirement = true;
  ExtensionLinkHandlers handlers;
  bool resumed = false;
  int invalidations = 0;
  bool proxy = true;
  std::vector<std::function<void(bool)>> register_replies;
  std::vector<std::function<void(const PlatformError&)>> register_errors;
  std::vector<std::string> policies;
  std::vector<std::function<void(bool)>> policy_replies;
  std::vector<std::function<void(const PlatformError&)>> policy_errors;

  bool setCodeSigningRequirement(const std::string& r) override {
    requirement = r;
    return accept_requirement;
  }
  void setHandlers(ExtensionLinkHandlers h) override { handlers = std::move(h); }
  void resume() override { resumed = true; }
  void invalidate() override {
    ++invalidations;
    if (handlers.invalidated && invalidations == 1) handlers.invalidated();
  }
  bool hasProviderProxy() override { return proxy; }
  void registerApp(std::function<void(bool)> reply,
                   std::function<void(const PlatformError&)> error) override {
    register_replies.push_back(std::move(reply));
    register_errors.push_back(std::move(error));
  }
  void applyEnforcementPolicy(std::string policy, std::function<void(bool)> reply,
                              std::function<void(const PlatformError&)> error) override {
    policies.push_back(std::move(policy));
    policy_replies.push_back(std::move(reply));
    policy_errors.push_back(std::move(error));
  }
};

struct FakeConnector : ExtensionConnector {
  std::vector<std::string> services;
  std::vector<std::shared_ptr<FakeLink>> links;
  bool proxy = true;
  std::shared_ptr<ExtensionLink> makeLink(const std::string& service) override {
    services.push_back(service);
    auto link = std::make_shared<FakeLink>();
    link->proxy = proxy;
    links.push_back(link);
    return link;
  }
};

// Every token resolves to a partial identity unless `exact` is set; counts look-ups.
struct CountingIdentitySystem : IdentitySystem {
  int signature_calls = 0;
  bool exact = false;
  std::optional<RunningApplication> runningApplication(pid_t) override { return std::nullopt; }
  std::optional<std::string> processPath(pid_t pid) override {
    return "/usr/bin/prog" + std::to_string(pid);
  }
  std::optional<std::string> processName(pid_t) override { return std::nullopt; }
  ResolvedSignature signature(const std::string&) override {
    ++signature_calls;
    ResolvedSignature s;
    s.status = SigningStatus::kUnsigned;
    if (exact) s.executablePath = "/usr/bin/exact";
    return s;
  }
  std::optional<BundleFacts> bundleAt(const std::string&) override { return std::nullopt; }
  std::optional<BundleFacts> bundleForExecutable(const std::string&) override {
    return std::nullopt;
  }
};

// A filter bundle folder with the given Info.plist body (inside <dict>).
inline std::filesystem::path write_filter_bundle(const std::filesystem::path& root,
                                                 const std::string& dict_body) {
  std::filesystem::create_directories(root);
  std::ofstream(root / "Info.plist", std::ios::trunc)
      << R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)" << dict_body
      << "</dict></plist>";
  return root;
}

inline std::string filter_bundle_body(const std::string& service) {
  return "<key>CFBundleIdentifier</key><string>org.velk.network-filter</string>"
         "<key>NetworkExtension</key><dict><key>NEMachServiceName</key><string>" +
         service + "</string></dict>";
}

}  // namespace velk::app::collection::testing
