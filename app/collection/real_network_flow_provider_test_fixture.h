#pragma once
// The fixture the provider's tests share: the provider on a manual main executor with fake
// activation, preferences, connector and identities, and a filter bundle in a temporary folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/collection/real_network_flow_provider.h"
#include "app/collection/testing/fakes.h"
#include "app/model/localization.h"
#include "platform/clock/clock.h"
#include "platform/exec/manual_executor.h"
#include "platform/log/capturing_log_sink.h"
#include "platform/process/process_token.h"

namespace velk::app::collection::testing {

inline constexpr const char* kService = "/run/velk/test.sock";
inline constexpr const char* kRequirement =
    R"(anchor apple generic and identifier "org.velk.network-filter" and certificate leaf[subject.OU] = "TEAM")";

inline velk::macos::v1::CapturedFlowEvent valid_event(uint32_t pid = 100) {
  velk::macos::v1::CapturedFlowEvent e;
  e.set_id("6f1c1d2e-3a4b-4c5d-8e6f-0123456789ab");
  e.set_timestamp_unix_ms(1'700'000'000'000);
  e.set_source_process_audit_token(
      platform::encode_process_token(platform::ProcessToken{pid, 1000, 5, 1, 2}));
  e.set_remote_address("127.0.0.1");
  e.set_remote_port(443);
  e.set_transport_protocol(velk::v1::TRANSPORT_PROTOCOL_TCP);
  e.set_direction(velk::v1::FLOW_DIRECTION_OUTBOUND);
  e.set_event_kind(velk::v1::FLOW_EVENT_KIND_OPENED);
  return e;
}

// `n` events of as many flows (events of one flow would merge while they wait).
inline std::vector<std::string> distinct_events(size_t n) {
  std::vector<std::string> out;
  velk::macos::v1::CapturedFlowEvent e = valid_event();
  for (size_t i = 0; i < n; ++i) {
    char id[37];
    std::snprintf(id, sizeof id, "6f1c1d2e-3a4b-4c5d-8e6f-%012zx", i);
    e.set_id(id);
    out.push_back(e.SerializeAsString());
  }
  return out;
}

class ProviderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setCurrentLanguage(UILanguage::kEnglish);
    platform::set_log_sink(log_);
    bundle_root_ =
        std::filesystem::temp_directory_path() / ("velk-provider-" + std::to_string(::getpid()));
    write_filter_bundle(bundle_root_, filter_bundle_body(kService));
    make_provider();
  }
  void TearDown() override {
    provider_.reset();
    std::filesystem::remove_all(bundle_root_);
    platform::set_log_sink(nullptr);
    setCurrentLanguage(UILanguage::kSimplifiedChinese);
  }

  void make_provider() {
    ProviderDependencies deps;
    deps.main = &main_;
    deps.extensionBundle = [this]() -> std::optional<platform::Bundle> {
      if (!bundle_present_) return std::nullopt;
      return platform::Bundle::open(bundle_root_);
    };
    deps.extensionManager = manager_;
    deps.preferences = preferences_;
    deps.connector = connector_;
    deps.peerRequirement = [this](std::string_view) { return requirement_; };
    deps.identitySystem = identities_;
    provider_ = RealNetworkFlowProvider::create(std::move(deps));
    provider_->onEnforcementChange() = [this](bool held) { enforcement_.push_back(held); };
    provider_->onEnforcementReport() = [this](const BlockedFlowReport& r) {
      reports_.push_back(r);
    };
    provider_->onFlowEventsDropped() = [this](int64_t n) { dropped_.push_back(n); };
  }

  void start() {
    provider_->start([this](const NetworkFlow& f) { flows_.push_back(f); },
                     [this](const std::string& o) { observations_.push_back(o); },
                     [this](const MonitoringStatus& s) { statuses_.push_back(s); });
  }

  // Start, activate, enable, connect; `accept` answers the registration.
  void run_to_registration() {
    start();
    manager_->finish(manager_->submitted.size() - 1, kActivationCompleted);
    main_.run_until_idle();
  }
  void run_to_running() {
    run_to_registration();
    link()->register_replies.back()(true);
    main_.run_until_idle();
    ASSERT_EQ(provider_->status().kind, MonitoringStatus::Kind::kRunning);
  }
  std::shared_ptr<FakeLink> link() { return connector_->links.back(); }
  void feed(const std::string& bytes) { provider_->receiveFlowEvent(bytes); }

  bool logged(std::string_view format) const {
    for (const platform::LogRecord& r : log_->records()) {
      if (r.format == format) return true;
    }
    return false;
  }

  std::shared_ptr<platform::CapturingLogSink> log_ = std::make_shared<platform::CapturingLogSink>();
  platform::FakeClock clock_;
  platform::ManualExecutor main_{clock_};
  std::filesystem::path bundle_root_;
  bool bundle_present_ = true;
  std::optional<std::string> requirement_ = std::string(kRequirement);
  std::shared_ptr<FakeExtensionManager> manager_ = std::make_shared<FakeExtensionManager>();
  std::shared_ptr<FakePreferences> preferences_ = std::make_shared<FakePreferences>();
  std::shared_ptr<FakeConnector> connector_ = std::make_shared<FakeConnector>();
  std::shared_ptr<CountingIdentitySystem> identities_ = std::make_shared<CountingIdentitySystem>();
  std::shared_ptr<RealNetworkFlowProvider> provider_;
  std::vector<NetworkFlow> flows_;
  std::vector<std::string> observations_;
  std::vector<MonitoringStatus> statuses_;
  std::vector<bool> enforcement_;
  std::vector<BlockedFlowReport> reports_;
  std::vector<int64_t> dropped_;
};

}  // namespace velk::app::collection::testing
