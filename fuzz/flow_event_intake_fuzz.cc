// The application's intake of what the network filter sends: flow events (decoded, checked,
// resolved through the identity cache and converted), drop reports and observations; and the
// filter preferences file. The first byte picks the reader, or answers the provider's latest
// registration, which starts a round of the filter's list of open flows that a report marked
// as its end closes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/collection/filter_preferences.h"
#include "app/collection/real_network_flow_provider.h"
#include "app/collection/testing/fakes.h"
#include "platform/clock/clock.h"
#include "platform/exec/manual_executor.h"
#include "platform/log/capturing_log_sink.h"
#include "platform/process/process_token.h"

namespace {

using namespace velk::app::collection;
namespace fakes = velk::app::collection::testing;

struct Harness {
  velk::platform::FakeClock clock;
  velk::platform::ManualExecutor main{clock};
  std::shared_ptr<fakes::FakeExtensionManager> manager =
      std::make_shared<fakes::FakeExtensionManager>();
  std::shared_ptr<fakes::FakeConnector> connector = std::make_shared<fakes::FakeConnector>();
  std::shared_ptr<RealNetworkFlowProvider> provider;
  Harness() {
    velk::platform::set_log_sink(std::make_shared<velk::platform::CapturingLogSink>());
    const auto root = std::filesystem::temp_directory_path() / "velk-intake-fuzz";
    fakes::write_filter_bundle(root, fakes::filter_bundle_body("/run/velk/fuzz.sock"));
    ProviderDependencies deps;
    deps.main = &main;
    deps.extensionBundle = [root] { return velk::platform::Bundle::open(root); };
    deps.extensionManager = manager;
    deps.preferences = std::make_shared<fakes::FakePreferences>();
    deps.connector = connector;
    deps.peerRequirement = [](std::string_view) { return std::optional<std::string>("r"); };
    deps.identitySystem = std::make_shared<fakes::CountingIdentitySystem>();
    provider = RealNetworkFlowProvider::create(std::move(deps));
    provider->start([](const velk::app::NetworkFlow&) {}, [](const std::string&) {},
                    [](const velk::app::MonitoringStatus&) {});
    manager->finish(0, kActivationCompleted);
    main.run_until_idle();
  }
  void answerRegistration() {
    if (connector->links.empty() || connector->links.back()->register_replies.empty()) return;
    connector->links.back()->register_replies.back()(true);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Harness harness;
  if (size == 0) return 0;
  const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 6) {
    case 0:
      harness.provider->receiveFlowEvent(bytes);
      break;
    case 1:
      harness.provider->receiveEnforcementReport(bytes);
      break;
    case 2:
      harness.provider->receiveObservation(bytes);
      break;
    case 3:
      decode_filter_preferences(bytes);
      break;
    case 4:
      velk::platform::token_process_instance_id(bytes);
      break;
    default:
      harness.answerRegistration();
      break;
  }
  harness.main.run_until_idle();
  return 0;
}
