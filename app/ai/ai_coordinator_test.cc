#include "app/ai/ai_coordinator.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "app/ai/testing/ai_coordinator_fixture.h"
#include "platform/exec/manual_executor.h"
#include "platform/exec/serial_queue.h"

namespace velk::app::ai {
namespace {

using namespace coordinator_testing;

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

// A key the secret store refuses loses nothing else: the configuration the core took stays
// (nothing is put back), the error says the key alone was not stored and why, and it is marked
// as the key store's, so the views can say the rest was saved. Network work stays suspended.
TEST_F(AiCoordinatorTest, KeyThatCannotBeStoredKeepsTheSavedConfigurationAndSaysWhy) {
  struct Case {
    AiKeyStoreFailure::Kind kind;
    std::string shown;
  } cases[] = {
      {AiKeyStoreFailure::Kind::noService,
       "API Key 未能保存：桌面上没有运行密钥存储服务（Secret Service）。"},
      {AiKeyStoreFailure::Kind::locked, "API Key 未能保存：桌面的密钥存储已锁定，请解锁后重试。"},
      // No session bus at all is said as such, not as an error of the store.
      {AiKeyStoreFailure::Kind::noBus,
       "API Key 未能保存：这个会话没有 D-Bus 会话总线，无法连接桌面的密钥存储（Secret "
       "Service）。"},
      // Any other failure says the store's own words.
      {AiKeyStoreFailure::Kind::other, "API Key 未能保存：桌面的密钥存储出错：refused"},
  };
  coordinator_.refresh();
  core_.answer(statusReply(20, makerService(false)));
  pump();
  keyStoreFails_ = true;
  const velk::v1::AiConfiguration own = ownService("https://llm.example.com/v1/chat/completions");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    keyStoreFailure_ = c.kind;
    std::optional<bool> tookEffect;
    coordinator_.configure(own, "sk-2", [&](bool ok) { tookEffect = ok; });
    core_.answer(statusReply(20, own));
    pump();
    EXPECT_TRUE(core_.calls.empty()) << "the previous configuration was put back";
    EXPECT_EQ(tookEffect, false);
    EXPECT_EQ(coordinator_.status().configuration().SerializeAsString(), own.SerializeAsString());
    EXPECT_EQ(coordinator_.error(), c.shown);
    EXPECT_EQ(coordinator_.errorSource(), AiErrorSource::keyStore);
    EXPECT_EQ(coordinator_.errorScope().action, AiErrorScope::Action::settings);
    EXPECT_TRUE(coordinator_.networkSuspended());
    EXPECT_FALSE(coordinator_.configuring());
  }
  // A refusal of the configuration itself is the configuration's; a later save without a key
  // takes effect in full and clears the error.
  coordinator_.configure(own, std::nullopt);
  core_.answer(Result<AiReply>(CoreFailure{"ai.invalid_request", "detail"}));
  pump();
  EXPECT_EQ(coordinator_.errorSource(), AiErrorSource::configuration);
  std::optional<bool> tookEffect;
  coordinator_.configure(own, std::nullopt, [&](bool ok) { tookEffect = ok; });
  core_.answer(statusReply(20, own));
  pump();
  EXPECT_EQ(tookEffect, true);
  EXPECT_FALSE(coordinator_.error().has_value());
  EXPECT_FALSE(coordinator_.networkSuspended());
  // A request's failure is the request's.
  coordinator_.refresh();
  core_.answer(Result<AiReply>(CoreFailure{"ai.budget", "detail"}));
  pump();
  EXPECT_EQ(coordinator_.errorSource(), AiErrorSource::request);
}

TEST_F(AiCoordinatorTest, MakerServiceUsableAndItsPendingRequestsRunning) {
  AiReply reply = statusReply(20, makerService(true));
  reply.mutable_status()->set_default_service_ready(true);
  reply.mutable_status()->add_pending_remote_request_ids("r-1");
  coordinator_.configure(makerService(true), std::nullopt);
  core_.answer(reply);
  pump();
  EXPECT_TRUE(pumpHost().defaultServiceUsable());
  coordinator_.refresh();
  core_.answer(reply);
  pump();
  EXPECT_EQ(coordinator_.runningIDs(), (std::set<std::string>{"r-1"}));

  // A reset suspends network work: the service is not usable until a configuration is saved.
  coordinator_.cancelAllRequests();
  EXPECT_FALSE(pumpHost().defaultServiceUsable());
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
  EXPECT_FALSE(pumpHost().defaultServiceUsable());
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
  EXPECT_EQ(coordinator_.errorScope(), (AiErrorScope{AiErrorScope::Action::settings, {}}));

  // A success of another action leaves the error where it belongs; a success of the same
  // action clears it.
  coordinator_.prepare(velk::v1::AI_PURPOSE_EXPLANATION, std::string("f-1"), true, collect);
  core_.answer(reply);
  pump();
  EXPECT_EQ(coordinator_.error(), "没有可供 AI 分析的新证据。");
  coordinator_.prepare(velk::v1::AI_PURPOSE_CONNECTION_TEST, std::nullopt, true, collect);
  core_.answer(reply);
  pump();
  EXPECT_FALSE(coordinator_.error().has_value());

  // Without error reports, a refusal shows nothing.
  coordinator_.prepare(velk::v1::AI_PURPOSE_LEADS, std::nullopt, false, collect);
  core_.answer(Result<AiReply>(CoreFailure{"ai.budget", ""}));
  pump();
  EXPECT_FALSE(coordinator_.error().has_value());
  EXPECT_EQ(results.size(), 5u);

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
  ASSERT_EQ(results.size(), 6u);
  EXPECT_FALSE(results[5].has_value());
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
  // Said beside the assessment the feedback was for, not in the settings or at the foot.
  EXPECT_EQ(coordinator_.errorScope(), (AiErrorScope{AiErrorScope::Action::assessment, "a-1"}));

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
  EXPECT_EQ(coordinator_.errorScope(),
            (AiErrorScope{AiErrorScope::Action::assessment, "a-pruned"}));
  // Neither feedback nor an export resets anything.
  EXPECT_EQ(coordinator_.configurationGeneration(), 0u);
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
  EXPECT_EQ(pumpHost().cancelledRemoteIDs(), std::set<std::string>{"r-1"});
  EXPECT_EQ(coordinator_.runningIDs(), std::set<std::string>{"r-2"});
  EXPECT_EQ(pumps_.wakes, 2);
  ASSERT_EQ(core_.calls.size(), 1u);
  EXPECT_EQ(core_.calls.front().command.cancel(), "r-1");
  core_.answer(pending);
  pump();

  // A run that ends forgets its cancellations and starts again while work is pending.
  pumpHost().remotePumpFinished(generation);
  EXPECT_TRUE(pumpHost().cancelledRemoteIDs().empty());
  EXPECT_EQ(pumps_.started.size(), 2u);

  // A reset stops the run; the end of a run of an older generation changes nothing.
  coordinator_.cancelAllRequests();
  EXPECT_EQ(pumps_.cancels, 1);
  EXPECT_FALSE(AiCoordinatorTestAccess::remotePumpRunning(coordinator_));
  pumpHost().remotePumpFinished(generation);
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
  ASSERT_TRUE(AiCoordinatorTestAccess::remotePumpRunning(coordinator_));
  pumpHost().suspendNetwork(AiFailure{AiFailure::Kind::network, std::nullopt, {}});
  EXPECT_EQ(pumps_.operationStops, 1);
  EXPECT_TRUE(coordinator_.networkSuspended());
  EXPECT_FALSE(pumpHost().defaultServiceUsable());
}

}  // namespace
}  // namespace velk::app::ai
