#include "app/ai/ai_coordinator.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "app/model/test_language.h"
#include "platform/exec/manual_executor.h"
#include "platform/exec/serial_queue.h"

namespace velk::app::ai {
namespace {

using velk::v1::AiCommand;
using velk::v1::AiConfiguration;
using velk::v1::AiReply;

// A core that answers only when the test says so: each call waits in `calls`. With
// `autoAnswer` set it answers every call at once through that function instead.
class HeldCore final : public AiCoreClient {
 public:
  struct Call {
    AiCommand command;  // for aiCommand; empty otherwise
    platform::Executor* resumeOn;
    AiCompletion completion;
    std::optional<velk::v1::AiIngestResponse> ingest;
    std::optional<velk::v1::AiPrepareRequest> prepare;
  };

  void aiCommand(const AiCommand& request, platform::Executor& resume_on,
                 AiCompletion completion) override {
    commands.push_back(request);
    arrive({request, &resume_on, std::move(completion), std::nullopt, std::nullopt});
  }
  void aiPrepare(const velk::v1::AiPrepareRequest& request, platform::Executor& resume_on,
                 AiCompletion completion) override {
    prepared.push_back(request);
    arrive({AiCommand(), &resume_on, std::move(completion), std::nullopt, request});
  }
  void aiIngestResponse(const velk::v1::AiIngestResponse& request, platform::Executor& resume_on,
                        AiCompletion completion) override {
    ingested.push_back(request);
    arrive({AiCommand(), &resume_on, std::move(completion), request, std::nullopt});
  }

  // Answers the oldest call, delivered through its executor as the real client does.
  void answer(Result<AiReply> reply) {
    ASSERT_FALSE(calls.empty());
    Call call = std::move(calls.front());
    calls.pop_front();
    call.resumeOn->post([completion = std::move(call.completion), reply]() mutable {
      completion(std::move(reply));
    });
  }

  std::deque<Call> calls;
  std::vector<velk::v1::AiPrepareRequest> prepared;
  std::vector<AiCommand> commands;
  std::vector<velk::v1::AiIngestResponse> ingested;
  std::function<Result<AiReply>(const Call&)> autoAnswer;

 private:
  void arrive(Call call) {
    if (!autoAnswer) return calls.push_back(std::move(call));
    Result<AiReply> reply = autoAnswer(call);
    call.resumeOn->post([completion = std::move(call.completion), reply]() mutable {
      completion(std::move(reply));
    });
  }
};

AiReply statusReply(uint32_t remaining, const AiConfiguration& configuration = {}) {
  AiReply reply;
  reply.mutable_status()->set_remaining_cases_today(remaining);
  *reply.mutable_status()->mutable_configuration() = configuration;
  return reply;
}

AiConfiguration ownService(const std::string& endpoint) {
  AiConfiguration configuration;
  configuration.set_enabled(true);
  configuration.set_provider(velk::v1::AI_PROVIDER_BYOS);
  configuration.set_endpoint(endpoint);
  configuration.set_model_id("m");
  configuration.set_daily_case_limit(20);
  return configuration;
}

AiConfiguration makerService(bool enabled) {
  AiConfiguration configuration;
  configuration.set_enabled(enabled);
  configuration.set_provider(velk::v1::AI_PROVIDER_VELK);
  configuration.set_endpoint(kAiMakerServiceOrigin);
  configuration.set_daily_case_limit(20);
  return configuration;
}

const std::string kGeneric = "AI 请求失败。本机检测继续正常工作。";

// A pump run that only notes what the coordinator asks of it.
struct PumpLog {
  std::vector<uint64_t> started;  // the generation of each run
  int wakes = 0;
  int cancels = 0;
  int operationStops = 0;
};

class FakePump final : public AiRemotePump {
 public:
  explicit FakePump(PumpLog& log) : log_(log) {}
  void wake() override { ++log_.wakes; }
  void cancel() override { ++log_.cancels; }
  void stopOperations() override { ++log_.operationStops; }

 private:
  PumpLog& log_;
};

// What the fake network saw of one send.
struct Posted {
  std::string body;
  std::string url;
  std::optional<std::string> key;
};

class AiCoordinatorTest : public ::testing::Test {
 protected:
  AiCoordinatorTest() : main_(clock_), transport_(clock_) {}

  std::unique_ptr<AiCoordinator> make(bool background = false) {
    AiCoordinatorEnvironment environment;
    environment.sendOverNetwork = [this](std::string_view body, const std::string& url,
                                         const std::optional<std::string>& key,
                                         std::stop_token stop) -> AiSendResult {
      if (stop.stop_requested()) return AiSendFailure{AiSendFailure::Kind::cancelled, {}, {}};
      posted_.push_back({std::string(body), url, key});
      return networkAnswer_;
    };
    environment.transportQueue = &transport_;
    environment.loadLeadsDay = [this] { return storedLeadsDay_; };
    environment.saveLeadsDay = [this](int64_t day) { storedLeadsDay_ = day; };
    environment.makeRemotePump = [this](uint64_t generation) {
      pumps_.started.push_back(generation);
      return std::make_unique<FakePump>(pumps_);
    };
    environment.startBackgroundTasks = background;
    return std::make_unique<AiCoordinator>(
        &core_, main_,
        [this](const std::string& key,
               const std::string& endpoint) -> std::optional<AiKeyStoreFailure> {
          saved_.emplace_back(key, endpoint);
          if (keyStoreFails_) {
            return AiKeyStoreFailure{AiTransportError::keychain, "refused", keyStoreFailure_};
          }
          return std::nullopt;
        },
        [this](const std::string& endpoint) -> AiKeyLoadResult {
          keysRead_.push_back(endpoint);
          if (keyStoreFails_) {
            return AiKeyStoreFailure{AiTransportError::keychain, "refused", keyStoreFailure_};
          }
          return storedKey_;
        },
        std::move(environment));
  }

  // Runs the main executor and the transport queue until neither has work left.
  void pump() {
    while (main_.run_until_idle() + transport_.run_until_idle() > 0) {
    }
  }

  ScopedLanguage chinese_{UILanguage::kSimplifiedChinese};
  platform::FakeClock clock_{1'700'000'000'000};
  platform::ManualExecutor main_;
  platform::ManualExecutor transport_;
  HeldCore core_;
  std::vector<std::pair<std::string, std::string>> saved_;
  std::vector<std::string> keysRead_;
  std::optional<std::string> storedKey_;
  bool keyStoreFails_ = false;
  AiKeyStoreFailure::Kind keyStoreFailure_ = AiKeyStoreFailure::Kind::locked;
  std::vector<Posted> posted_;
  AiSendResult networkAnswer_ = std::string(R"({"choices":[]})");
  std::optional<int64_t> storedLeadsDay_;
  PumpLog pumps_;
  std::unique_ptr<AiCoordinator> owned_ = make();
  AiCoordinator& coordinator_ = *owned_;
};

TEST_F(AiCoordinatorTest, PlaceholderStatusBeforeTheFirstExchange) {
  const auto& configuration = coordinator_.status().configuration();
  EXPECT_FALSE(configuration.enabled());
  EXPECT_EQ(configuration.provider(), velk::v1::AI_PROVIDER_VELK);
  EXPECT_EQ(configuration.endpoint(), kAiMakerServiceOrigin);
  EXPECT_EQ(configuration.daily_case_limit(), 20u);
  EXPECT_TRUE(configuration.daily_leads_enabled());
  EXPECT_FALSE(coordinator_.error().has_value());
}

TEST_F(AiCoordinatorTest, ExchangesRunOneAtATimeInArrivalOrder) {
  std::vector<int> finished;
  for (int i = 1; i <= 3; ++i) {
    coordinator_.query(AiCommand(), coordinator_.configurationGeneration(),
                       [&, i](AiCoordinator::QueryResult result) {
                         ASSERT_TRUE(std::holds_alternative<AiReply>(result));
                         // Each caller sees its own reply's status published when it resumes.
                         EXPECT_EQ(coordinator_.status().remaining_cases_today(),
                                   static_cast<uint32_t>(i));
                         finished.push_back(i);
                       });
  }
  pump();
  for (int i = 1; i <= 3; ++i) {
    ASSERT_EQ(core_.calls.size(), 1u) << "more than one exchange owns the core";
    core_.answer(statusReply(static_cast<uint32_t>(i)));
    pump();
    EXPECT_EQ(finished.size(), static_cast<size_t>(i));
  }
  EXPECT_EQ(finished, (std::vector<int>{1, 2, 3}));
  EXPECT_FALSE(coordinator_.coreBusy());
}

TEST_F(AiCoordinatorTest, RefreshPublishesTheStatusAndCoreErrorsByTheirText) {
  coordinator_.refresh();
  core_.answer(statusReply(7));
  pump();
  EXPECT_EQ(coordinator_.status().remaining_cases_today(), 7u);

  struct Case {
    std::string code;
    std::string text;
  } cases[] = {
      {"ai.expired", "请求已过期，请重新预览。"},
      {"ai.budget", "今天的 AI 分析额度已用完。"},
      {"ai.transport", kGeneric},
      {"ai.invalid_request", "请检查服务地址、模型 ID 和分析设置。"},
  };
  for (const Case& c : cases) {
    coordinator_.refresh();
    core_.answer(Result<AiReply>(CoreFailure{c.code, "detail"}));
    pump();
    EXPECT_EQ(coordinator_.error(), c.text) << c.code;
    EXPECT_EQ(coordinator_.status().remaining_cases_today(), 7u) << "a failure changed the status";
  }
  ScopedLanguage english(UILanguage::kEnglish);
  EXPECT_EQ(AiCoordinator::messageForErrorCode("ai.expired"),
            "This request expired. Preview it again.");
}

// The published texts are kept as table keys and arguments: read after a change of language
// they are in the new one, with nothing asked of the core again.
TEST_F(AiCoordinatorTest, PublishedTextsFollowTheLanguageInForce) {
  coordinator_.refresh();
  core_.answer(Result<AiReply>(CoreFailure{"ai.budget", "detail"}));
  pump();
  EXPECT_EQ(coordinator_.error(), "今天的 AI 分析额度已用完。");
  {
    ScopedLanguage english(UILanguage::kEnglish);
    EXPECT_EQ(coordinator_.error(), "Today's AI analysis budget has been used.");
  }
  EXPECT_EQ(coordinator_.error(), "今天的 AI 分析额度已用完。");

  struct Case {
    AiFailure failure;
    std::string english;
  } cases[] = {
      {AiFailure{AiFailure::Kind::network, std::nullopt, {}, AiNetworkReason::timedOut},
       "The AI request failed: the AI service did not answer in time. Local detection continues "
       "normally."},
      {AiFailure{AiFailure::Kind::transport, std::nullopt, AiTransportError::invalidResponse,
                 AiNetworkReason::other, 503},
       "The AI request failed: the AI service answered with HTTP 503. Local detection continues "
       "normally."},
      {AiFailure{AiFailure::Kind::network, std::nullopt, {}, AiNetworkReason::other},
       "The AI request failed. Local detection continues normally."},
  };
  for (const Case& c : cases) {
    const AiShownText shown = AiCoordinator::textForFailure(c.failure);
    ScopedLanguage english(UILanguage::kEnglish);
    EXPECT_EQ(shown.text(), c.english);
  }
  AiKeyStoreFailure locked;
  locked.kind = AiKeyStoreFailure::Kind::locked;
  const AiShownText lockedText = AiCoordinator::textForKeyStoreFailure(locked);
  ScopedLanguage english(UILanguage::kEnglish);
  EXPECT_EQ(lockedText.text(),
            "The API key could not be stored: the desktop's secret store is locked. Unlock it and "
            "try again.");
}

TEST_F(AiCoordinatorTest, ReplyWithoutStatusOrNoCoreShowsTheGenericText) {
  coordinator_.refresh();
  core_.answer(AiReply());
  pump();
  EXPECT_EQ(coordinator_.error(), kGeneric);

  AiCoordinator coreless(nullptr, main_, {}, {});
  coreless.refresh();
  pump();
  EXPECT_EQ(coreless.error(), kGeneric);
  EXPECT_FALSE(coreless.coreBusy());
}

TEST_F(AiCoordinatorTest, StaleWorkIsDroppedSilently) {
  // A refresh whose reply comes after the reset, though the core call itself succeeded.
  coordinator_.refresh();
  // A refresh still waiting for the core when the reset comes.
  coordinator_.refresh();
  pump();
  coordinator_.cancelAllRequests();
  core_.answer(statusReply(9));
  pump();
  EXPECT_TRUE(core_.calls.empty()) << "the waiting refresh reached the core after the reset";
  EXPECT_EQ(coordinator_.status().remaining_cases_today(), 0u);
  EXPECT_FALSE(coordinator_.error().has_value());
  EXPECT_FALSE(coordinator_.coreBusy());
  EXPECT_TRUE(coordinator_.networkSuspended());
}

TEST_F(AiCoordinatorTest, ConfigureStoresTheKeyForTheNormalisedEndpoint) {
  std::optional<bool> tookEffect;
  coordinator_.configure(ownService("https://llm.example.com/v1/"), "sk-1",
                         [&](bool ok) { tookEffect = ok; });
  EXPECT_TRUE(coordinator_.configuring());
  ASSERT_EQ(core_.calls.size(), 1u);
  EXPECT_TRUE(core_.calls.front().command.has_configure());
  core_.answer(statusReply(20, ownService("https://llm.example.com/v1/chat/completions")));
  pump();
  EXPECT_EQ(tookEffect, true);
  EXPECT_EQ(saved_, (std::vector<std::pair<std::string, std::string>>{
                        {"sk-1", "https://llm.example.com/v1/chat/completions"}}));
  EXPECT_FALSE(coordinator_.configuring());
  EXPECT_FALSE(coordinator_.networkSuspended());
}

TEST_F(AiCoordinatorTest, ConfigureForTheMakerServiceStoresNoKey) {
  std::optional<bool> tookEffect;
  coordinator_.configure(makerService(true), "sk-ignored", [&](bool ok) { tookEffect = ok; });
  core_.answer(statusReply(20, makerService(true)));
  pump();
  EXPECT_EQ(tookEffect, true);
  EXPECT_TRUE(saved_.empty());
}

TEST_F(AiCoordinatorTest, SecondConfigureWhileOneRunsSendsNothing) {
  coordinator_.configure(makerService(true), std::nullopt);
  std::optional<bool> second;
  coordinator_.configure(makerService(false), std::nullopt, [&](bool ok) { second = ok; });
  EXPECT_EQ(second, false);
  EXPECT_EQ(core_.calls.size(), 1u);
}

TEST_F(AiCoordinatorTest, KeyThatCannotBeStoredPutsThePreviousConfigurationBackAndSaysWhy) {
  struct Case {
    AiKeyStoreFailure::Kind kind;
    std::string shown;
  } cases[] = {
      {AiKeyStoreFailure::Kind::noService,
       "API Key 未能保存：桌面上没有运行密钥存储服务（Secret Service）。"},
      {AiKeyStoreFailure::Kind::locked, "API Key 未能保存：桌面的密钥存储已锁定，请解锁后重试。"},
      {AiKeyStoreFailure::Kind::other, "API Key 未能保存：桌面的密钥存储出错。"},
  };
  coordinator_.refresh();
  core_.answer(statusReply(20, makerService(false)));
  pump();
  keyStoreFails_ = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    keyStoreFailure_ = c.kind;
    std::optional<bool> tookEffect;
    coordinator_.configure(ownService("https://llm.example.com/v1/chat/completions"), "sk-2",
                           [&](bool ok) { tookEffect = ok; });
    core_.answer(statusReply(20, ownService("https://llm.example.com/v1/chat/completions")));
    pump();
    ASSERT_EQ(core_.calls.size(), 1u) << "the previous configuration was not put back";
    ASSERT_TRUE(core_.calls.front().command.has_configure());
    EXPECT_EQ(core_.calls.front().command.configure().SerializeAsString(),
              makerService(false).SerializeAsString());
    EXPECT_FALSE(tookEffect.has_value()) << "finished before the core had the old configuration";
    core_.answer(statusReply(20, makerService(false)));
    pump();
    EXPECT_EQ(tookEffect, false);
    EXPECT_EQ(coordinator_.error(), c.shown);
    EXPECT_TRUE(coordinator_.networkSuspended());
    EXPECT_FALSE(coordinator_.configuring());
  }
}

TEST_F(AiCoordinatorTest, MakerServiceUsableAndItsPendingRequestsRunning) {
  AiReply reply = statusReply(20, makerService(true));
  reply.mutable_status()->set_default_service_ready(true);
  reply.mutable_status()->add_pending_remote_request_ids("r-1");
  coordinator_.configure(makerService(true), std::nullopt);
  core_.answer(reply);
  pump();
  EXPECT_TRUE(coordinator_.defaultServiceUsable());
  coordinator_.refresh();
  core_.answer(reply);
  pump();
  EXPECT_EQ(coordinator_.runningIDs(), (std::set<std::string>{"r-1"}));

  // A reset suspends network work: the service is not usable until a configuration is saved.
  coordinator_.cancelAllRequests();
  EXPECT_FALSE(coordinator_.defaultServiceUsable());
  EXPECT_TRUE(coordinator_.runningIDs().empty());
  coordinator_.refresh();
  core_.answer(reply);
  pump();
  EXPECT_TRUE(coordinator_.runningIDs().empty());

  AiReply otherOrigin = reply;
  otherOrigin.mutable_status()->mutable_configuration()->set_endpoint("https://ai.velk.app/");
  coordinator_.configure(makerService(true), std::nullopt);
  core_.answer(otherOrigin);
  pump();
  EXPECT_FALSE(coordinator_.defaultServiceUsable());
}

TEST_F(AiCoordinatorTest, RemoteWaitersEndOnceWhenTheirRequestLeavesThePendingList) {
  std::map<std::string, std::vector<bool>> resumed;
  const auto waiter = [&](const std::string& id) {
    return [&resumed, id](bool result) { resumed[id].push_back(result); };
  };
  coordinator_.addRemoteWaiter("r-done", "t1", waiter("r-done"));
  coordinator_.addRemoteWaiter("r-failed", "t2", waiter("r-failed"));
  coordinator_.addRemoteWaiter("r-still", "t3", waiter("r-still"));

  AiReply reply = statusReply(20, makerService(true));
  reply.mutable_status()->add_pending_remote_request_ids("r-still");
  reply.mutable_status()->add_assessments()->set_id("r-done");
  coordinator_.refresh();
  core_.answer(reply);
  pump();
  EXPECT_EQ(resumed,
            (std::map<std::string, std::vector<bool>>{{"r-done", {true}}, {"r-failed", {false}}}));

  // A wrong token leaves the wait alone; the right one or none ends it.
  coordinator_.resumeRemoteWaiter("r-still", true, std::string("other"));
  EXPECT_FALSE(resumed.count("r-still"));
  coordinator_.resumeRemoteWaiter("r-done", true, std::nullopt);
  EXPECT_EQ(resumed["r-done"].size(), 1u) << "a waiter was resumed twice";
}

TEST_F(AiCoordinatorTest, ResetAndSuspensionEndEveryRemoteWaitOnceWithNo) {
  std::map<std::string, std::vector<bool>> resumed;
  for (const std::string id : {"r-1", "r-2"}) {
    coordinator_.addRemoteWaiter(id, "t", [&resumed, id](bool r) { resumed[id].push_back(r); });
  }
  coordinator_.cancelAllRequests();
  coordinator_.resumeRemoteWaiter("r-1", true, std::nullopt);
  coordinator_.resumeRemoteWaiter("r-2", true, std::string("t"));
  EXPECT_EQ(resumed,
            (std::map<std::string, std::vector<bool>>{{"r-1", {false}}, {"r-2", {false}}}));

  coordinator_.addRemoteWaiter("r-3", "t", [&](bool r) { resumed["r-3"].push_back(r); });
  coordinator_.suspendNetwork(AiFailure{AiFailure::Kind::core, CoreFailure{"ai.budget", ""}, {}});
  EXPECT_EQ(resumed["r-3"], std::vector<bool>{false});
  EXPECT_TRUE(coordinator_.networkSuspended());
  EXPECT_EQ(coordinator_.error(), "今天的 AI 分析额度已用完。");
}

TEST_F(AiCoordinatorTest, PrepareReturnsTheCoresRequestOrShowsWhyNot) {
  using Prepared = std::optional<velk::v1::AiPreparedRequest>;
  std::vector<Prepared> results;
  const auto collect = [&](Prepared p) { results.push_back(std::move(p)); };

  coordinator_.prepare(velk::v1::AI_PURPOSE_EXPLANATION, std::string("f-1"), true, collect);
  AiReply reply = statusReply(19);
  reply.mutable_prepared()->set_request_id("r-1");
  reply.mutable_prepared()->set_body("{}");
  core_.answer(reply);
  pump();
  ASSERT_EQ(core_.prepared.size(), 1u);
  EXPECT_EQ(core_.prepared[0].purpose(), velk::v1::AI_PURPOSE_EXPLANATION);
  EXPECT_EQ(core_.prepared[0].finding_id(), "f-1");
  ASSERT_EQ(results.size(), 1u);
  ASSERT_TRUE(results[0].has_value());
  EXPECT_EQ(results[0]->request_id(), "r-1");

  // A connection test names no finding; the core's refusal is shown by its text.
  coordinator_.prepare(velk::v1::AI_PURPOSE_CONNECTION_TEST, std::nullopt, true, collect);
  core_.answer(Result<AiReply>(CoreFailure{"ai.invalid_case", "none"}));
  pump();
  EXPECT_FALSE(core_.prepared[1].has_finding_id());
  EXPECT_FALSE(results[1].has_value());
  EXPECT_EQ(coordinator_.error(), "没有可供 AI 分析的新证据。");

  // A success clears the error shown.
  coordinator_.prepare(velk::v1::AI_PURPOSE_EXPLANATION, std::string("f-1"), true, collect);
  core_.answer(reply);
  pump();
  EXPECT_FALSE(coordinator_.error().has_value());

  // Without error reports, a refusal shows nothing.
  coordinator_.prepare(velk::v1::AI_PURPOSE_LEADS, std::nullopt, false, collect);
  core_.answer(Result<AiReply>(CoreFailure{"ai.budget", ""}));
  pump();
  EXPECT_FALSE(coordinator_.error().has_value());
  EXPECT_EQ(results.size(), 4u);

  // The core answers with the explanation it still holds instead of a new request: the caller
  // hears of that answer, and nothing is prepared.
  std::optional<std::string> stored;
  coordinator_.prepare(velk::v1::AI_PURPOSE_EXPLANATION, std::string("f-1"), true, collect,
                       [&](const velk::v1::AiAssessment& answer) { stored = answer.id(); });
  AiReply reused = statusReply(19);
  reused.mutable_assessment()->set_id("a-1");
  reused.mutable_assessment()->set_finding_id("f-1");
  core_.answer(reused);
  pump();
  EXPECT_EQ(stored, "a-1");
  ASSERT_EQ(results.size(), 5u);
  EXPECT_FALSE(results[4].has_value());
  EXPECT_FALSE(coordinator_.error().has_value());
}

TEST_F(AiCoordinatorTest, PrepareAsksNothingWhileSuspendedOrConfiguring) {
  std::vector<bool> returned;
  const auto collect = [&](std::optional<velk::v1::AiPreparedRequest> p) {
    returned.push_back(p.has_value());
  };
  coordinator_.configure(makerService(true), std::nullopt);
  coordinator_.prepare(velk::v1::AI_PURPOSE_EXPLANATION, std::nullopt, true, collect);
  EXPECT_EQ(returned, std::vector<bool>{false});
  core_.answer(statusReply(20, makerService(true)));
  pump();

  coordinator_.cancelAllRequests();  // as when local data is cleared
  coordinator_.prepare(velk::v1::AI_PURPOSE_EXPLANATION, std::nullopt, true, collect);
  EXPECT_EQ(returned, (std::vector<bool>{false, false}));
  EXPECT_TRUE(core_.prepared.empty());
  EXPECT_FALSE(coordinator_.error().has_value());

  // Once local data is cleared, the suspension is lifted and preparing reaches the core.
  coordinator_.setNetworkSuspended(false);
  coordinator_.prepare(velk::v1::AI_PURPOSE_EXPLANATION, std::nullopt, true, collect);
  EXPECT_EQ(core_.prepared.size(), 1u);
  core_.answer(statusReply(20));
  pump();

  AiCoordinator coreless(nullptr, main_, {}, {});
  coreless.prepare(velk::v1::AI_PURPOSE_EXPLANATION, std::nullopt, true, collect);
  EXPECT_EQ(coreless.error(), "AI 暂不可用");
}

// ---- sending ------------------------------------------------------------------------------

constexpr char kOwnEndpoint[] = "http://127.0.0.1:8080/v1/chat/completions";

velk::v1::AiPreparedRequest preparedFor(const std::string& id,
                                        velk::v1::AiProvider provider = velk::v1::AI_PROVIDER_BYOS,
                                        const std::string& endpoint = kOwnEndpoint) {
  velk::v1::AiPreparedRequest prepared;
  prepared.set_request_id(id);
  prepared.set_body(R"({"model":"m","messages":[]})");
  prepared.set_endpoint(endpoint);
  prepared.set_provider(provider);
  return prepared;
}

// The core's confirmation of begin_send: the request as it holds it.
AiReply confirmation(const velk::v1::AiPreparedRequest& prepared) {
  AiReply reply = statusReply(20, ownService(kOwnEndpoint));
  *reply.mutable_prepared() = prepared;
  return reply;
}

AiReply accepted(const std::string& id, velk::v1::AiPurpose purpose) {
  AiReply reply = statusReply(19, ownService(kOwnEndpoint));
  reply.mutable_assessment()->set_id(id);
  reply.mutable_assessment()->set_purpose(purpose);
  *reply.mutable_status()->add_assessments() = reply.assessment();
  return reply;
}

// The one command the core heard about `id` besides begin_send: "cancel", "failed" or "".
std::string endReported(const HeldCore& core, const std::string& id) {
  std::string said;
  for (const AiCommand& command : core.commands) {
    if (command.has_cancel() && command.cancel() == id) said += "cancel";
    if (command.has_failed() && command.failed() == id) said += "failed";
  }
  return said;
}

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
      {"key store locked", std::nullopt, true, std::nullopt, kGeneric},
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
  keyStoreFailure_ = AiKeyStoreFailure::Kind::noService;
  const auto prepared = preparedFor("r-1");
  std::shared_ptr<AiSendTask> task = sendUntilOnItsWay(prepared);
  pump();
  ASSERT_EQ(posted_.size(), 1u);
  EXPECT_EQ(posted_[0].key, std::nullopt);
  EXPECT_EQ(posted_[0].body, prepared.body());
  ASSERT_EQ(core_.ingested.size(), 1u);
  core_.answer(accepted("r-1", velk::v1::AI_PURPOSE_EXPLANATION));
  pump();
  EXPECT_EQ(task->value(), true);
  EXPECT_FALSE(coordinator_.error().has_value());

  posted_.clear();
  keyStoreFailure_ = AiKeyStoreFailure::Kind::locked;
  std::shared_ptr<AiSendTask> second = sendUntilOnItsWay(preparedFor("r-2"));
  pump();
  EXPECT_TRUE(posted_.empty());
  core_.answer(statusReply(20));
  pump();
  EXPECT_EQ(second->value(), false);
  EXPECT_EQ(endReported(core_, "r-2"), "failed");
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

// ---- history, feedback and samples -----------------------------------------------------------

TEST_F(AiCoordinatorTest, ClearingTheHistoryStopsAllWorkAndResumesTheNetwork) {
  const auto prepared = preparedFor("r-1");
  std::shared_ptr<AiSendTask> task = coordinator_.send(prepared);
  pump();
  const uint64_t before = coordinator_.configurationGeneration();
  coordinator_.clearHistory();
  EXPECT_EQ(coordinator_.configurationGeneration(), before + 1);
  EXPECT_TRUE(coordinator_.runningIDs().empty());
  core_.answer(confirmation(prepared));  // the begin_send that was running
  pump();
  ASSERT_EQ(core_.calls.size(), 1u);
  EXPECT_TRUE(core_.calls.front().command.clear_history());
  core_.answer(statusReply(20));
  pump();
  EXPECT_EQ(task->value(), false);
  EXPECT_TRUE(posted_.empty());
  EXPECT_FALSE(coordinator_.networkSuspended());

  // A failed clearing is shown while its generation is current, and leaves work suspended.
  coordinator_.clearHistory();
  core_.answer(Result<AiReply>(CoreFailure{"ai.invalid_request", ""}));
  pump();
  EXPECT_EQ(coordinator_.error(), "请检查服务地址、模型 ID 和分析设置。");
  EXPECT_TRUE(coordinator_.networkSuspended());

  // One overtaken by a newer reset stays silent.
  coordinator_.setError(std::nullopt);
  coordinator_.clearHistory();
  coordinator_.cancelAllRequests();
  core_.answer(Result<AiReply>(CoreFailure{"ai.invalid_request", ""}));
  pump();
  EXPECT_FALSE(coordinator_.error().has_value());
}

TEST_F(AiCoordinatorTest, FeedbackAndSampleExportGoToTheCoreUnchangedAndShowItsRefusals) {
  coordinator_.sendFeedback("a-1", "useful");
  ASSERT_EQ(core_.calls.size(), 1u);
  EXPECT_EQ(core_.calls.front().command.feedback().assessment_id(), "a-1");
  EXPECT_EQ(core_.calls.front().command.feedback().value(), "useful");
  AiReply withFeedback = statusReply(18);
  core_.answer(withFeedback);
  pump();
  EXPECT_EQ(coordinator_.status().remaining_cases_today(), 18u);
  EXPECT_FALSE(coordinator_.error().has_value());

  coordinator_.sendFeedback("a-1", "whatever");
  core_.answer(Result<AiReply>(CoreFailure{"ai.invalid_request", ""}));
  pump();
  EXPECT_EQ(coordinator_.error(), "请检查服务地址、模型 ID 和分析设置。");

  std::vector<std::optional<std::string>> samples;
  const auto collect = [&](std::optional<std::string> s) { samples.push_back(std::move(s)); };
  coordinator_.exportSample("a-1", collect);
  EXPECT_EQ(core_.calls.front().command.export_sample(), "a-1");
  AiReply sample = statusReply(18);
  sample.set_exported_sample(std::string("{\"redacted\":true}\0", 18));
  core_.answer(sample);
  pump();
  coordinator_.exportSample("a-2", collect);
  core_.answer(statusReply(18));  // a reply without a sample
  pump();
  coordinator_.exportSample("a-pruned", collect);
  core_.answer(Result<AiReply>(CoreFailure{"ai.expired", "gone"}));
  pump();
  ASSERT_EQ(samples.size(), 3u);
  EXPECT_EQ(samples[0], std::string("{\"redacted\":true}\0", 18));
  EXPECT_FALSE(samples[1].has_value());
  EXPECT_FALSE(samples[2].has_value());
  EXPECT_EQ(coordinator_.error(), "请求已过期，请重新预览。");
  // Neither feedback nor an export resets anything.
  EXPECT_EQ(coordinator_.configurationGeneration(), 0u);
}

// ---- the daily leads -------------------------------------------------------------------------

// A core that answers at once: the status of `configuration`, a leads batch of `batch`
// requests (or the refusal `prepareRefusal`), each begin_send confirmed and each answer
// accepted unless its request id is in `refusedAnswers`.
struct LeadsCore {
  AiConfiguration configuration = ownService(kOwnEndpoint);
  uint32_t remaining = 20;
  bool defaultServiceReady = false;
  int batch = 2;
  std::optional<std::string> prepareRefusal;
  std::set<std::string> refusedAnswers;
  std::map<std::string, velk::v1::AiPreparedRequest> held;
  int batches = 0;

  AiReply status() const {
    AiReply reply = statusReply(remaining, configuration);
    reply.mutable_status()->set_default_service_ready(defaultServiceReady);
    return reply;
  }
  Result<AiReply> operator()(const HeldCore::Call& call) {
    AiReply reply = status();
    if (call.prepare) {
      if (prepareRefusal) return Result<AiReply>(CoreFailure{*prepareRefusal, ""});
      ++batches;
      for (int i = 1; i <= batch; ++i) {
        velk::v1::AiPreparedRequest p =
            preparedFor("lead-" + std::to_string(batches) + "-" + std::to_string(i),
                        configuration.provider(), configuration.endpoint());
        held[p.request_id()] = p;
        *reply.add_prepared_batch() = p;
      }
    } else if (call.ingest) {
      if (refusedAnswers.count(call.ingest->request_id())) {
        return Result<AiReply>(CoreFailure{"ai.invalid_response", ""});
      }
      reply.mutable_assessment()->set_id(call.ingest->request_id());
      reply.mutable_assessment()->set_purpose(velk::v1::AI_PURPOSE_LEADS);
    } else if (call.command.has_begin_send()) {
      *reply.mutable_prepared() = held[call.command.begin_send()];
    }
    return reply;
  }
};

TEST_F(AiCoordinatorTest, TheLeadsStepAsksOnlyWhenEverythingAllowsIt) {
  struct Case {
    const char* name;
    std::function<void(LeadsCore&)> setUp;
    bool asks;
  } cases[] = {
      {"all on", [](LeadsCore&) {}, true},
      {"AI off", [](LeadsCore& c) { c.configuration.set_enabled(false); }, false},
      {"daily leads off", [](LeadsCore& c) { c.configuration.set_daily_leads_enabled(false); },
       false},
      {"no cases left today", [](LeadsCore& c) { c.remaining = 0; }, false},
      {"maker's service not ready",
       [](LeadsCore& c) {
         c.configuration = makerService(true);
         c.configuration.set_daily_leads_enabled(true);
       },
       false},
      {"maker's service ready",
       [](LeadsCore& c) {
         c.configuration = makerService(true);
         c.configuration.set_daily_leads_enabled(true);
         c.defaultServiceReady = true;
         c.batch = 0;
       },
       true},
      {"own service whatever the readiness", [](LeadsCore& c) { c.defaultServiceReady = false; },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LeadsCore leads;
    leads.configuration.set_daily_leads_enabled(true);
    c.setUp(leads);
    core_.prepared.clear();
    storedLeadsDay_.reset();
    core_.autoAnswer = std::ref(leads);
    bool done = false;
    coordinator_.runLeadsCycle([&] { done = true; });
    pump();
    EXPECT_TRUE(done);
    EXPECT_EQ(core_.prepared.size(), c.asks ? 1u : 0u);
    if (c.asks) {
      EXPECT_EQ(core_.prepared[0].purpose(), velk::v1::AI_PURPOSE_LEADS);
      EXPECT_FALSE(core_.prepared[0].has_finding_id());
    }
  }

  // A request of the user being sent, or suspended network work, holds the leads back.
  LeadsCore leads;
  leads.configuration.set_daily_leads_enabled(true);
  core_.autoAnswer = std::ref(leads);
  core_.prepared.clear();
  auto user = preparedFor("user-1");
  leads.held["user-1"] = user;
  ASSERT_NE(coordinator_.send(user), nullptr);
  main_.run_until_idle();
  coordinator_.runLeadsCycle();
  main_.run_until_idle();
  EXPECT_TRUE(core_.prepared.empty());
  coordinator_.cancelAllRequests();
  coordinator_.runLeadsCycle();
  pump();
  EXPECT_TRUE(core_.prepared.empty());
}

TEST_F(AiCoordinatorTest, LeadsRefusalsShowOnlyWhatIsNotAnOrdinaryOutcome) {
  struct Case {
    std::string code;
    std::optional<std::string> shown;
  } cases[] = {
      {"ai.budget", std::nullopt},
      {"ai.invalid_case", std::nullopt},
      {"ai.disabled", std::nullopt},
      {"ai.service_unavailable", std::nullopt},
      {"ai.invalid_request", "请检查服务地址、模型 ID 和分析设置。"},
      {"ai.catalog_unavailable",
       "AI 公共目录不可用，无法分析。本机检测继续正常工作；请重新安装有效版本。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    LeadsCore leads;
    leads.configuration.set_daily_leads_enabled(true);
    leads.prepareRefusal = c.code;
    core_.autoAnswer = std::ref(leads);
    coordinator_.setError(std::nullopt);
    coordinator_.runLeadsCycle();
    pump();
    EXPECT_EQ(coordinator_.error(), c.shown);
    EXPECT_FALSE(storedLeadsDay_.has_value());
  }
}

TEST_F(AiCoordinatorTest, ALeadsBatchGoesOneAtATimeAndStopsAtTheFirstFailure) {
  LeadsCore leads;
  leads.configuration.set_daily_leads_enabled(true);
  leads.batch = 3;
  leads.refusedAnswers = {"lead-1-2"};
  core_.autoAnswer = std::ref(leads);
  coordinator_.runLeadsCycle();
  pump();
  // The first was sent and accepted, the second failed, the third waits for a later cycle.
  ASSERT_EQ(posted_.size(), 2u);
  std::vector<std::string> begun;
  for (const AiCommand& command : core_.commands) {
    if (command.has_begin_send()) begun.push_back(command.begin_send());
  }
  EXPECT_EQ(begun, (std::vector<std::string>{"lead-1-1", "lead-1-2"}));
  EXPECT_EQ(endReported(core_, "lead-1-2"), "failed");
  EXPECT_FALSE(storedLeadsDay_.has_value()) << "a broken batch counted as the day's run";

  // The next cycle gets a new batch; once it goes through whole, the day is done.
  leads.refusedAnswers.clear();
  coordinator_.runLeadsCycle();
  pump();
  EXPECT_EQ(posted_.size(), 5u);
  EXPECT_EQ(leads.batches, 2);
  ASSERT_TRUE(storedLeadsDay_.has_value());
  coordinator_.runLeadsCycle();
  pump();
  EXPECT_EQ(leads.batches, 2) << "leads ran twice on one day";
}

TEST_F(AiCoordinatorTest, ABatchStopsWhenTheSettingsAreSavedDuringIt) {
  LeadsCore leads;
  leads.configuration.set_daily_leads_enabled(true);
  leads.batch = 3;
  core_.autoAnswer = std::ref(leads);
  coordinator_.runLeadsCycle();
  // Run until the first lead is on its way, then save the settings.
  while (transport_.pending() == 0 && main_.run_until_idle() > 0) {
  }
  ASSERT_EQ(transport_.pending(), 1u);
  coordinator_.configure(leads.configuration, std::nullopt);
  pump();
  EXPECT_TRUE(core_.ingested.empty());
  std::vector<std::string> begun;
  for (const AiCommand& command : core_.commands) {
    if (command.has_begin_send()) begun.push_back(command.begin_send());
  }
  EXPECT_EQ(begun, std::vector<std::string>{"lead-1-1"});
  EXPECT_FALSE(storedLeadsDay_.has_value());
}

TEST_F(AiCoordinatorTest, DailyLeadsRunOnceADayAcrossARestart) {
  LeadsCore leads;
  leads.configuration.set_daily_leads_enabled(true);
  core_.autoAnswer = std::ref(leads);
  // The first lifetime: the first cycle runs at once, the batch goes through.
  auto first = make(/*background=*/true);
  pump();
  EXPECT_EQ(leads.batches, 1);
  EXPECT_EQ(first->status().remaining_cases_today(), 20u) << "the start-up refresh did not run";
  // Ten minutes later the next cycle refreshes but asks for no second batch today.
  const size_t exchangesBefore = core_.commands.size();
  main_.advance(std::chrono::seconds(600));
  pump();
  EXPECT_GT(core_.commands.size(), exchangesBefore) << "the next cycle did not run";
  EXPECT_EQ(leads.batches, 1);
  first.reset();

  // The application restarts later the same day: still no second batch.
  clock_.set_wall_unix_ms(clock_.wall_unix_ms() + 3'600'000);
  auto second = make(/*background=*/true);
  pump();
  main_.advance(std::chrono::seconds(600));
  pump();
  EXPECT_EQ(leads.batches, 1);
  second.reset();

  // The next day a new lifetime runs the day's leads at once.
  clock_.set_wall_unix_ms(clock_.wall_unix_ms() + 86'400'000);
  auto third = make(/*background=*/true);
  pump();
  EXPECT_EQ(leads.batches, 2);
}

TEST_F(AiCoordinatorTest, TheNextCycleStartsSixHundredSecondsAfterTheLastOneEnded) {
  auto scheduled = make(/*background=*/true);
  main_.run_until_idle();
  // The start-up refresh and the first cycle's refresh are both waiting for the core.
  ASSERT_EQ(core_.calls.size(), 1u);
  main_.advance(std::chrono::seconds(900));  // the cycle takes its time
  core_.answer(statusReply(20));
  main_.run_until_idle();
  core_.answer(statusReply(20));
  main_.run_until_idle();
  EXPECT_TRUE(core_.calls.empty());
  main_.advance(std::chrono::seconds(599));
  EXPECT_TRUE(core_.calls.empty()) << "the next cycle came early";
  main_.advance(std::chrono::seconds(1));
  EXPECT_EQ(core_.calls.size(), 1u);
  EXPECT_TRUE(core_.calls.front().command.status());
}

TEST_F(AiCoordinatorTest, ConfiguredOnceTheCoreHoldsAnEnabledConfiguration) {
  EXPECT_FALSE(coordinator_.configured());
  EXPECT_EQ(coordinator_.statusText(), "not configured");
  struct Case {
    AiReply reply;
    bool configured;
  } cases[] = {
      {statusReply(20, ownService(kOwnEndpoint)), true},
      {statusReply(20, makerService(true)), false},  // not ready
      {[] {
         AiReply r = statusReply(20, makerService(true));
         r.mutable_status()->set_default_service_ready(true);
         return r;
       }(),
       true},
      {[] {
         AiConfiguration off = ownService(kOwnEndpoint);
         off.set_enabled(false);
         return statusReply(20, off);
       }(),
       false},
  };
  for (const Case& c : cases) {
    coordinator_.refresh();
    core_.answer(c.reply);
    pump();
    EXPECT_EQ(coordinator_.configured(), c.configured) << c.reply.ShortDebugString();
    EXPECT_EQ(coordinator_.statusText(), c.configured ? "configured" : "not configured");
  }
}

TEST_F(AiCoordinatorTest, TheRemotePumpRunsWhileTheMakersServiceHasPendingWork) {
  AiReply pending = statusReply(20, makerService(true));
  pending.mutable_status()->add_pending_remote_request_ids("r-1");
  pending.mutable_status()->add_pending_remote_request_ids("r-2");
  // Not ready: nothing starts.
  coordinator_.configure(makerService(true), std::nullopt);
  core_.answer(pending);
  pump();
  coordinator_.refresh();
  core_.answer(pending);
  pump();
  EXPECT_TRUE(pumps_.started.empty());

  pending.mutable_status()->set_default_service_ready(true);
  coordinator_.refresh();
  core_.answer(pending);
  pump();
  const uint64_t generation = coordinator_.configurationGeneration();
  EXPECT_EQ(pumps_.started, std::vector<uint64_t>{generation});
  // A second refresh wakes the run there is rather than starting another.
  coordinator_.refresh();
  core_.answer(pending);
  pump();
  EXPECT_EQ(pumps_.started.size(), 1u);
  EXPECT_EQ(pumps_.wakes, 1);
  EXPECT_EQ(coordinator_.runningIDs(), (std::set<std::string>{"r-1", "r-2"}));

  // The user cancels a pending remote request: it stops counting as running, the pump polls
  // at once, and the core hears the cancel.
  coordinator_.cancel("r-1");
  EXPECT_EQ(coordinator_.cancelledRemoteIDs(), std::set<std::string>{"r-1"});
  EXPECT_EQ(coordinator_.runningIDs(), std::set<std::string>{"r-2"});
  EXPECT_EQ(pumps_.wakes, 2);
  ASSERT_EQ(core_.calls.size(), 1u);
  EXPECT_EQ(core_.calls.front().command.cancel(), "r-1");
  core_.answer(pending);
  pump();

  // A run that ends forgets its cancellations and starts again while work is pending.
  coordinator_.remotePumpFinished(generation);
  EXPECT_TRUE(coordinator_.cancelledRemoteIDs().empty());
  EXPECT_EQ(pumps_.started.size(), 2u);

  // A reset stops the run; the end of a run of an older generation changes nothing.
  coordinator_.cancelAllRequests();
  EXPECT_EQ(pumps_.cancels, 1);
  EXPECT_FALSE(coordinator_.remotePumpRunning());
  coordinator_.remotePumpFinished(generation);
  EXPECT_EQ(pumps_.started.size(), 2u);
}

// A successful save and a successful history clearing both take away a retirement outcome that
// was still shown; suspending the network stops the maker-service operations in flight.
TEST_F(AiCoordinatorTest, SaveAndClearRemoveTheRetirementTextAndSuspensionStopsOperations) {
  const auto retireAndFail = [&] {
    coordinator_.retireDefaultService();
    core_.answer(statusReply(20, makerService(false)));  // no installation id: unconfirmed
    pump();
    ASSERT_TRUE(coordinator_.retirementMessage().has_value());
  };
  struct Case {
    const char* name;
    std::function<void()> act;
  } cases[] = {
      {"save",
       [&] {
         coordinator_.configure(makerService(false), std::nullopt);
         core_.answer(statusReply(20, makerService(false)));
       }},
      {"clear",
       [&] {
         coordinator_.clearHistory();
         core_.answer(statusReply(20, makerService(false)));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    retireAndFail();
    c.act();
    pump();
    EXPECT_EQ(coordinator_.retirementMessage(), std::nullopt);
  }
  // A failed save leaves the text standing.
  retireAndFail();
  coordinator_.configure(makerService(false), std::nullopt);
  core_.answer(Result<AiReply>(CoreFailure{"ai.invalid_request", ""}));
  pump();
  EXPECT_TRUE(coordinator_.retirementMessage().has_value());

  AiReply pending = statusReply(20, makerService(true));
  pending.mutable_status()->set_default_service_ready(true);
  pending.mutable_status()->add_pending_remote_request_ids("r-1");
  coordinator_.configure(makerService(true), std::nullopt);
  core_.answer(pending);
  pump();
  coordinator_.refresh();
  core_.answer(pending);
  pump();
  ASSERT_TRUE(coordinator_.remotePumpRunning());
  coordinator_.suspendNetwork(AiFailure{AiFailure::Kind::network, std::nullopt, {}});
  EXPECT_EQ(pumps_.operationStops, 1);
  EXPECT_TRUE(coordinator_.networkSuspended());
  EXPECT_FALSE(coordinator_.defaultServiceUsable());
}

}  // namespace
}  // namespace velk::app::ai
