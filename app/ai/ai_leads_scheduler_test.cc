#include "app/ai/ai_leads_scheduler.h"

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

}  // namespace
}  // namespace velk::app::ai
