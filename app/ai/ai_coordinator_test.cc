#include "app/ai/ai_coordinator.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>

#include "app/model/test_language.h"
#include "platform/exec/manual_executor.h"

namespace velk::app::ai {
namespace {

using velk::v1::AiCommand;
using velk::v1::AiConfiguration;
using velk::v1::AiReply;

// A core that answers only when the test says so: each call waits in `calls`.
class HeldCore final : public AiCoreClient {
 public:
  struct Call {
    AiCommand command;  // for aiCommand; empty otherwise
    platform::Executor* resumeOn;
    AiCompletion completion;
  };

  void aiCommand(const AiCommand& request, platform::Executor& resume_on,
                 AiCompletion completion) override {
    calls.push_back({request, &resume_on, std::move(completion)});
  }
  void aiPrepare(const velk::v1::AiPrepareRequest& request, platform::Executor& resume_on,
                 AiCompletion completion) override {
    prepared.push_back(request);
    calls.push_back({AiCommand(), &resume_on, std::move(completion)});
  }
  void aiIngestResponse(const velk::v1::AiIngestResponse&, platform::Executor& resume_on,
                        AiCompletion completion) override {
    calls.push_back({AiCommand(), &resume_on, std::move(completion)});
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

class AiCoordinatorTest : public ::testing::Test {
 protected:
  AiCoordinatorTest()
      : main_(clock_),
        coordinator_(
            &core_, main_,
            [this](const std::string& key,
                   const std::string& endpoint) -> std::optional<AiKeyStoreFailure> {
              saved_.emplace_back(key, endpoint);
              if (keyStoreFails_) return AiKeyStoreFailure{AiTransportError::keychain, "locked"};
              return std::nullopt;
            },
            [](const std::string&) -> AiKeyLoadResult { return std::nullopt; }) {}

  void pump() { main_.run_until_idle(); }

  ScopedLanguage chinese_{UILanguage::kSimplifiedChinese};
  platform::FakeClock clock_;
  platform::ManualExecutor main_;
  HeldCore core_;
  std::vector<std::pair<std::string, std::string>> saved_;
  bool keyStoreFails_ = false;
  AiCoordinator coordinator_;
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

TEST_F(AiCoordinatorTest, KeyThatCannotBeStoredPutsThePreviousConfigurationBack) {
  coordinator_.refresh();
  core_.answer(statusReply(20, makerService(false)));
  pump();
  keyStoreFails_ = true;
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
  EXPECT_EQ(coordinator_.error(), kGeneric);
  EXPECT_TRUE(coordinator_.networkSuspended());
  EXPECT_FALSE(coordinator_.configuring());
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

  AiCoordinator coreless(nullptr, main_, {}, {});
  coreless.prepare(velk::v1::AI_PURPOSE_EXPLANATION, std::nullopt, true, collect);
  EXPECT_EQ(coreless.error(), "AI 暂不可用");
}

}  // namespace
}  // namespace velk::app::ai
