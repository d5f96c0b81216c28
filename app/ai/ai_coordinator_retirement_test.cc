/*
 * Runs retireDefaultService against a scripted core, an in-memory key store and a loopback
 * service, and checks the text, the flags, the stored key and the requests that reached the
 * service. Results arrive through main_, so a test has to drain it before reading them. The cases
 * cover a confirmed deletion, a missing key, failures before and after sending, a refusal while
 * configuring, and a cancellation in mid-request.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <thread>

#include "app/ai/ai_coordinator.h"
#include "app/ai/testing/ai_remote_pump_fixture.h"

namespace velk::app::ai {
namespace {

using namespace pump_testing;

// ---- retirement -------------------------------------------------------------------------

class AiRetirementTest : public AiRemotePumpTest {
 protected:
  // The fixed 32-byte key (31 bytes plus one) lets the service know the matching public key in
  // advance and verify the signature. The refresh publishes the core's configuration, from which
  // the switch-off command is later copied.
  void SetUp() override {
    AiRemotePumpTest::SetUp();
    keys_->key = std::string(31, '\x01') + "\x02";
    service_.knowDevice(AiP256Key::fromRaw(*keys_->key)->publicX963());
    service_.route("DELETE", "/v2/devices/self", answer(200, R"({"status":"revoked"})"));
    coordinator_->refresh();
    main_.run_until_idle();
  }

  // Stays nullopt if the callback has not run when main_ goes idle, so comparing with false also
  // proves that it ran.
  std::optional<bool> retire() {
    std::optional<bool> result;
    coordinator_->retireDefaultService([&result](bool confirmed) { result = confirmed; });
    main_.run_until_idle();
    return result;
  }
};

TEST_F(AiRetirementTest, AConfirmedRetirementSwitchesAiOffAndForgetsTheKey) {
  velk::v1::AiConfiguration before = core_.configuration;
  // A field other than enabled gets a distinctive value, to show that the switch-off command
  // carries it through.
  before.set_model_id("kept");
  core_.configuration = before;
  coordinator_->refresh();
  main_.run_until_idle();
  // Gives the retirement an error to clear; otherwise the nullopt check below would prove nothing.
  coordinator_->setError("an earlier error");
  std::vector<std::pair<bool, bool>> flags;
  coordinator_->setOnChange([&] {
    flags.emplace_back(coordinator_->configuring(), coordinator_->retiringDefaultService());
  });

  EXPECT_EQ(retire(), true);
  EXPECT_EQ(coordinator_->retirementMessage(), kConfirmed);
  EXPECT_EQ(coordinator_->error(), std::nullopt);
  EXPECT_FALSE(coordinator_->configuring());
  EXPECT_FALSE(coordinator_->retiringDefaultService());
  ASSERT_FALSE(flags.empty());
  // At least one notification must arrive with both flags up, since views learn of the running
  // retirement that way.
  EXPECT_TRUE(std::find(flags.begin(), flags.end(), std::make_pair(true, true)) != flags.end());
  // AI went off with every other field as it was.
  const AiCommand& configure = core_.commands.back();
  ASSERT_EQ(configure.command_case(), AiCommand::kConfigure);
  velk::v1::AiConfiguration expected = before;
  expected.set_enabled(false);
  EXPECT_EQ(configure.configure().SerializeAsString(), expected.SerializeAsString());
  EXPECT_EQ(paths(), std::vector<std::string>{"DELETE /v2/devices/self"});
  EXPECT_TRUE(service_.seen()[0].signatureValid);
  // The key is gone after confirmation, and zero stores shows that none was written in its place.
  EXPECT_EQ(keys_->key, std::nullopt);
  EXPECT_EQ(keys_->stores, 0);
  // No enrolment, and the client is not kept for the pump.
  EXPECT_EQ(AiCoordinatorTestAccess::pumpHost(*coordinator_).defaultService(), nullptr);
}

TEST_F(AiRetirementTest, WithoutAStoredKeyNothingIsSentAndNoKeyIsMade) {
  keys_->key.reset();
  // The second attempt would end differently if the first had left a new key behind.
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_EQ(retire(), false);
    EXPECT_EQ(coordinator_->retirementMessage(), kNoIdentity);
  }
  EXPECT_EQ(service_.seenCount(), 0u);
  EXPECT_EQ(keys_->stores, 0);
  EXPECT_EQ(keys_->key, std::nullopt);
  // Switching off comes before the key is needed, so AI is off although no deletion could be
  // signed.
  EXPECT_FALSE(core_.configuration.enabled());
  EXPECT_EQ(coordinator_->error(), std::nullopt);
}

TEST_F(AiRetirementTest, FailuresEndWithTheUnconfirmedTextAndAiOff) {
  struct Case {
    const char* name;
    std::function<void(JobCore&, LoopbackMakerService&, MemoryDeviceKeyStore&)> arrange;
    // Whether the DELETE is expected to reach the service before the case fails.
    bool sent;
  };
  const Case cases[] = {
      {"AI still enabled in the reply",
       [](JobCore& c, auto&, auto&) { c.configurationStaysEnabled = true; }, false},
      {"no installation id", [](JobCore& c, auto&, auto&) { c.installationID.reset(); }, false},
      {"an installation id error",
       [](JobCore& c, auto&, auto&) { c.installationError = "ai.installation_unavailable"; },
       false},
      {"a server error",
       [](JobCore&, LoopbackMakerService& s, auto&) {
         s.route("DELETE", "/v2/devices/self", answer(500, "{}"));
       },
       true},
      {"an answer other than revoked",
       [](JobCore&, LoopbackMakerService& s, auto&) {
         // The trailing space matters: a status that merely resembles "revoked" does not confirm
         // the deletion.
         s.route("DELETE", "/v2/devices/self", answer(200, R"({"status":"revoked "})"));
       },
       true},
      {"the secret store fails",
       [](JobCore&, auto&, MemoryDeviceKeyStore& k) {
         // This kind is neither of the two identity kinds, so the unconfirmed text is expected
         // rather than the missing-identity one.
         k.failure =
             AiDeviceAuthenticationError{AiDeviceAuthenticationError::Kind::keychain, 5, "x"};
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Core, key store and route are put back on each pass, because the previous case's arrangement
    // would otherwise carry over.
    core_ = JobCore(clock_);
    keys_->failure.reset();
    keys_->key = std::string(31, '\x01') + "\x02";
    service_.route("DELETE", "/v2/devices/self", answer(200, R"({"status":"revoked"})"));
    coordinator_->refresh();
    main_.run_until_idle();
    // Arranged after the refresh, so the fault meets the retirement and not the preparation.
    c.arrange(core_, service_, *keys_);
    // The service's count runs on across cases, so only the difference is checked: the server
    // error goes from 0 to 1, the next case from 1 to 2.
    const size_t before = service_.seenCount();
    EXPECT_EQ(retire(), false);
    EXPECT_EQ(coordinator_->retirementMessage(), kUnconfirmed);
    EXPECT_EQ(service_.seenCount(), before + (c.sent ? 1 : 0));
    EXPECT_EQ(core_.commands.back().command_case(), AiCommand::kConfigure);
    EXPECT_FALSE(core_.commands.back().configure().enabled());
    EXPECT_FALSE(coordinator_->configuring());
    EXPECT_FALSE(coordinator_->retiringDefaultService());
    EXPECT_EQ(coordinator_->error(), std::nullopt);
    if (c.sent) {
      EXPECT_TRUE(keys_->key.has_value());  // kept for a retry
    }
  }
}

TEST_F(AiRetirementTest, ARetirementWhileConfiguringChangesNothing) {
  // main_ is not drained yet, so this save is still in progress when the retirement is asked for.
  coordinator_->configure(JobCore::enabledMakerService(), std::nullopt);
  ASSERT_TRUE(coordinator_->configuring());
  const size_t commands = core_.commands.size();
  std::optional<bool> result;
  coordinator_->retireDefaultService([&result](bool confirmed) { result = confirmed; });
  // The refusal arrives inside the call itself, before main_ runs again.
  EXPECT_EQ(result, false);
  EXPECT_FALSE(coordinator_->retiringDefaultService());
  EXPECT_EQ(coordinator_->retirementMessage(), std::nullopt);
  EXPECT_EQ(core_.commands.size(), commands);
  main_.run_until_idle();
  EXPECT_EQ(service_.seenCount(), 0u);
}

TEST_F(AiRetirementTest, ClearingTheHistoryDuringTheDeletionCancelsItWithoutAText) {
  // Shared with the route handler, which holds its own reference to the gate.
  auto gate = std::make_shared<Gate>();
  service_.route("DELETE", "/v2/devices/self",
                 [gate](const httplib::Request&, httplib::Response& response) {
                   gate->hold();
                   response.status = 200;
                   response.set_content(R"({"status":"revoked"})", "application/json");
                 });
  // A real queue lets the request block on a worker while this thread goes on to cancel it.
  platform::SerialQueue queue("org.velk.ai-retirement-test");
  coordinator_.reset();
  coordinator_ = make(&queue);
  refresh();
  std::optional<bool> result;
  coordinator_->retireDefaultService([&result](bool confirmed) { result = confirmed; });
  main_.run_until_idle();
  // Makes sure the DELETE has reached the handler, so the clearing hits a request in flight and
  // not one still queued.
  ASSERT_TRUE(gate->waitArrived(std::chrono::seconds(10)));
  coordinator_->clearHistory();
  // The request ends while the service still holds its answer back.
  for (int i = 0; i < 1000 && !result; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    main_.run_until_idle();
  }
  // Released only after the loop, so a result seen there cannot come from the service's answer.
  gate->release();
  EXPECT_EQ(result, false);
  EXPECT_EQ(coordinator_->retirementMessage(), std::nullopt);
  EXPECT_FALSE(coordinator_->configuring());
  EXPECT_FALSE(coordinator_->retiringDefaultService());
  // Cancelled before the answer was read: the key stays.
  EXPECT_TRUE(keys_->key.has_value());
  // The queue is a local and the coordinator a fixture member, so the coordinator must go first or
  // it would outlive the queue it uses.
  coordinator_.reset();
}

}  // namespace
}  // namespace velk::app::ai
