// The provider setting collection up: activation, preferences, connection, registration and
// the block list.
#include "app/collection/real_network_flow_provider.h"

#include <gtest/gtest.h>

#include "app/collection/default_dependencies.h"
#include "app/collection/real_network_flow_provider_test_fixture.h"

namespace velk::app::collection {
namespace {

using Kind = MonitoringStatus::Kind;
using namespace velk::app::collection::testing;
using ::testing::Values;
using ::testing::WithParamInterface;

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

}  // namespace
}  // namespace velk::app::collection
