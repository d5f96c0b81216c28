#include "app/collection/real_network_flow_provider.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <unordered_map>

#include "app/collection/default_dependencies.h"
#include "app/collection/testing/fakes.h"
#include "app/model/localization.h"
#include "platform/clock/clock.h"
#include "platform/exec/manual_executor.h"
#include "platform/log/capturing_log_sink.h"
#include "platform/process/process_token.h"

namespace velk::app::collection {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Kind = MonitoringStatus::Kind;
using namespace velk::app::collection::testing;
using ::testing::Values;
using ::testing::WithParamInterface;

constexpr const char* kService = "/run/velk/test.sock";
constexpr const char* kRequirement =
    R"(anchor apple generic and identifier "org.velk.network-filter" and certificate leaf[subject.OU] = "TEAM")";

velk::macos::v1::CapturedFlowEvent valid_event(uint32_t pid = 100) {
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
std::vector<std::string> distinct_events(size_t n) {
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
    bundle_root_ = fs::temp_directory_path() / ("velk-provider-" + std::to_string(::getpid()));
    write_filter_bundle(bundle_root_, filter_bundle_body(kService));
    make_provider();
  }
  void TearDown() override {
    provider_.reset();
    fs::remove_all(bundle_root_);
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
    ASSERT_EQ(provider_->status().kind, Kind::kRunning);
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
  fs::path bundle_root_;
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

// ---- activation ----

TEST_F(ProviderTest, MissingBundleGivesTheInstallerText) {
  bundle_present_ = false;
  start();
  EXPECT_EQ(provider_->status(),
            MonitoringStatus::unavailable(
                "The Velk network filter service's program can't be found. Reinstall Velk, or run "
                "sudo scripts/run from a checkout."));
  EXPECT_TRUE(manager_->submitted.empty());
  EXPECT_EQ(enforcement_, std::vector<bool>{false});
}

TEST_F(ProviderTest, BundleWithAnotherIdentifierIsIgnored) {
  write_filter_bundle(bundle_root_, "<key>CFBundleIdentifier</key><string>org.velk.other</string>");
  start();
  EXPECT_EQ(provider_->status().kind, Kind::kUnavailable);
}

TEST_F(ProviderTest, HappyPathActivatesEnablesConnectsRegistersAndSendsTheBlockList) {
  provider_->updateBlockList({"/usr/bin/nc"});
  start();
  EXPECT_EQ(provider_->status().kind, Kind::kActivatingExtension);
  ASSERT_EQ(manager_->submitted.size(), 1u);
  EXPECT_EQ(manager_->submitted[0].request->identifier(), "org.velk.network-filter");
  manager_->needs_approval(0);
  main_.run_until_idle();
  EXPECT_EQ(provider_->status().kind, Kind::kAwaitingUserApproval);
  manager_->finish(0, kActivationCompleted);
  main_.run_until_idle();

  ASSERT_EQ(preferences_->saves.size(), 1u);
  const FilterPreferences& saved = preferences_->saves[0];
  EXPECT_TRUE(saved.enabled);
  EXPECT_EQ(saved.localizedDescription, "Velk Network Filter");
  EXPECT_EQ(saved.providerConfiguration,
            (FilterProviderConfiguration{true, false, "org.velk.network-filter"}));
  EXPECT_EQ(provider_->status().kind, Kind::kConnectingToProvider);
  ASSERT_EQ(connector_->services, std::vector<std::string>{kService});
  EXPECT_EQ(link()->requirement, kRequirement);
  EXPECT_TRUE(link()->resumed);
  ASSERT_EQ(link()->register_replies.size(), 1u);

  link()->register_replies[0](true);
  main_.run_until_idle();
  EXPECT_EQ(provider_->status().kind, Kind::kRunning);
  ASSERT_EQ(link()->policies.size(), 1u);
  velk::macos::v1::EnforcementPolicy policy;
  ASSERT_TRUE(policy.ParseFromString(link()->policies[0]));
  ASSERT_EQ(policy.blocked_executable_paths_size(), 1);
  EXPECT_EQ(policy.blocked_executable_paths(0), "/usr/bin/nc");
  enforcement_.clear();
  link()->policy_replies[0](true);
  main_.run_until_idle();
  EXPECT_EQ(enforcement_, std::vector<bool>{true});

  std::vector<Kind> kinds;
  for (const MonitoringStatus& s : statuses_) kinds.push_back(s.kind);
  EXPECT_EQ(kinds, (std::vector<Kind>{Kind::kActivatingExtension, Kind::kAwaitingUserApproval,
                                      Kind::kEnablingFilter, Kind::kConnectingToProvider,
                                      Kind::kRunning}));
}

struct ActivationCase {
  std::optional<int64_t> result;       // finished with this result
  std::optional<PlatformError> error;  // or failed with this error
  std::string text;
};

class ActivationOutcomeTest : public ProviderTest, public WithParamInterface<ActivationCase> {};

TEST_P(ActivationOutcomeTest, OutcomeGivesItsText) {
  start();
  if (GetParam().result) {
    manager_->finish(0, *GetParam().result);
  } else {
    manager_->fail(0, *GetParam().error);
  }
  main_.run_until_idle();
  EXPECT_EQ(provider_->status(), MonitoringStatus::unavailable(GetParam().text));
  EXPECT_TRUE(preferences_->saves.empty());
}

PlatformError activation(int64_t code) {
  return PlatformError{kActivationErrorDomain, code, "desc"};
}

// The texts are shown in their Linux words.
const std::string kSig =
    "The Velk network filter service doesn't match the signature manifest and couldn't be "
    "verified. Reinstall Velk.";
const std::string kApproval =
    "The network filter service didn't start. Run sudo systemctl start "
    "velk-network-filter.service, or sudo scripts/run from a checkout, then start collection "
    "again.";

INSTANTIATE_TEST_SUITE_P(
    Outcomes, ActivationOutcomeTest,
    Values(ActivationCase{1, std::nullopt,
                          "Restart the computer to finish installing the network filter service. "
                          "Open Velk after restarting and collection starts automatically."},
           ActivationCase{2, std::nullopt,
                          "Starting the network filter service didn't finish (result code 2)."},
           ActivationCase{std::nullopt, activation(2), kSig + " (org.velk.filter-activation#2)"},
           ActivationCase{std::nullopt, activation(8), kSig + " (org.velk.filter-activation#8)"},
           ActivationCase{std::nullopt, activation(9), kSig + " (org.velk.filter-activation#9)"},
           ActivationCase{std::nullopt, activation(3),
                          "The network filter service serves only a Velk run from its install "
                          "location. Run the installed Velk, or sudo scripts/run from a checkout, "
                          "then start collection again. (org.velk.filter-activation#3)"},
           ActivationCase{std::nullopt, activation(10),
                          "This computer's system policy doesn't allow starting the Velk network "
                          "filter service. Contact your administrator. "
                          "(org.velk.filter-activation#10)"},
           ActivationCase{std::nullopt, activation(11),
                          kApproval + " (org.velk.filter-activation#11)"},
           ActivationCase{std::nullopt, activation(13),
                          kApproval + " (org.velk.filter-activation#13)"},
           ActivationCase{std::nullopt, activation(4),
                          "Starting the network filter service failed: desc "
                          "(org.velk.filter-activation#4)"},
           ActivationCase{std::nullopt, PlatformError{"other", 2, "boom"},
                          "Starting the network filter service failed: boom (other#2)"}));

TEST_F(ProviderTest, ChineseTextsAreTheLinuxWords) {
  setCurrentLanguage(UILanguage::kSimplifiedChinese);
  start();
  manager_->fail(0, activation(13));
  main_.run_until_idle();
  EXPECT_EQ(
      provider_->status().reasonText(),
      "网络过滤服务没有启动。请运行 sudo systemctl start velk-network-filter.service，"
      "或在源码目录中运行 sudo scripts/run，然后重新开始采集。（org.velk.filter-activation#13）");
  // The same status, read after a language switch, re-words itself, the error tag included.
  setCurrentLanguage(UILanguage::kEnglish);
  const std::string english = provider_->status().reasonText();
  EXPECT_TRUE(english.ends_with(" (org.velk.filter-activation#13)")) << english;
  EXPECT_EQ(english.find("网络"), std::string::npos) << english;
}

struct SaveCase {
  PlatformError error;
  std::string text;
};
class SaveFailureTest : public ProviderTest, public WithParamInterface<SaveCase> {};

TEST_P(SaveFailureTest, SaveErrorGivesItsText) {
  preferences_->save_error = GetParam().error;
  start();
  manager_->finish(0, kActivationCompleted);
  main_.run_until_idle();
  EXPECT_EQ(provider_->status(), MonitoringStatus::unavailable(GetParam().text));
  EXPECT_TRUE(connector_->links.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Errors, SaveFailureTest,
    Values(SaveCase{PlatformError{kFilterErrorDomain, 5, "denied"},
                    "The network filter service couldn't turn on connection reports. Start "
                    "collection again; if it still fails, read the service's log with journalctl "
                    "-u velk-network-filter.service. (org.velk.filter-preferences#5)"},
           SaveCase{PlatformError{"elsewhere", 5, "denied"},
                    "Couldn't update the network filter service's settings: denied (elsewhere#5)"},
           SaveCase{PlatformError{kFilterErrorDomain, 6, "disk"},
                    "Couldn't update the network filter service's settings: disk "
                    "(org.velk.filter-preferences#6)"}));

TEST_F(ProviderTest, UnreadablePreferencesGiveTheReadText) {
  preferences_->load_error = PlatformError{kFilterErrorDomain, 1, "broken file"};
  start();
  manager_->finish(0, kActivationCompleted);
  main_.run_until_idle();
  EXPECT_EQ(provider_->status(),
            MonitoringStatus::unavailable(
                "Couldn't read the network filter service's settings: broken file"));
}

TEST_F(ProviderTest, StopWhileActivationIsPendingIgnoresTheLaterAnswer) {
  start();
  provider_->stop();
  main_.run_until_idle();
  EXPECT_EQ(provider_->status().kind, Kind::kStopped);
  ASSERT_EQ(preferences_->saves.size(), 1u);
  EXPECT_FALSE(preferences_->saves[0].enabled);
  const size_t statuses = statuses_.size();
  manager_->finish(0, kActivationCompleted);
  main_.run_until_idle();
  EXPECT_EQ(statuses_.size(), statuses);
  EXPECT_EQ(preferences_->saves.size(), 1u);
}

TEST_F(ProviderTest, StopWhileASaveIsInFlightRunsTheCycleAgainAndDisables) {
  preferences_->hold_saves = true;
  start();
  manager_->finish(0, kActivationCompleted);
  main_.run_until_idle();
  ASSERT_EQ(preferences_->held.size(), 1u);
  provider_->stop();  // the cycle is busy: this one is dropped
  main_.run_until_idle();
  EXPECT_EQ(preferences_->held.size(), 1u);
  preferences_->release_one();
  main_.run_until_idle();
  ASSERT_EQ(preferences_->held.size(), 1u);
  EXPECT_FALSE(preferences_->saves.back().enabled);
  EXPECT_NE(provider_->status().kind, Kind::kStopped);
  preferences_->release_one();
  main_.run_until_idle();
  EXPECT_EQ(provider_->status().kind, Kind::kStopped);
  EXPECT_TRUE(connector_->links.empty());
}

TEST_F(ProviderTest, SecondStartSupersedesThePendingRequest) {
  start();
  start();
  ASSERT_EQ(manager_->submitted.size(), 2u);
  manager_->fail(0, activation(13));
  main_.run_until_idle();
  EXPECT_EQ(provider_->status().kind, Kind::kActivatingExtension);
  manager_->finish(1, kActivationCompleted);
  main_.run_until_idle();
  EXPECT_EQ(provider_->status().kind, Kind::kConnectingToProvider);
}

TEST_F(ProviderTest, StartWhileRunningOnlyReplacesTheCallbacks) {
  run_to_running();
  std::vector<NetworkFlow> second;
  provider_->start([&](const NetworkFlow& f) { second.push_back(f); }, nullptr, nullptr);
  EXPECT_EQ(manager_->submitted.size(), 1u);
  EXPECT_EQ(connector_->links.size(), 1u);
  feed(valid_event().SerializeAsString());
  main_.run_until_idle();
  EXPECT_EQ(second.size(), 1u);
  EXPECT_TRUE(flows_.empty());
}

TEST_F(ProviderTest, EveryNonRunningStatusReportsTheBlockListUnconfirmed) {
  start();
  start();  // the same status again
  EXPECT_EQ(enforcement_, (std::vector<bool>{false, false}));
}

TEST_F(ProviderTest, DefaultServicesOutsideAnInstallOrStageFindNoFilter) {
  // This test program lies in neither bin/ nor libexec/velk/ of a prefix.
  auto provider = RealNetworkFlowProvider::create(defaultProviderDependencies(main_));
  std::vector<MonitoringStatus> seen;
  provider->start(nullptr, nullptr, [&](const MonitoringStatus& s) { seen.push_back(s); });
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].kind, Kind::kUnavailable);
  EXPECT_EQ(seen[0].reasonText(),
            "The Velk network filter service's program can't be found. Reinstall Velk, or run sudo "
            "scripts/run from a checkout.");
}

// ---- connection ----

TEST_F(ProviderTest, MissingServiceNameGivesTheConfigurationText) {
  write_filter_bundle(bundle_root_,
                      "<key>CFBundleIdentifier</key><string>org.velk.network-filter</string>"
                      "<key>NetworkExtension</key><dict/>");
  run_to_registration();
  EXPECT_EQ(provider_->status(),
            MonitoringStatus::unavailable(
                "The network filter service's socket setting is missing (the Info.plist in "
                "share/velk)."));
  EXPECT_TRUE(connector_->links.empty());
}

TEST_F(ProviderTest, NoTeamIdentityGivesTheAuthenticationTextAndNeverResumes) {
  requirement_.reset();
  run_to_registration();
  EXPECT_EQ(provider_->status(),
            MonitoringStatus::unavailable("Authenticating the local connection needs valid "
                                          "records in the signature manifest. Use Velk and the "
                                          "network filter service from the same build."));
  ASSERT_EQ(connector_->links.size(), 1u);
  EXPECT_FALSE(link()->resumed);
}

TEST_F(ProviderTest, NoProxyGivesTheProxyText) {
  connector_->proxy = false;
  run_to_registration();
  EXPECT_EQ(provider_->status(),
            MonitoringStatus::unavailable("Couldn't create the connection to the network filter "
                                          "service."));
}

TEST_F(ProviderTest, RefusedRegistrationKeepsTheConnection) {
  run_to_registration();
  link()->register_replies[0](false);
  main_.run_until_idle();
  EXPECT_EQ(provider_->status(), MonitoringStatus::unavailable(
                                     "The network filter service refused Velk's registration."));
  EXPECT_EQ(link()->invalidations, 0);
}

TEST_F(ProviderTest, RegistrationErrorInvalidatesAndShowsTheConnectText) {
  run_to_registration();
  link()->register_errors[0](PlatformError{"org.velk.ipc", 4099, "no listener"});
  main_.run_until_idle();
  EXPECT_EQ(
      provider_->status(),
      MonitoringStatus::unavailable("Couldn't connect to the network filter service: no listener"));
  EXPECT_EQ(link()->invalidations, 1);
}

TEST_F(ProviderTest, InterruptionInvalidatesAndTheFollowingInvalidationChangesNothing) {
  run_to_running();
  link()->handlers.interrupted();
  main_.run_until_idle();
  const MonitoringStatus interrupted = MonitoringStatus::unavailable(
      "The connection to the network filter service was interrupted. Start monitoring again.");
  EXPECT_EQ(provider_->status(), interrupted);
  EXPECT_EQ(link()->invalidations, 1);
  const size_t statuses = statuses_.size();
  link()->handlers.invalidated();
  main_.run_until_idle();
  EXPECT_EQ(statuses_.size(), statuses);
}

TEST_F(ProviderTest, InvalidationWhileRunningShowsTheInvalidText) {
  run_to_running();
  link()->handlers.invalidated();
  main_.run_until_idle();
  EXPECT_EQ(provider_->status(),
            MonitoringStatus::unavailable("The connection to the network filter service is no "
                                          "longer valid. Start monitoring again."));
}

TEST_F(ProviderTest, RegistrationReplyAfterStopChangesNothing) {
  run_to_registration();
  auto reply = link()->register_replies[0];
  provider_->stop();
  main_.run_until_idle();
  EXPECT_EQ(provider_->status().kind, Kind::kStopped);
  reply(true);
  main_.run_until_idle();
  EXPECT_EQ(provider_->status().kind, Kind::kStopped);
}

// ---- block list ----

TEST_F(ProviderTest, BlockListOfExactlyOneMebibyteIsSentAndOneByteMoreIsNot) {
  run_to_running();
  // One path of n bytes encodes as 1 tag byte, a 3-byte length and n bytes.
  const size_t path_bytes = kMaxMessageBytes - 4;
  provider_->updateBlockList({std::string(path_bytes, 'a')});
  ASSERT_EQ(link()->policies.size(), 2u);
  EXPECT_EQ(link()->policies.back().size(), kMaxMessageBytes);
  enforcement_.clear();
  provider_->updateBlockList({std::string(path_bytes + 1, 'a')});
  EXPECT_EQ(link()->policies.size(), 2u);
  EXPECT_EQ(enforcement_, std::vector<bool>{false});
  EXPECT_TRUE(
      logged("Block list of %{public}ld programs could not be encoded within %{public}ld bytes"));
  EXPECT_EQ(provider_->currentBlockList().size(), 1u);  // kept for the next registration
}

TEST_F(ProviderTest, EmptyBlockListIsSentAsAnEmptyMessage) {
  run_to_running();
  provider_->updateBlockList({});
  ASSERT_EQ(link()->policies.size(), 2u);
  EXPECT_EQ(link()->policies.back(), "");
}

TEST_F(ProviderTest, ListChangedWhileConnectingGoesOutAfterRegistration) {
  run_to_registration();
  enforcement_.clear();
  provider_->updateBlockList({"/usr/bin/a", "/usr/bin/b"});
  EXPECT_EQ(enforcement_, std::vector<bool>{false});
  EXPECT_TRUE(link()->policies.empty());
  link()->register_replies[0](true);
  main_.run_until_idle();
  ASSERT_EQ(link()->policies.size(), 1u);
  velk::macos::v1::EnforcementPolicy policy;
  ASSERT_TRUE(policy.ParseFromString(link()->policies[0]));
  EXPECT_EQ(policy.blocked_executable_paths_size(), 2);
}

TEST_F(ProviderTest, AcceptedReplyAfterStatusLeftRunningReportsFalse) {
  run_to_running();
  auto reply = link()->policy_replies[0];
  link()->handlers.interrupted();
  main_.run_until_idle();
  // The interrupted link is no longer the stored one: its reply is ignored entirely.
  enforcement_.clear();
  reply(true);
  main_.run_until_idle();
  EXPECT_TRUE(enforcement_.empty());
}

TEST_F(ProviderTest, RefusedOrFailedDeliveryReportsFalseAndKeepsRunning) {
  run_to_running();
  enforcement_.clear();
  link()->policy_replies[0](false);
  provider_->updateBlockList({"/x"});
  link()->policy_errors[1](PlatformError{"org.velk.ipc", 4104, "full"});
  main_.run_until_idle();
  EXPECT_EQ(enforcement_, (std::vector<bool>{false, false}));
  EXPECT_TRUE(logged("Failed to send the block list: %{public}s#%{public}ld %{private}s"));
  EXPECT_EQ(provider_->status().kind, Kind::kRunning);
}

// ---- flow events ----

TEST_F(ProviderTest, BurstIsDrainedInThreeMainThreadTasks) {
  run_to_running();
  for (const std::string& bytes : distinct_events(1200)) feed(bytes);
  EXPECT_EQ(main_.pending(), 1u);  // one drain scheduled for the whole burst
  EXPECT_EQ(main_.run_until_idle(), 3u);
  EXPECT_EQ(flows_.size(), 1200u);
}

TEST_F(ProviderTest, DrainsAre500500And200) {
  run_to_running();
  for (const std::string& bytes : distinct_events(1200)) feed(bytes);
  std::vector<size_t> batches;
  while (provider_->pendingFlowEvents().size() > 0) {
    const size_t before = flows_.size();
    provider_->drainFlowEvents();
    batches.push_back(flows_.size() - before);
  }
  EXPECT_EQ(batches, (std::vector<size_t>{500, 500, 200}));
}

TEST_F(ProviderTest, DropCountIsReportedOnceByTheNextBatch) {
  run_to_running();
  for (const std::string& bytes : distinct_events(PendingFlowEvents::kCapacity + 3)) feed(bytes);
  main_.run_until_idle();
  EXPECT_EQ(dropped_, std::vector<int64_t>{3});
  EXPECT_TRUE(logged("Dropped %{public}ld flow events while the app was busy"));
  EXPECT_EQ(flows_.size(), PendingFlowEvents::kCapacity);
}

// With a batch taker the intake hands over one drained batch and waits for it to be taken:
// flows wait in the bounded queue only, and what overflows it is counted and reported.
TEST_F(ProviderTest, OneBatchAtATimeAndTheOverflowIsCounted) {
  std::vector<std::vector<NetworkFlow>> batches;
  std::vector<std::function<void()>> takes;
  provider_->onFlowBatch() = [&](std::vector<NetworkFlow> flows, std::function<void()> taken) {
    batches.push_back(std::move(flows));
    takes.push_back(std::move(taken));
  };
  run_to_running();
  const std::vector<std::string> events = distinct_events(PendingFlowEvents::kCapacity + 600);
  for (size_t i = 0; i < 1'200; ++i) feed(events[i]);
  main_.run_until_idle();
  ASSERT_EQ(batches.size(), 1u);  // nothing more until it is taken
  EXPECT_EQ(batches[0].size(), 500u);
  EXPECT_TRUE(flows_.empty());  // batches replace the one-by-one callback
  EXPECT_EQ(provider_->pendingFlowEvents().size(), 700u);
  // The taker is slow: the queue fills and refuses the rest, counted.
  for (size_t i = 1'200; i < events.size(); ++i) feed(events[i]);
  main_.run_until_idle();
  EXPECT_EQ(batches.size(), 1u);
  EXPECT_EQ(provider_->pendingFlowEvents().size(), PendingFlowEvents::kCapacity);
  takes[0]();
  main_.run_until_idle();
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_EQ(dropped_, std::vector<int64_t>{100});
  EXPECT_TRUE(logged("Dropped %{public}ld flow events while the app was busy"));
  // A second call of a taken notice does nothing.
  takes[0]();
  main_.run_until_idle();
  EXPECT_EQ(batches.size(), 2u);
  size_t delivered = batches[0].size() + batches[1].size();
  while (batches.size() < 100 && takes.size() == batches.size()) {
    const size_t before = batches.size();
    takes.back()();
    main_.run_until_idle();
    if (batches.size() == before) break;
    delivered += batches.back().size();
  }
  EXPECT_EQ(delivered, events.size() - 100);
  EXPECT_EQ(provider_->pendingFlowEvents().size(), 0u);
}

// The window hears how far behind the intake is while it is at least five seconds behind,
// and once more, all zero, when it has caught up.
TEST_F(ProviderTest, HowFarBehindTheIntakeIsIsReportedWhileBehind) {
  std::vector<FlowIntakeBacklog> backlogs;
  std::vector<std::function<void()>> takes;
  provider_->onFlowIntakeBacklog() = [&](const FlowIntakeBacklog& b) { backlogs.push_back(b); };
  provider_->onFlowBatch() = [&](std::vector<NetworkFlow>, std::function<void()> taken) {
    takes.push_back(std::move(taken));
  };
  run_to_running();
  for (const std::string& bytes : distinct_events(1'200)) feed(bytes);  // seen at the clock's now
  main_.run_until_idle();
  EXPECT_TRUE(backlogs.empty());  // 700 waiting, but only just seen
  clock_.advance(std::chrono::seconds(6));
  takes.back()();
  main_.run_until_idle();
  ASSERT_EQ(backlogs.size(), 1u);
  EXPECT_EQ(backlogs[0].waitingEvents, 200);
  EXPECT_EQ(backlogs[0].lagMs, 6'000);
  EXPECT_TRUE(
      logged("The flow intake is %{public}ld ms behind the filter (%{public}ld events "
             "waiting)"));
  takes.back()();
  main_.run_until_idle();
  ASSERT_EQ(backlogs.size(), 2u);
  EXPECT_EQ(backlogs[1], FlowIntakeBacklog{});
  takes.back()();
  main_.run_until_idle();
  EXPECT_EQ(backlogs.size(), 2u);
}

// Events of one flow that waited together arrive as one flow that began at the first.
TEST_F(ProviderTest, AFlowWhoseOpeningAndCloseMetKeepsItsFirstSight) {
  run_to_running();
  velk::macos::v1::CapturedFlowEvent e = valid_event();
  // Nothing drains between the two: they wait together.
  feed(e.SerializeAsString());
  e.set_event_kind(velk::v1::FLOW_EVENT_KIND_CLOSED);
  e.set_timestamp_unix_ms(1'700'000'030'000);
  e.set_bytes_sent(77);
  feed(e.SerializeAsString());
  main_.run_until_idle();
  ASSERT_EQ(flows_.size(), 1u);
  EXPECT_EQ(flows_[0].state, ConnectionState::kClosed);
  EXPECT_EQ(flows_[0].bytesSent, 77);
  EXPECT_EQ(flows_[0].firstSeen, Date::fromUnixMilliseconds(1'700'000'000'000));
  EXPECT_EQ(flows_[0].timestamp, Date::fromUnixMilliseconds(1'700'000'030'000));
  EXPECT_EQ(provider_->trackedOpenFlows(), 0u);
}

TEST_F(ProviderTest, MessageOfExactlyOneMebibyteIsQueuedAndOneMoreIsIgnoredUncounted) {
  feed(std::string(kMaxMessageBytes, '\0'));
  EXPECT_EQ(provider_->pendingFlowEvents().size(), 1u);
  feed(std::string(kMaxMessageBytes + 1, '\0'));
  EXPECT_EQ(provider_->pendingFlowEvents().size(), 1u);
  EXPECT_EQ(provider_->pendingFlowEvents().take(10).dropped, 0u);
}

struct EventCase {
  const char* name;
  std::function<void(velk::macos::v1::CapturedFlowEvent&)> change;
  bool delivered;
};

TEST_F(ProviderTest, EventsFailingTheChecksNeverReachOnFlow) {
  run_to_running();
  const std::vector<EventCase> cases = {
      {"valid", [](auto&) {}, true},
      {"port 0", [](auto& e) { e.set_remote_port(0); }, false},
      {"port 65536", [](auto& e) { e.set_remote_port(65536); }, false},
      {"port 65535", [](auto& e) { e.set_remote_port(65535); }, true},
      {"timestamp 0", [](auto& e) { e.set_timestamp_unix_ms(0); }, false},
      {"kind unspecified", [](auto& e) { e.set_event_kind(velk::v1::FLOW_EVENT_KIND_UNSPECIFIED); },
       false},
      {"kind unknown", [](auto& e) { e.set_event_kind(static_cast<velk::v1::FlowEventKind>(9)); },
       false},
      {"kind attempted", [](auto& e) { e.set_event_kind(velk::v1::FLOW_EVENT_KIND_ATTEMPTED); },
       true},
      {"transport unspecified",
       [](auto& e) { e.set_transport_protocol(velk::v1::TRANSPORT_PROTOCOL_UNSPECIFIED); }, false},
      {"udp", [](auto& e) { e.set_transport_protocol(velk::v1::TRANSPORT_PROTOCOL_UDP); }, true},
      {"direction unspecified",
       [](auto& e) { e.set_direction(velk::v1::FLOW_DIRECTION_UNSPECIFIED); }, false},
      {"inbound", [](auto& e) { e.set_direction(velk::v1::FLOW_DIRECTION_INBOUND); }, true},
      {"id not a uuid", [](auto& e) { e.set_id("flow-1"); }, false},
  };
  for (const EventCase& c : cases) {
    flows_.clear();
    velk::macos::v1::CapturedFlowEvent event = valid_event();
    c.change(event);
    feed(event.SerializeAsString());
    main_.run_until_idle();
    EXPECT_EQ(flows_.size(), c.delivered ? 1u : 0u) << c.name;
  }
  flows_.clear();
  feed("\xff\xff\xff");  // does not decode
  main_.run_until_idle();
  EXPECT_TRUE(flows_.empty());
}

TEST_F(ProviderTest, EventsAfterStopAreDiscarded) {
  run_to_running();
  provider_->stop();
  feed(valid_event().SerializeAsString());
  main_.run_until_idle();
  EXPECT_TRUE(flows_.empty());
}

TEST_F(ProviderTest, FlowCarriesTheResolvedProgram) {
  run_to_running();
  feed(valid_event(4242).SerializeAsString());
  main_.run_until_idle();
  ASSERT_EQ(flows_.size(), 1u);
  EXPECT_EQ(flows_[0].application.processID, 4242);
  EXPECT_EQ(flows_[0].application.executablePath, "/usr/bin/prog4242");
  EXPECT_EQ(flows_[0].application.signingStatus, SigningStatus::kUnsigned);
  EXPECT_EQ(flows_[0].application.attribution, AttributionQuality::kPartial);
}

// ---- identity cache ----

TEST_F(ProviderTest, EqualTokensAreAnsweredFromTheCache) {
  velk::macos::v1::CapturedFlowEvent a = valid_event(7);
  provider_->identity(a);
  provider_->identity(a);
  EXPECT_EQ(identities_->signature_calls, 1);
  velk::macos::v1::CapturedFlowEvent b = a;
  b.mutable_source_process()->set_process_name("other");
  provider_->identity(b);
  EXPECT_EQ(identities_->signature_calls, 2);
}

TEST_F(ProviderTest, PartialIdentityIsResolvedAgainAfterFiveSecondsAndExactReplacesIt) {
  velk::macos::v1::CapturedFlowEvent a = valid_event(7);
  EXPECT_EQ(provider_->identity(a).attribution, AttributionQuality::kPartial);
  clock_.advance(4'999ms);
  provider_->identity(a);
  EXPECT_EQ(identities_->signature_calls, 1);
  clock_.advance(1ms);
  identities_->exact = true;
  EXPECT_EQ(provider_->identity(a).attribution, AttributionQuality::kExact);
  EXPECT_EQ(identities_->signature_calls, 2);
  EXPECT_EQ(provider_->identities().provisional_size(), 0u);
  EXPECT_EQ(provider_->identities().exact_size(), 1u);
  clock_.advance(1h);
  provider_->identity(a);
  EXPECT_EQ(identities_->signature_calls, 2);
}

TEST_F(ProviderTest, FullExactTierIsClearedLeavingOneEntry) {
  identities_->exact = true;
  for (uint32_t pid = 1; pid <= 4096; ++pid) provider_->identity(valid_event(pid));
  EXPECT_EQ(provider_->identities().exact_size(), 4096u);
  provider_->identity(valid_event(5000));
  EXPECT_EQ(provider_->identities().exact_size(), 1u);
}

// ---- reports and observations ----

std::string report_bytes(int64_t since,
                         std::vector<std::tuple<std::string, uint64_t, int64_t>> rows) {
  velk::macos::v1::EnforcementReport report;
  report.set_since_unix_ms(since);
  for (auto& [path, dropped, last] : rows) {
    velk::macos::v1::BlockedFlowCount* c = report.add_programs();
    c->set_executable_path(path);
    c->set_dropped_flows(dropped);
    c->set_last_dropped_unix_ms(last);
  }
  return report.SerializeAsString();
}

TEST_F(ProviderTest, ReportKeepsTheLaterEntrySkipsEmptyPathsAndKeepsMilliseconds) {
  run_to_running();
  provider_->receiveEnforcementReport(
      report_bytes(1500, {{"/usr/bin/nc", 1, 1000}, {"", 9, 9}, {"/usr/bin/nc", 4, 2500}}));
  main_.run_until_idle();
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_DOUBLE_EQ(reports_[0].since.secondsSince1970, 1.5);
  ASSERT_EQ(reports_[0].programs.size(), 1u);
  EXPECT_EQ(reports_[0].programs.at("/usr/bin/nc").droppedFlows, 4u);
  EXPECT_DOUBLE_EQ(reports_[0].programs.at("/usr/bin/nc").lastDroppedAt.secondsSince1970, 2.5);
  provider_->receiveEnforcementReport(report_bytes(0, {{"", 1, 1}}));
  main_.run_until_idle();
  ASSERT_EQ(reports_.size(), 2u);
  EXPECT_TRUE(reports_[1].programs.empty());
}

// The report says how the filter enforces blocks; a filter that does not say it, or says a mode
// this program does not know, leaves the mode unknown.
TEST_F(ProviderTest, ReportCarriesTheFilterEnforcementMode) {
  run_to_running();
  const std::pair<int, FilterEnforcementMode> cases[] = {
      {velk::macos::v1::ENFORCEMENT_MODE_KERNEL_HOOKS, FilterEnforcementMode::kKernelHooks},
      {velk::macos::v1::ENFORCEMENT_MODE_SOCKET_DESTROY, FilterEnforcementMode::kSocketDestroy},
      {velk::macos::v1::ENFORCEMENT_MODE_UNSPECIFIED, FilterEnforcementMode::kUnknown},
      {7, FilterEnforcementMode::kUnknown},
  };
  for (const auto& [wire, mode] : cases) {
    SCOPED_TRACE(wire);
    velk::macos::v1::EnforcementReport report;
    report.set_since_unix_ms(1000);
    report.set_enforcement_mode(static_cast<velk::macos::v1::EnforcementMode>(wire));
    reports_.clear();
    provider_->receiveEnforcementReport(report.SerializeAsString());
    main_.run_until_idle();
    ASSERT_EQ(reports_.size(), 1u);
    EXPECT_EQ(reports_[0].enforcementMode, mode);
  }
  // A report without the field (an older filter) leaves it unknown.
  reports_.clear();
  provider_->receiveEnforcementReport(report_bytes(1000, {}));
  main_.run_until_idle();
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_EQ(reports_[0].enforcementMode, FilterEnforcementMode::kUnknown);
}

// The filter's reports carry its running total of flow events it missed (its kernel queue was
// full); the application counts what each report adds among its dropped events. The first
// report of a connection, sent at registration, only sets where this connection begins.
TEST_F(ProviderTest, FlowEventsTheFilterMissedAreCountedAsDropped) {
  run_to_running();
  auto missed = [](uint64_t total) {
    velk::macos::v1::EnforcementReport report;
    report.set_since_unix_ms(1);
    report.set_missed_flow_events(total);
    return report.SerializeAsString();
  };
  struct Step {
    uint64_t total;
    std::vector<int64_t> dropped_after;
  };
  const std::vector<Step> steps = {
      {40, {}},         // missed before this connection: not ours
      {40, {}},         // nothing new
      {52, {12}},       // twelve missed since
      {60, {12, 8}},    // eight more
      {3, {12, 8, 3}},  // a smaller total: the filter started anew
  };
  for (const Step& step : steps) {
    provider_->receiveEnforcementReport(missed(step.total));
    main_.run_until_idle();
    EXPECT_EQ(dropped_, step.dropped_after) << step.total;
  }
  EXPECT_EQ(reports_.size(), steps.size());
}

TEST_F(ProviderTest, ReportWhileConnectingIsDeliveredAndAfterStopDiscarded) {
  run_to_registration();
  ASSERT_EQ(provider_->status().kind, Kind::kConnectingToProvider);
  provider_->receiveEnforcementReport(report_bytes(1, {}));
  main_.run_until_idle();
  EXPECT_EQ(reports_.size(), 1u);
  provider_->stop();
  provider_->receiveEnforcementReport(report_bytes(1, {}));
  main_.run_until_idle();
  EXPECT_EQ(reports_.size(), 1u);
}

TEST_F(ProviderTest, MessageSizeLimitForReportsAndObservations) {
  run_to_running();
  // A report padded with unknown bytes: field 15 (bytes) holding the filler.
  auto padded = [](size_t total) {
    std::string filler_tag = "\x7a";                  // field 15, length-delimited
    std::string bytes = filler_tag + "\x80\x80\x40";  // 3-byte varint of 1,048,576 - 4
    bytes[1] = static_cast<char>(0x80 | ((total - 4) & 0x7f));
    bytes[2] = static_cast<char>(0x80 | (((total - 4) >> 7) & 0x7f));
    bytes[3] = static_cast<char>(((total - 4) >> 14) & 0x7f);
    bytes.append(total - 4, 'x');
    return bytes;
  };
  provider_->receiveEnforcementReport(padded(kMaxMessageBytes));
  provider_->receiveEnforcementReport(padded(kMaxMessageBytes + 1));
  provider_->receiveObservation(padded(kMaxMessageBytes));
  provider_->receiveObservation(padded(kMaxMessageBytes + 1));
  main_.run_until_idle();
  EXPECT_EQ(reports_.size(), 1u);
  ASSERT_EQ(observations_.size(), 1u);
  EXPECT_EQ(observations_[0].size(), kMaxMessageBytes);
}

TEST_F(ProviderTest, ObservationsAreCheckedAndForwardedByteForByte) {
  run_to_running();
  velk::v1::ObservationEnvelope envelope;
  envelope.set_observation_id("abc");
  const std::string bytes = envelope.SerializeAsString() + std::string("\xa0\x06\x01", 3);
  provider_->receiveObservation(bytes);
  provider_->receiveObservation("\xff\xff");
  main_.run_until_idle();
  ASSERT_EQ(observations_.size(), 1u);
  EXPECT_EQ(observations_[0], bytes);
}

// ---- no flow lost under load ----

std::string flow_id(uint32_t n) {
  char text[37];
  std::snprintf(text, sizeof(text), "6F1C1D2E-3A4B-4C5D-8E6F-%012X", n);
  return text;
}

std::string flow_event(uint32_t n, velk::v1::FlowEventKind kind, int64_t at_ms, uint64_t sent = 0) {
  velk::macos::v1::CapturedFlowEvent e = valid_event(100 + n % 7);
  e.set_id(flow_id(n));
  e.set_event_kind(kind);
  e.set_timestamp_unix_ms(at_ms);
  e.set_bytes_sent(sent);
  e.set_bytes_received(sent * 2);
  return e.SerializeAsString();
}

// The last state and counts the dashboard was given for each flow.
class FlowLedgerTest : public ProviderTest {
 protected:
  struct Seen {
    ConnectionState state = ConnectionState::kConnecting;
    int64_t sent = 0;
    int64_t received = 0;
  };
  void start_counting() {
    provider_->start(
        [this](const NetworkFlow& f) {
          Seen& seen = ledger_[uuidString(f.id)];
          seen.state = f.state;
          seen.sent = f.bytesSent;
          seen.received = f.bytesReceived;
        },
        [](const std::string&) {}, [](const MonitoringStatus&) {});
  }
  void running() {
    start_counting();
    manager_->finish(manager_->submitted.size() - 1, kActivationCompleted);
    main_.run_until_idle();
    answer_registration(true);
    ASSERT_EQ(provider_->status().kind, Kind::kRunning);
    live_flows_complete();  // the filter's list after a registration, empty at first
    main_.run_until_idle();
  }
  // The filter's answer arrives on the link's thread, here the test's own.
  void answer_registration(bool accepted) {
    link()->register_replies.back()(accepted);
    main_.run_until_idle();
  }
  void live_flows_complete() {
    velk::macos::v1::EnforcementReport report;
    report.set_live_flows_complete(true);
    provider_->receiveEnforcementReport(report.SerializeAsString());
  }
  size_t count(ConnectionState state) const {
    size_t n = 0;
    for (const auto& [id, seen] : ledger_) n += seen.state == state ? 1 : 0;
    return n;
  }
  // Flows the dashboard was last told are open (connecting or established).
  size_t still_open() const {
    return ledger_.size() - count(ConnectionState::kClosed) - count(ConnectionState::kFailed);
  }
  int64_t dropped_total() const {
    int64_t total = 0;
    for (int64_t n : dropped_) total += n;
    return total;
  }

  std::unordered_map<std::string, Seen> ledger_;
};

// 5,000 connections held open for a minute, each with its statistics every second, while the
// main thread answers only every ten seconds (a window busy that long): nothing is dropped,
// the counts that arrive are the latest, and every close is applied.
TEST_F(FlowLedgerTest, HeldOpenConnectionsWithStatisticsEverySecondLoseNothing) {
  running();
  constexpr uint32_t kFlows = 5'000;
  constexpr int64_t kStart = 1'700'000'000'000;
  for (uint32_t n = 0; n < kFlows; ++n) {
    feed(flow_event(n, velk::v1::FLOW_EVENT_KIND_OPENED, kStart));
  }
  for (int64_t second = 1; second <= 60; ++second) {
    for (uint32_t n = 0; n < kFlows; ++n) {
      feed(flow_event(n, velk::v1::FLOW_EVENT_KIND_STATISTICS, kStart + second * 1000,
                      static_cast<uint64_t>(second) * 100 + n));
    }
    EXPECT_LE(provider_->pendingFlowEvents().size(), 2 * kFlows) << "second " << second;
    if (second % 10 == 0) main_.run_until_idle();
  }
  EXPECT_EQ(count(ConnectionState::kEstablished), kFlows);
  for (uint32_t n = 0; n < kFlows; ++n) {
    feed(flow_event(n, velk::v1::FLOW_EVENT_KIND_CLOSED, kStart + 61'000, 6'000 + n));
  }
  main_.run_until_idle();
  EXPECT_TRUE(dropped_.empty());
  EXPECT_FALSE(logged("Dropped %{public}ld flow events while the app was busy"));
  ASSERT_EQ(ledger_.size(), kFlows);
  EXPECT_EQ(count(ConnectionState::kClosed), kFlows);
  EXPECT_EQ(ledger_[flow_id(42)].sent, 6'042);
  EXPECT_EQ(ledger_[flow_id(42)].received, 12'084);
  EXPECT_EQ(provider_->trackedOpenFlows(), 0u);
}

// A thousand new connections a second for a minute, while the main thread drains only every
// few seconds (keeping up on average): nothing is dropped and every flow ends closed.
TEST_F(FlowLedgerTest, AThousandNewConnectionsASecondForAMinuteLoseNothing) {
  running();
  struct Case {
    const char* name;
    int lifetime_seconds;  // statistics once a second while open
    int drain_every_seconds;
  };
  const std::vector<Case> cases = {
      {"closed within the second", 0, 8},
      {"open three seconds", 3, 5},  // 25,000 events between drains
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ledger_.clear();
    dropped_.clear();
    constexpr uint32_t kPerSecond = 1'000;
    constexpr int kSeconds = 60;
    constexpr int64_t kStart = 1'700'000'000'000;
    const uint32_t base = c.lifetime_seconds * 1'000'000u;
    for (int second = 0; second < kSeconds + c.lifetime_seconds; ++second) {
      const int64_t at = kStart + second * 1000;
      for (int age = 0; age <= c.lifetime_seconds; ++age) {
        const int born = second - age;
        if (born < 0 || born >= kSeconds) continue;
        for (uint32_t k = 0; k < kPerSecond; ++k) {
          const uint32_t n = base + static_cast<uint32_t>(born) * kPerSecond + k;
          if (age == 0) feed(flow_event(n, velk::v1::FLOW_EVENT_KIND_OPENED, at));
          if (age > 0) feed(flow_event(n, velk::v1::FLOW_EVENT_KIND_STATISTICS, at, age));
          if (age == c.lifetime_seconds) {
            feed(flow_event(n, velk::v1::FLOW_EVENT_KIND_CLOSED, at + 500, age + 1));
          }
        }
      }
      if (second % c.drain_every_seconds == c.drain_every_seconds - 1) main_.run_until_idle();
    }
    main_.run_until_idle();
    EXPECT_TRUE(dropped_.empty());
    EXPECT_EQ(ledger_.size(), kPerSecond * kSeconds);
    EXPECT_EQ(count(ConnectionState::kClosed), kPerSecond * kSeconds);
    EXPECT_EQ(provider_->trackedOpenFlows(), 0u);
  }
}

// Statistics that replace each other still reach the dashboard with the latest counts.
TEST_F(FlowLedgerTest, QueuedStatisticsAreReplacedByTheLatest) {
  running();
  feed(flow_event(1, velk::v1::FLOW_EVENT_KIND_OPENED, 1'700'000'000'000));
  for (uint64_t s = 1; s <= 5; ++s) {
    feed(flow_event(1, velk::v1::FLOW_EVENT_KIND_STATISTICS, 1'700'000'000'000 + s, s * 10));
  }
  // The opening and its reports wait as one event.
  EXPECT_EQ(provider_->pendingFlowEvents().size(), 1u);
  main_.run_until_idle();
  EXPECT_EQ(ledger_[flow_id(1)].sent, 50);
  EXPECT_EQ(ledger_[flow_id(1)].state, ConnectionState::kEstablished);
}

// An overload long enough to refuse closes: the drop is counted, the provider registers again
// once the backlog is gone, and the filter's list of open flows closes every flow the
// application still held open that the list leaves out.
TEST_F(FlowLedgerTest, OverloadLeavesNoFlowActiveOnceTheLiveSetArrives) {
  running();
  constexpr uint32_t kOpened = 25'000;
  constexpr uint32_t kStillOpen = 10;  // flows really open at the end
  constexpr int64_t kStart = 1'700'000'000'000;
  for (uint32_t n = 0; n < kOpened; ++n) {
    feed(flow_event(n, velk::v1::FLOW_EVENT_KIND_OPENED, kStart));
    if (n % 10'000 == 9'999) main_.run_until_idle();
  }
  main_.run_until_idle();
  ASSERT_TRUE(dropped_.empty());
  ASSERT_EQ(provider_->trackedOpenFlows(), kOpened);
  const size_t registrations = link()->register_replies.size();

  // Everything but the last few closes while the main thread is stalled: more closes than the
  // queue holds.
  for (uint32_t n = kStillOpen; n < kOpened; ++n) {
    feed(flow_event(n, velk::v1::FLOW_EVENT_KIND_CLOSED, kStart + 5'000));
  }
  main_.run_until_idle();
  const int64_t refused = kOpened - kStillOpen - PendingFlowEvents::kCapacity;
  EXPECT_EQ(dropped_total(), refused);
  EXPECT_EQ(still_open(), kStillOpen + refused);

  // Registered again for the list of open flows, which corrects the rest.
  ASSERT_EQ(link()->register_replies.size(), registrations + 1);
  answer_registration(true);
  EXPECT_EQ(provider_->status().kind, Kind::kRunning);
  for (uint32_t n = 0; n < kStillOpen; ++n) {
    feed(flow_event(n, velk::v1::FLOW_EVENT_KIND_OPENED, kStart + 6'000));
    feed(flow_event(n, velk::v1::FLOW_EVENT_KIND_STATISTICS, kStart + 6'000, 7));
  }
  live_flows_complete();
  main_.run_until_idle();
  EXPECT_EQ(still_open(), kStillOpen);
  EXPECT_EQ(count(ConnectionState::kClosed), kOpened - kStillOpen);
  EXPECT_EQ(provider_->trackedOpenFlows(), kStillOpen);
  EXPECT_EQ(ledger_[flow_id(0)].sent, 7);
  EXPECT_EQ(dropped_total(), refused);  // the correction drops nothing more
}

// The list proves nothing when events were dropped while it came in: nothing is closed and it
// is asked for again. An end mark without a registration before it closes nothing either.
TEST_F(FlowLedgerTest, LiveSetSpoiledByADropClosesNothingAndIsAskedForAgain) {
  running();
  constexpr int64_t kStart = 1'700'000'000'000;
  for (uint32_t n = 0; n < 3; ++n) feed(flow_event(n, velk::v1::FLOW_EVENT_KIND_OPENED, kStart));
  main_.run_until_idle();
  live_flows_complete();
  main_.run_until_idle();
  EXPECT_EQ(still_open(), 3u);

  const size_t registrations = link()->register_replies.size();
  // Flows 10 and 11, then events of as many other flows (so none merge) that never become
  // flows, one more than the queue holds.
  const auto flood = [&] {
    for (uint32_t n : {10u, 11u}) feed(flow_event(n, velk::v1::FLOW_EVENT_KIND_OPENED, kStart + 2));
    for (size_t i = 2; i <= PendingFlowEvents::kCapacity; ++i) {
      velk::macos::v1::CapturedFlowEvent filler;
      filler.ParseFromString(flow_event(1'000 + static_cast<uint32_t>(i),
                                        velk::v1::FLOW_EVENT_KIND_OPENED, kStart + 2));
      filler.set_remote_port(0);
      feed(filler.SerializeAsString());
    }
  };
  flood();
  main_.run_until_idle();
  ASSERT_EQ(link()->register_replies.size(), registrations + 1);
  link()->register_replies.back()(true);
  flood();  // the list of open flows loses events: flows 0 to 2 are not heard of
  live_flows_complete();
  main_.run_until_idle();
  EXPECT_EQ(dropped_total(), 2);
  EXPECT_EQ(count(ConnectionState::kClosed), 0u);
  EXPECT_EQ(provider_->trackedOpenFlows(), 5u);
  // Asked for again, but not sooner than ten seconds after the last time.
  EXPECT_EQ(link()->register_replies.size(), registrations + 1);
  main_.advance(9s);
  EXPECT_EQ(link()->register_replies.size(), registrations + 1);
  main_.advance(1s);
  EXPECT_EQ(link()->register_replies.size(), registrations + 2);
  link()->register_replies.back()(true);
  for (uint32_t n : {10u, 11u}) feed(flow_event(n, velk::v1::FLOW_EVENT_KIND_OPENED, kStart + 3));
  live_flows_complete();
  main_.run_until_idle();
  EXPECT_EQ(count(ConnectionState::kClosed), 3u);  // flows 0 to 2, left out of a whole list
  EXPECT_EQ(provider_->trackedOpenFlows(), 2u);
}

// After a restart the store still shows flows open that ended while the application was not
// running: handed over from the restored snapshot, they are settled by the filter's next list,
// each closed with the program it had.
TEST_F(FlowLedgerTest, FlowsOpenFromBeforeARestartAreClosedUnlessTheListHasThem) {
  running();
  const auto restored = [](uint32_t n, ConnectionState state) {
    NetworkFlow flow;
    flow.id = *parseUuid(flow_id(n));
    flow.state = state;
    flow.timestamp = Date::fromUnixMilliseconds(1'600'000'000'000);
    flow.application.name = "Stored program " + std::to_string(n);
    flow.bytesSent = 99;
    return flow;
  };
  std::vector<NetworkFlow> stored = {restored(1, ConnectionState::kEstablished),
                                     restored(2, ConnectionState::kConnecting),
                                     restored(3, ConnectionState::kClosed)};
  std::vector<NetworkFlow> delivered;
  provider_->start([&](const NetworkFlow& f) { delivered.push_back(f); }, nullptr, nullptr);
  const size_t registrations = link()->register_replies.size();
  provider_->rememberOpenFlows(stored);
  EXPECT_EQ(provider_->trackedOpenFlows(), 2u);
  ASSERT_EQ(link()->register_replies.size(), registrations + 1);
  link()->register_replies.back()(true);
  feed(flow_event(2, velk::v1::FLOW_EVENT_KIND_OPENED, 1'700'000'000'000));
  live_flows_complete();
  main_.run_until_idle();

  ASSERT_EQ(delivered.size(), 2u);  // flow 2 as the list has it, flow 1 closed
  EXPECT_EQ(uuidString(delivered[1].id), flow_id(1));
  EXPECT_EQ(delivered[1].state, ConnectionState::kClosed);
  EXPECT_EQ(delivered[1].observationEventKind, velk::v1::FLOW_EVENT_KIND_CLOSED);
  EXPECT_EQ(delivered[1].application.name, "Stored program 1");
  EXPECT_EQ(delivered[1].bytesSent, 99);
  EXPECT_EQ(delivered[1].timestamp, Date::fromUnixMilliseconds(clock_.wall_unix_ms()));
  EXPECT_EQ(provider_->trackedOpenFlows(), 1u);

  // Flows it already knows ask for nothing more.
  provider_->rememberOpenFlows({restored(2, ConnectionState::kEstablished)});
  main_.advance(std::chrono::seconds(60));
  EXPECT_EQ(link()->register_replies.size(), registrations + 1);
}

// Handed over while the list of the first registration is still coming: that list settles
// them, and nothing more is asked of the filter.
TEST_F(FlowLedgerTest, FlowsRememberedDuringTheFirstListAreSettledByIt) {
  start_counting();
  manager_->finish(manager_->submitted.size() - 1, kActivationCompleted);
  main_.run_until_idle();
  answer_registration(true);
  ASSERT_EQ(link()->register_replies.size(), 1u);
  std::vector<NetworkFlow> stored(2);
  for (uint32_t n : {1u, 2u}) {
    stored[n - 1].id = *parseUuid(flow_id(n));
    stored[n - 1].state = ConnectionState::kEstablished;
  }
  provider_->rememberOpenFlows(stored);
  feed(flow_event(2, velk::v1::FLOW_EVENT_KIND_OPENED, 1'700'000'000'000));
  live_flows_complete();
  main_.run_until_idle();
  EXPECT_EQ(ledger_[flow_id(1)].state, ConnectionState::kClosed);
  EXPECT_NE(ledger_[flow_id(2)].state, ConnectionState::kClosed);
  main_.advance(std::chrono::seconds(60));
  EXPECT_EQ(link()->register_replies.size(), 1u);
}

}  // namespace
}  // namespace velk::app::collection
