// The send path, driven through the coordinator that owns it with a held core and a fake
// network: the confirmation, the key read off the main thread, the exchange with the service,
// the answer or the failure told to the core, and the remote waits for the maker's service.

#include "app/ai/ai_send_path.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "app/ai/ai_coordinator.h"
#include "app/ai/testing/ai_coordinator_fixture.h"
#include "platform/exec/manual_executor.h"
#include "platform/exec/serial_queue.h"

namespace velk::app::ai {
namespace {

using namespace coordinator_testing;

// Sends `prepared` and lets the core confirm it; the bytes then wait on the transport queue.
class AiSendTest : public AiCoordinatorTest {
 protected:
  std::shared_ptr<AiSendTask> sendUntilOnItsWay(const velk::v1::AiPreparedRequest& prepared) {
    std::shared_ptr<AiSendTask> task = coordinator_.send(prepared);
    main_.run_until_idle();
    core_.answer(confirmation(prepared));
    main_.run_until_idle();
    return task;
  }
};

// The secret store may sit on an unlock prompt: while it does, the main thread goes on with
// other work, and the answer comes back to the main thread.
TEST_F(AiCoordinatorTest, TheKeyStoreIsAskedOffTheMainThread) {
  std::mutex lock;
  std::condition_variable changed;
  bool entered = false;
  bool released = false;
  std::vector<std::thread::id> storeThreads;
  platform::SerialQueue keyStore("org.velk.ai-key-store-test");
  AiCoordinatorEnvironment environment;
  environment.keyStoreQueue = &keyStore;
  environment.transportQueue = &transport_;
  environment.sendOverNetwork = [this](std::string_view body, const std::string& url,
                                       const std::optional<std::string>& key,
                                       std::stop_token) -> AiSendResult {
    posted_.push_back({std::string(body), url, key});
    return networkAnswer_;
  };
  const auto held = [&] {
    std::unique_lock guard(lock);
    storeThreads.push_back(std::this_thread::get_id());
    entered = true;
    changed.notify_all();
    changed.wait_for(guard, std::chrono::seconds(10), [&] { return released; });
  };
  AiCoordinator coordinator(
      &core_, main_,
      [&](const std::string&, const std::string&) -> std::optional<AiKeyStoreFailure> {
        held();
        return std::nullopt;
      },
      [&](const std::string&) -> AiKeyLoadResult {
        held();
        return std::optional<std::string>("sk-read");
      },
      std::move(environment));
  const auto waitEntered = [&] {
    std::unique_lock guard(lock);
    return changed.wait_for(guard, std::chrono::seconds(10), [&] { return entered; });
  };
  const auto release = [&] {
    std::lock_guard guard(lock);
    released = true;
    changed.notify_all();
  };
  // Runs the main executor until `done` holds (10 s at most), as the window's loop would.
  const auto runMainUntil = [&](const std::function<bool()>& done) {
    for (int i = 0; i < 2000 && !done(); ++i) {
      main_.run_until_idle();
      transport_.run_until_idle();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
  };

  std::optional<bool> saved;
  coordinator.configure(ownService(kOwnEndpoint), "sk-1", [&](bool ok) { saved = ok; });
  core_.answer(statusReply(20, ownService(kOwnEndpoint)));
  main_.run_until_idle();
  ASSERT_TRUE(waitEntered());
  // The store holds its call; the main thread still answers a refresh meanwhile.
  bool refreshed = false;
  coordinator.refresh([&] { refreshed = true; });
  core_.answer(statusReply(20, ownService(kOwnEndpoint)));
  EXPECT_TRUE(runMainUntil([&] { return refreshed; }));
  EXPECT_FALSE(saved.has_value());
  EXPECT_TRUE(coordinator.configuring());
  release();
  EXPECT_TRUE(runMainUntil([&] { return saved.has_value(); }));
  EXPECT_EQ(saved, true);

  // The key for a send is read there too, and the send goes on with it.
  {
    std::lock_guard guard(lock);
    entered = false;
  }
  const auto prepared = preparedFor("r-1");
  std::shared_ptr<AiSendTask> task = coordinator.send(prepared);
  main_.run_until_idle();
  core_.answer(confirmation(prepared));
  EXPECT_TRUE(runMainUntil([&] { return !posted_.empty(); }));
  ASSERT_EQ(posted_.size(), 1u);
  EXPECT_EQ(posted_[0].key, "sk-read");
  ASSERT_EQ(storeThreads.size(), 2u);
  for (const std::thread::id& id : storeThreads) EXPECT_NE(id, std::this_thread::get_id());
}

TEST_F(AiCoordinatorTest, SendConfirmsPostsTheExactBytesAndHandsTheAnswerToTheCore) {
  storedKey_ = "sk-test";
  networkAnswer_ = std::string("raw answer bytes");
  const auto prepared = preparedFor("r-1", velk::v1::AI_PROVIDER_BYOS);
  std::shared_ptr<AiSendTask> task = coordinator_.send(prepared);
  ASSERT_NE(task, nullptr);
  EXPECT_EQ(coordinator_.runningIDs(), std::set<std::string>{"r-1"});
  // Pressed twice: the running task comes back, nothing new starts.
  EXPECT_EQ(coordinator_.send(prepared), task);
  pump();
  ASSERT_EQ(core_.calls.size(), 1u);
  EXPECT_EQ(core_.calls.front().command.begin_send(), "r-1");
  EXPECT_TRUE(posted_.empty()) << "posted before the core confirmed the request";
  core_.answer(confirmation(prepared));
  pump();
  ASSERT_EQ(posted_.size(), 1u);
  EXPECT_EQ(posted_[0].body, prepared.body());
  EXPECT_EQ(posted_[0].url, kOwnEndpoint);
  EXPECT_EQ(posted_[0].key, "sk-test");
  EXPECT_EQ(keysRead_, std::vector<std::string>{kOwnEndpoint});
  ASSERT_EQ(core_.ingested.size(), 1u);
  EXPECT_EQ(core_.ingested[0].request_id(), "r-1");
  EXPECT_EQ(core_.ingested[0].response(), "raw answer bytes");
  EXPECT_FALSE(task->value().has_value());
  core_.answer(accepted("r-1", velk::v1::AI_PURPOSE_CONNECTION_TEST));
  pump();
  EXPECT_EQ(task->value(), true);
  EXPECT_EQ(coordinator_.testedEndpoint(), kOwnEndpoint);
  EXPECT_TRUE(coordinator_.runningIDs().empty());
  EXPECT_EQ(endReported(core_, "r-1"), "");
  EXPECT_FALSE(coordinator_.error().has_value());

  // A send after the first has finished starts afresh; without a key none is sent, and an
  // accepted answer of another purpose leaves the tested endpoint alone.
  storedKey_.reset();
  coordinator_.configure(ownService("http://127.0.0.1:9/v1"), std::nullopt);
  core_.answer(statusReply(20, ownService(kOwnEndpoint)));
  pump();
  std::shared_ptr<AiSendTask> again = coordinator_.send(prepared);
  ASSERT_NE(again, nullptr);
  EXPECT_NE(again, task);
  pump();
  core_.answer(confirmation(prepared));
  pump();
  core_.answer(accepted("r-1", velk::v1::AI_PURPOSE_EXPLANATION));
  pump();
  EXPECT_EQ(again->value(), true);
  ASSERT_EQ(posted_.size(), 2u);
  EXPECT_FALSE(posted_[1].key.has_value());
  EXPECT_FALSE(coordinator_.testedEndpoint().has_value());
}

TEST_F(AiCoordinatorTest, AConfirmationThatDiffersFromTheRequestSendsNothing) {
  const auto prepared = preparedFor("r-1");
  struct Case {
    const char* name;
    std::function<void(velk::v1::AiPreparedRequest&)> change;
  } cases[] = {
      {"one byte of the body", [](auto& p) { p.mutable_body()->back() = ']'; }},
      {"the endpoint",
       [](auto& p) { p.set_endpoint("http://127.0.0.1:8081/v1/chat/completions"); }},
      {"the provider", [](auto& p) { p.set_provider(velk::v1::AI_PROVIDER_VELK); }},
      {"no request at all", [](auto& p) { p.Clear(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    core_.commands.clear();
    coordinator_.setError(std::nullopt);
    std::shared_ptr<AiSendTask> task = coordinator_.send(prepared);
    ASSERT_NE(task, nullptr);
    pump();
    velk::v1::AiPreparedRequest differing = prepared;
    c.change(differing);
    AiReply reply = confirmation(differing);
    if (differing.request_id().empty()) reply.clear_prepared();
    core_.answer(reply);
    pump();
    ASSERT_EQ(core_.calls.size(), 1u);
    EXPECT_EQ(core_.calls.front().command.failed(), "r-1");
    core_.answer(statusReply(20));
    pump();
    EXPECT_TRUE(posted_.empty());
    EXPECT_EQ(task->value(), false);
    EXPECT_EQ(endReported(core_, "r-1"), "failed");
    EXPECT_EQ(coordinator_.error(), kGeneric);
    EXPECT_TRUE(coordinator_.runningIDs().empty());
  }
}

TEST_F(AiCoordinatorTest, AFailedSendTellsTheCoreAndShowsItsText) {
  struct Case {
    const char* name;
    std::optional<AiSendResult> network;  // unset: the network is never reached
    bool keyStoreFails = false;
    std::optional<std::string> ingestRefusal;
    std::string shown;
  } cases[] = {
      {"answer too large",
       AiSendResult(
           AiSendFailure{AiSendFailure::Kind::transport, AiTransportError::responseTooLarge, {}}),
       false, std::nullopt, kGeneric},
      // A request that never reached the service says what the user can check, in our own
      // words: libcurl's (the detail) are never shown.
      {"time-out", AiSendResult(AiSendFailure{AiSendFailure::Kind::timedOut, {}, "quiet"}), false,
       std::nullopt, "AI 请求失败：AI 服务没有及时响应。本机检测继续正常工作。"},
      {"no connection",
       AiSendResult(AiSendFailure{AiSendFailure::Kind::network,
                                  {},
                                  "Couldn't connect to server",
                                  AiNetworkReason::cannotConnect}),
       false, std::nullopt,
       "AI 请求失败：无法连接到 AI 服务，请确认它正在运行。本机检测继续正常工作。"},
      {"unknown host",
       AiSendResult(AiSendFailure{AiSendFailure::Kind::network,
                                  {},
                                  "Couldn't resolve host name",
                                  AiNetworkReason::hostNotFound}),
       false, std::nullopt, "AI 请求失败：找不到服务地址中的主机。本机检测继续正常工作。"},
      {"TLS failure",
       AiSendResult(AiSendFailure{AiSendFailure::Kind::network,
                                  {},
                                  "SSL peer certificate",
                                  AiNetworkReason::secureChannel}),
       false, std::nullopt,
       "AI 请求失败：无法与 AI 服务建立安全连接（TLS 握手或证书校验失败）。本机检测继续正常工作。"},
      {"another network failure",
       AiSendResult(AiSendFailure{AiSendFailure::Kind::network, {}, "Send failure"}), false,
       std::nullopt, kGeneric},
      {"HTTP 401",
       AiSendResult(AiSendFailure{
           AiSendFailure::Kind::transport, AiTransportError::invalidResponse, {}, {}, 401}),
       false, std::nullopt,
       "AI 请求失败：AI 服务拒绝了请求（HTTP 401），请检查 API Key。本机检测继续正常工作。"},
      {"HTTP 404",
       AiSendResult(AiSendFailure{
           AiSendFailure::Kind::transport, AiTransportError::invalidResponse, {}, {}, 404}),
       false, std::nullopt,
       "AI 请求失败：AI 服务没有这个地址（HTTP 404），请检查服务地址。本机检测继续正常工作。"},
      {"HTTP 429",
       AiSendResult(AiSendFailure{
           AiSendFailure::Kind::transport, AiTransportError::invalidResponse, {}, {}, 429}),
       false, std::nullopt,
       "AI 请求失败：AI 服务暂时限制了请求（HTTP 429），请稍后重试。本机检测继续正常工作。"},
      {"HTTP 500",
       AiSendResult(AiSendFailure{
           AiSendFailure::Kind::transport, AiTransportError::invalidResponse, {}, {}, 500}),
       false, std::nullopt, "AI 请求失败：AI 服务返回了 HTTP 500。本机检测继续正常工作。"},
      // A store that answered with a failure keeps the request back and says why.
      {"key store locked", std::nullopt, true, std::nullopt,
       "AI 请求没有发出：桌面的密钥存储已锁定，无法读取 API Key，请解锁后重试。"},
      {"answer refused by the core", AiSendResult(std::string("{}")), false, "ai.invalid_request",
       "请检查服务地址、模型 ID 和分析设置。"},
      {"answer refused with another code", AiSendResult(std::string("{}")), false, "ai.transport",
       kGeneric},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = "r-" + std::to_string(++n);
    coordinator_.setError(std::nullopt);
    posted_.clear();
    keyStoreFails_ = c.keyStoreFails;
    if (c.network) networkAnswer_ = *c.network;
    const auto prepared = preparedFor(id);
    std::shared_ptr<AiSendTask> task = coordinator_.send(prepared);
    pump();
    core_.answer(confirmation(prepared));
    pump();
    EXPECT_EQ(posted_.size(), c.network ? 1u : 0u);
    if (c.ingestRefusal) {
      ASSERT_EQ(core_.calls.size(), 1u);
      ASSERT_TRUE(core_.calls.front().ingest.has_value());
      core_.answer(Result<AiReply>(CoreFailure{*c.ingestRefusal, "refused"}));
      pump();
    }
    ASSERT_EQ(core_.calls.size(), 1u);
    EXPECT_EQ(core_.calls.front().command.failed(), id);
    EXPECT_FALSE(coordinator_.error().has_value()) << "shown before the core heard of it";
    core_.answer(statusReply(20));
    pump();
    EXPECT_EQ(task->value(), false);
    EXPECT_EQ(endReported(core_, id), "failed");
    EXPECT_EQ(coordinator_.error(), c.shown);
    EXPECT_TRUE(coordinator_.runningIDs().empty());
    EXPECT_FALSE(coordinator_.coreBusy());
  }
}

TEST_F(AiSendTest, ACancelDuringTheSendIsTheOnlyReportAndTheAnswerIsNeverIngested) {
  const auto prepared = preparedFor("r-1");
  std::shared_ptr<AiSendTask> task = sendUntilOnItsWay(prepared);
  ASSERT_EQ(transport_.pending(), 1u) << "the send is not on its way";

  std::optional<bool> cancelDone;
  coordinator_.cancel("r-1", [&] { cancelDone = true; });
  EXPECT_TRUE(coordinator_.runningIDs().empty());
  main_.run_until_idle();
  ASSERT_EQ(core_.calls.size(), 1u);
  EXPECT_EQ(core_.calls.front().command.cancel(), "r-1");
  core_.answer(statusReply(20));
  pump();
  EXPECT_EQ(cancelDone, true);
  EXPECT_EQ(task->value(), false);
  EXPECT_TRUE(core_.ingested.empty()) << "a cancelled send's answer reached the core";
  EXPECT_EQ(endReported(core_, "r-1"), "cancel");
  EXPECT_FALSE(coordinator_.error().has_value());

  // The answer that arrives anyway, after the cancel, is dropped too.
  const auto second = preparedFor("r-2");
  std::shared_ptr<AiSendTask> late = sendUntilOnItsWay(second);
  transport_.run_until_idle();  // the answer is in, waiting for the main thread
  coordinator_.cancel("r-2");
  pump();
  ASSERT_EQ(core_.calls.size(), 1u);
  core_.answer(statusReply(20));
  pump();
  EXPECT_TRUE(core_.ingested.empty());
  EXPECT_EQ(endReported(core_, "r-2"), "cancel");
  EXPECT_EQ(late->value(), false);
}

TEST_F(AiCoordinatorTest, ACancelTheCoreRefusesSuspendsNetworkWork) {
  coordinator_.cancel("r-1");
  core_.answer(Result<AiReply>(CoreFailure{"ai.expired", ""}));
  pump();
  EXPECT_TRUE(coordinator_.networkSuspended());
  EXPECT_EQ(coordinator_.error(), "请求已过期，请重新预览。");
}

// With no Secret Service there can be no stored key: the request goes without one, as when
// none was entered, and reaches the service. A store that fails otherwise may hide a key, so
// nothing is sent then.
TEST_F(AiSendTest, WithoutASecretServiceARequestGoesWithoutAKey) {
  keyStoreFails_ = true;
  // No Secret Service on the bus, or no session bus at all (a session started without one):
  // a local service that needs no key is still reached.
  const AiKeyStoreFailure::Kind unavailable[] = {AiKeyStoreFailure::Kind::noService,
                                                 AiKeyStoreFailure::Kind::noBus};
  int n = 0;
  for (const AiKeyStoreFailure::Kind kind : unavailable) {
    SCOPED_TRACE(static_cast<int>(kind));
    posted_.clear();
    keyStoreFailure_ = kind;
    const std::string id = "r-" + std::to_string(++n);
    const auto prepared = preparedFor(id);
    std::shared_ptr<AiSendTask> task = sendUntilOnItsWay(prepared);
    pump();
    ASSERT_EQ(posted_.size(), 1u);
    EXPECT_EQ(posted_[0].key, std::nullopt);
    EXPECT_EQ(posted_[0].body, prepared.body());
    ASSERT_EQ(core_.ingested.size(), 1u);
    core_.answer(accepted(id, velk::v1::AI_PURPOSE_EXPLANATION));
    pump();
    EXPECT_EQ(task->value(), true);
    EXPECT_FALSE(coordinator_.error().has_value());
    core_.ingested.clear();
  }

  posted_.clear();
  keyStoreFailure_ = AiKeyStoreFailure::Kind::locked;
  std::shared_ptr<AiSendTask> second = sendUntilOnItsWay(preparedFor("r-9"));
  pump();
  EXPECT_TRUE(posted_.empty());
  core_.answer(statusReply(20));
  pump();
  EXPECT_EQ(second->value(), false);
  EXPECT_EQ(endReported(core_, "r-9"), "failed");
  EXPECT_EQ(coordinator_.error(),
            "AI 请求没有发出：桌面的密钥存储已锁定，无法读取 API Key，请解锁后重试。");
}

// A failed send is said beside the action that prepared its request, and nowhere else: a
// connection test's failure belongs to the settings, an explanation's to its finding, a daily
// lead's to nobody's press. A success of one action leaves another's error standing.
TEST_F(AiSendTest, AFailureBelongsToTheActionThatPreparedItsRequest) {
  networkAnswer_ = AiSendResult(AiSendFailure{AiSendFailure::Kind::network,
                                              {},
                                              "Couldn't connect to server",
                                              AiNetworkReason::cannotConnect});
  const struct {
    const char* name;
    velk::v1::AiPurpose purpose;
    std::optional<std::string> finding;
    AiErrorScope scope;
  } cases[] = {
      {"connection test",
       velk::v1::AI_PURPOSE_CONNECTION_TEST,
       std::nullopt,
       {AiErrorScope::Action::settings, {}}},
      {"explanation",
       velk::v1::AI_PURPOSE_EXPLANATION,
       "f-1",
       {AiErrorScope::Action::explanation, "f-1"}},
      {"daily lead", velk::v1::AI_PURPOSE_LEADS, std::nullopt, {}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    coordinator_.setError(std::nullopt);
    const std::string id = "r-" + std::to_string(++n);
    AiReply reply = statusReply(20);
    *reply.mutable_prepared() = preparedFor(id);
    std::optional<velk::v1::AiPreparedRequest> prepared;
    coordinator_.prepare(c.purpose, c.finding, true,
                         [&](std::optional<velk::v1::AiPreparedRequest> p) { prepared = p; });
    core_.answer(reply);
    pump();
    ASSERT_TRUE(prepared.has_value());
    std::shared_ptr<AiSendTask> task = sendUntilOnItsWay(*prepared);
    pump();
    core_.answer(statusReply(20));  // the core hears of the failure
    pump();
    ASSERT_EQ(task->value(), false);
    EXPECT_EQ(coordinator_.error(),
              "AI 请求失败：无法连接到 AI 服务，请确认它正在运行。本机检测继续正常工作。");
    EXPECT_EQ(coordinator_.errorScope(), c.scope);
  }

  // The connection test failed; an explanation prepared afterwards leaves its error in place.
  coordinator_.setError(std::nullopt);
  AiReply test = statusReply(20);
  *test.mutable_prepared() = preparedFor("r-test");
  std::optional<velk::v1::AiPreparedRequest> prepared;
  coordinator_.prepare(velk::v1::AI_PURPOSE_CONNECTION_TEST, std::nullopt, true,
                       [&](std::optional<velk::v1::AiPreparedRequest> p) { prepared = p; });
  core_.answer(test);
  pump();
  std::shared_ptr<AiSendTask> failed = sendUntilOnItsWay(*prepared);
  pump();
  core_.answer(statusReply(20));
  pump();
  ASSERT_TRUE(coordinator_.error().has_value());
  AiReply explanation = statusReply(20);
  *explanation.mutable_prepared() = preparedFor("r-explain");
  coordinator_.prepare(velk::v1::AI_PURPOSE_EXPLANATION, std::string("f-2"), true,
                       [&](std::optional<velk::v1::AiPreparedRequest> p) { prepared = p; });
  core_.answer(explanation);
  pump();
  EXPECT_EQ(coordinator_.errorScope().action, AiErrorScope::Action::settings);
  EXPECT_TRUE(coordinator_.error().has_value());
}

TEST_F(AiSendTest, ASendOvertakenByAResetReportsNothing) {
  const auto prepared = preparedFor("r-1");
  std::shared_ptr<AiSendTask> task = sendUntilOnItsWay(prepared);
  coordinator_.configure(ownService(kOwnEndpoint), std::nullopt);  // resets every request
  pump();
  core_.answer(statusReply(20, ownService(kOwnEndpoint)));
  pump();
  EXPECT_EQ(task->value(), false);
  EXPECT_TRUE(core_.ingested.empty());
  EXPECT_EQ(endReported(core_, "r-1"), "");
  EXPECT_FALSE(coordinator_.error().has_value());
}

TEST_F(AiCoordinatorTest, NothingIsSentWhileConfiguringOrSuspendedOrToAServiceNotReady) {
  coordinator_.cancelAllRequests();  // as when local data is cleared
  EXPECT_EQ(coordinator_.send(preparedFor("r-1")), nullptr);
  pump();
  EXPECT_TRUE(core_.commands.empty());

  coordinator_.configure(ownService(kOwnEndpoint), std::nullopt);
  EXPECT_EQ(coordinator_.send(preparedFor("r-1")), nullptr);
  core_.answer(statusReply(20, ownService(kOwnEndpoint)));
  pump();
  EXPECT_EQ(core_.commands.size(), 1u) << "only the configuration reached the core";
  EXPECT_FALSE(coordinator_.error().has_value());

  // The maker's service while it is not ready, and a provider nobody knows: shown and withdrawn.
  for (int provider : {static_cast<int>(velk::v1::AI_PROVIDER_VELK),
                       static_cast<int>(velk::v1::AI_PROVIDER_UNSPECIFIED), 77}) {
    SCOPED_TRACE(provider);
    coordinator_.setError(std::nullopt);
    auto prepared = preparedFor("r-" + std::to_string(provider));
    prepared.set_provider(static_cast<velk::v1::AiProvider>(provider));
    EXPECT_EQ(coordinator_.send(prepared), nullptr);
    EXPECT_EQ(coordinator_.error(), "Velk AI 服务暂不可用，可以选择自己的 AI 服务。");
    pump();
    ASSERT_EQ(core_.calls.size(), 1u);
    EXPECT_EQ(core_.calls.front().command.cancel(), prepared.request_id());
    core_.answer(statusReply(20, ownService(kOwnEndpoint)));
    pump();
  }
  EXPECT_TRUE(posted_.empty());
}

TEST_F(AiCoordinatorTest, TheMakersServiceSendWaitsForTheRemoteOutcome) {
  AiReply ready = statusReply(20, makerService(true));
  ready.mutable_status()->set_default_service_ready(true);
  coordinator_.configure(makerService(true), std::nullopt);
  core_.answer(ready);
  pump();
  const auto prepared = preparedFor("r-1", velk::v1::AI_PROVIDER_VELK, kAiMakerServiceOrigin);
  std::shared_ptr<AiSendTask> task = coordinator_.send(prepared);
  ASSERT_NE(task, nullptr);
  pump();
  AiReply confirmed = ready;
  *confirmed.mutable_prepared() = prepared;
  confirmed.mutable_status()->add_pending_remote_request_ids("r-1");
  core_.answer(confirmed);
  pump();
  EXPECT_FALSE(task->value().has_value());
  EXPECT_TRUE(posted_.empty()) << "the maker's service is not the user's transport";
  // The wait starts the pump that carries the job out.
  EXPECT_EQ(pumps_.started, std::vector<uint64_t>{coordinator_.configurationGeneration()});

  AiReply done = ready;
  done.mutable_status()->add_assessments()->set_id("r-1");
  coordinator_.refresh();
  core_.answer(done);
  pump();
  EXPECT_EQ(task->value(), true);
  EXPECT_TRUE(coordinator_.runningIDs().empty());
}

// A request the core no longer lists as pending when its send is confirmed ends at once: with
// yes when its assessment is there, no otherwise; no pump is started for it.
TEST_F(AiCoordinatorTest, AMakersServiceSendNotPendingEndsAtOnce) {
  AiReply ready = statusReply(20, makerService(true));
  ready.mutable_status()->set_default_service_ready(true);
  coordinator_.configure(makerService(true), std::nullopt);
  core_.answer(ready);
  pump();
  for (const bool assessed : {true, false}) {
    SCOPED_TRACE(assessed);
    const std::string id = assessed ? "r-1" : "r-2";
    const auto prepared = preparedFor(id, velk::v1::AI_PROVIDER_VELK, kAiMakerServiceOrigin);
    std::shared_ptr<AiSendTask> task = coordinator_.send(prepared);
    ASSERT_NE(task, nullptr);
    pump();
    AiReply confirmed = ready;
    *confirmed.mutable_prepared() = prepared;
    if (assessed) confirmed.mutable_status()->add_assessments()->set_id(id);
    core_.answer(confirmed);
    pump();
    EXPECT_EQ(task->value(), assessed);
    EXPECT_TRUE(coordinator_.runningIDs().empty());
  }
  EXPECT_TRUE(pumps_.started.empty());
}

// ---- the remote waits of the maker's service --------------------------------------------

TEST_F(AiCoordinatorTest, RemoteWaitersEndOnceWhenTheirRequestLeavesThePendingList) {
  std::map<std::string, std::vector<bool>> resumed;
  const auto waiter = [&](const std::string& id) {
    return [&resumed, id](bool result) { resumed[id].push_back(result); };
  };
  sendPath().addRemoteWaiter("r-done", "t1", waiter("r-done"));
  sendPath().addRemoteWaiter("r-failed", "t2", waiter("r-failed"));
  sendPath().addRemoteWaiter("r-still", "t3", waiter("r-still"));

  AiReply reply = statusReply(20, makerService(true));
  reply.mutable_status()->add_pending_remote_request_ids("r-still");
  reply.mutable_status()->add_assessments()->set_id("r-done");
  coordinator_.refresh();
  core_.answer(reply);
  pump();
  EXPECT_EQ(resumed,
            (std::map<std::string, std::vector<bool>>{{"r-done", {true}}, {"r-failed", {false}}}));

  // A wrong token leaves the wait alone; the right one or none ends it.
  sendPath().resumeRemoteWaiter("r-still", true, std::string("other"));
  EXPECT_FALSE(resumed.count("r-still"));
  sendPath().resumeRemoteWaiter("r-done", true, std::nullopt);
  EXPECT_EQ(resumed["r-done"].size(), 1u) << "a waiter was resumed twice";
}

TEST_F(AiCoordinatorTest, ResetAndSuspensionEndEveryRemoteWaitOnceWithNo) {
  std::map<std::string, std::vector<bool>> resumed;
  for (const std::string id : {"r-1", "r-2"}) {
    sendPath().addRemoteWaiter(id, "t", [&resumed, id](bool r) { resumed[id].push_back(r); });
  }
  coordinator_.cancelAllRequests();
  sendPath().resumeRemoteWaiter("r-1", true, std::nullopt);
  sendPath().resumeRemoteWaiter("r-2", true, std::string("t"));
  EXPECT_EQ(resumed,
            (std::map<std::string, std::vector<bool>>{{"r-1", {false}}, {"r-2", {false}}}));

  sendPath().addRemoteWaiter("r-3", "t", [&](bool r) { resumed["r-3"].push_back(r); });
  pumpHost().suspendNetwork(AiFailure{AiFailure::Kind::core, CoreFailure{"ai.budget", ""}, {}});
  EXPECT_EQ(resumed["r-3"], std::vector<bool>{false});
  EXPECT_TRUE(coordinator_.networkSuspended());
  EXPECT_EQ(coordinator_.error(), "今天的 AI 分析额度已用完。");
}

}  // namespace
}  // namespace velk::app::ai
