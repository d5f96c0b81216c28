/*
 * Runs whole pump runs against a loopback service and a scripted core, then compares what the
 * service saw with what the core was handed. A test routes the service's answers, marks requests
 * pending and calls refresh(). After that it moves main_ forward by hand, so the pump's sleeps
 * cost no real time. Tests that must catch an operation in flight rebuild the coordinator on a
 * SerialQueue and keep running main_ in a bounded loop, because the outcome then comes from
 * another thread. pumps_ stays the same while coordinators are replaced, and core_ keeps
 * single-job failures (failures) apart from requests given up by a failed run (failed).
 */
#include "app/ai/ai_remote_pump.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <thread>

#include "app/ai/testing/ai_remote_pump_fixture.h"
#include "app/model/test_language.h"

namespace velk::app::ai {
namespace {

using namespace pump_testing;

// Follows one job through its whole life: enrolment, submission, a first poll at 1000 ms that
// finds it running and a second at 2000 ms that finds it done.
TEST_F(AiRemotePumpTest, AJobIsAcceptedPolledAndCompleted) {
  routeEnrolment();
  // Kept in a variable because the core must receive exactly these bytes, not a parsed and
  // rewritten form.
  const std::string accepted = R"({"job_id":")" + std::string(kJob) + R"(","state":"queued"})";
  service_.route("POST", "/v2/evaluations", answer(202, accepted));
  int polls = 0;
  // The handler counts its calls: the first makes polls 1 and answers running, the second makes it
  // 2 and answers done. The count also shows below when each poll took place.
  service_.route("GET", "/v2/evaluations/",
                 [&polls](const httplib::Request&, httplib::Response& response) {
                   response.status = 200;
                   response.set_content(
                       ++polls < 2 ? R"({"state":"running"})" : R"({"state":"done","result":{}})",
                       "application/json");
                 });
  pending(kRequest);
  // Starts empty, so a waiter that was never called differs from one called with false.
  std::optional<bool> waited;
  AiCoordinatorTestAccess::sendPath(*coordinator_)
      .addRemoteWaiter(kRequest, "token", [&waited](bool done) { waited = done; });
  refresh();

  // Enrolled, submitted, and asleep until the core's wake time.
  EXPECT_EQ(paths(), (std::vector<std::string>{"POST /v2/devices", "POST /v2/evaluations"}));
  ASSERT_EQ(core_.responses.size(), 1u);
  EXPECT_EQ(core_.responses[0].request_id(), kRequest);
  EXPECT_EQ(core_.responses[0].response(), accepted);  // the answer bytes, unread
  EXPECT_TRUE(AiCoordinatorTestAccess::remotePumpRunning(*coordinator_));
  const auto submitted = service_.seen()[1];
  EXPECT_EQ(submitted.body, kJobBody);
  EXPECT_EQ(submitted.header("Idempotency-Key"), kRequest);
  EXPECT_EQ(submitted.header("Velk-Installation"), kInstallation);
  EXPECT_EQ(submitted.header("Velk-Client-Version"), "2.3.0");
  // The device header is the hash of the public key, so equal values mean that enrolment and
  // submission used the same key.
  EXPECT_EQ(submitted.header("Velk-Device"), service_.seen()[0].header("Velk-Device"));

  // Nothing happens before the wake time.
  main_.advance(std::chrono::milliseconds(999));
  EXPECT_EQ(service_.seenCount(), 2u);
  // 999 + 1 = 1000 ms: the sleep ends at the wake time itself, not one step after it.
  main_.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(polls, 1);
  main_.advance(std::chrono::seconds(1));
  EXPECT_EQ(polls, 2);

  EXPECT_EQ(paths().back(), "GET /v2/evaluations/" + std::string(kJob));
  // One response for the submission and one for each poll: a poll that finds the job still running
  // is reported to the core too.
  EXPECT_EQ(core_.responses.size(), 3u);
  EXPECT_EQ(core_.responses.back().response(), R"({"state":"done","result":{}})");
  EXPECT_EQ(waited, true);
  EXPECT_FALSE(AiCoordinatorTestAccess::remotePumpRunning(*coordinator_));
  EXPECT_EQ(coordinator_->error(), std::nullopt);
  EXPECT_TRUE(core_.failures.empty());
  EXPECT_EQ(clientsMade_, 1);
  EXPECT_TRUE(pumps_.operationsInFlight().empty());
  // Every request was signed by the key the service registered.
  for (const auto& seen : service_.seen()) EXPECT_TRUE(seen.signatureValid) << seen.path;
  // The enrolled client is kept for the next run.
  EXPECT_EQ(AiCoordinatorTestAccess::pumpHost(*coordinator_).defaultInstallationID(),
            kInstallation);
}

// A run first asks the core for its status. With no job pending it must stop there, without
// enrolling the device or making a client.
TEST_F(AiRemotePumpTest, ARunWithNothingPendingEndsAfterOneStatusExchange) {
  routeEnrolment();
  // The returned pointer needs a name: an unnamed one would destroy the pump at the end of this
  // statement, before main_ has run.
  const auto run = pumps_.start(*coordinator_, coordinator_->configurationGeneration());
  main_.run_until_idle();
  ASSERT_EQ(core_.commands.size(), 1u);
  EXPECT_EQ(core_.commands[0].command_case(), AiCommand::kStatus);
  EXPECT_EQ(service_.seenCount(), 0u);
  EXPECT_EQ(clientsMade_, 0);
  EXPECT_EQ(coordinator_->error(), std::nullopt);
}

// Expiry is judged before a submission is sent. The device still enrols, but the job ends as a
// failure of its own, so the run closes without an error on the coordinator.
TEST_F(AiRemotePumpTest, AnExpiredJobFailsRetryablyWithoutARequest) {
  routeEnrolment();
  pending(kRequest, /*expiresIn=*/0);
  refresh();
  EXPECT_EQ(paths(), (std::vector<std::string>{"POST /v2/devices"}));
  ASSERT_EQ(core_.failures.size(), 1u);
  EXPECT_EQ(core_.failures[0].request_id(), kRequest);
  EXPECT_TRUE(core_.failures[0].retryable());
  EXPECT_FALSE(AiCoordinatorTestAccess::remotePumpRunning(*coordinator_));
  EXPECT_EQ(coordinator_->error(), std::nullopt);
}

// Every row ends the job with one failure and no response. Only 503 and 429 may be tried again; an
// answer that breaks the protocol, such as 200 where 202 is expected, is final.
TEST_F(AiRemotePumpTest, ServiceAnswersBecomeRemoteFailuresWithTheirRetryFlag) {
  routeEnrolment();
  struct Case {
    const char* name;
    LoopbackMakerService::Handler submit;
    bool retryable;
  };
  // The last two rows carry the right status, 202, and fail on the body alone. 131073 bytes is 128
  // KiB plus one.
  const Case cases[] = {
      {"503", answer(503, "{}"), true},
      {"429", answer(429, "{}"), true},
      {"400", answer(400, "{}"), false},
      {"200 instead of 202", answer(200, "{}"), false},
      {"not JSON",
       [](const httplib::Request&, httplib::Response& r) {
         r.status = 202;
         r.set_content("queued", "text/plain");
       },
       false},
      {"past the size limit", answer(202, std::string(131073, ' ')), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All rows share one core and one coordinator, so the failure of the row before must go first
    // or the count of one below would not hold.
    core_.failures.clear();
    service_.route("POST", "/v2/evaluations", c.submit);
    pending(kRequest);
    refresh();
    ASSERT_EQ(core_.failures.size(), 1u);
    EXPECT_EQ(core_.failures[0].retryable(), c.retryable);
    EXPECT_TRUE(core_.responses.empty());
    EXPECT_FALSE(AiCoordinatorTestAccess::remotePumpRunning(*coordinator_));
  }
  // One enrolment for all of them: the client outlives the runs.
  EXPECT_EQ(clientsMade_, 1);
}

// Changes a single fixture setting, so the test below differs from the others only in who issued
// the service's certificate.
class AiRemotePumpForeignCertificateTest : public AiRemotePumpTest {
  bool foreignAuthority() const override { return true; }
};

TEST_F(AiRemotePumpForeignCertificateTest, ACertificateFromAnotherAuthorityFailsTheRun) {
  routeEnrolment();
  pending(kRequest);
  pending(kOtherRequest);
  {
    // The run fails while English is in force; its error is kept as what it says, so it reads
    // in Chinese once the language changes back.
    ScopedLanguage english(UILanguage::kEnglish);
    refresh();
    EXPECT_EQ(coordinator_->error(), "The AI request failed. Local detection continues normally.");
  }
  // The connection is refused during the TLS handshake, so not even the enrolment request reaches
  // a handler.
  EXPECT_EQ(service_.seenCount(), 0u);
  // The enrolment failed: every pending request is given up, the generic text shown, and
  // the next run enrols again.
  EXPECT_EQ(core_.failed, (std::vector<std::string>{kOtherRequest, kRequest}));
  EXPECT_EQ(coordinator_->error(), kGeneric);
  // The host keeps no client after a failed run; otherwise the next run would take up one that
  // never enrolled.
  EXPECT_EQ(AiCoordinatorTestAccess::pumpHost(*coordinator_).defaultService(), nullptr);
  EXPECT_FALSE(AiCoordinatorTestAccess::remotePumpRunning(*coordinator_));
}

// Separates failures of the run from failures of a job. When the core's answers leave the run
// unable to go on, both requests are given up together and the generic text is shown, with no
// outcome reported for either.
TEST_F(AiRemotePumpTest, RunFailuresGiveUpEveryPendingRequest) {
  routeEnrolment();
  struct Case {
    const char* name;
    std::function<void(JobCore&, int64_t now)> arrange;
    bool fails;
  };
  // The first three rows fix the boundary of a valid sleep: with the clock at T, a wake time of T
  // or none at all fails the run, while T + 1 is accepted. The last row is a well-shaped UUID in
  // upper case, which is refused for its letters alone.
  const Case cases[] = {
      {"a wake time equal to now",
       [](JobCore& core, int64_t now) {
         core.holdOperations = true;
         core.wakeAt = now;
       },
       true},
      {"no wake time", [](JobCore& core, int64_t) { core.holdOperations = true; }, true},
      {"a wake time 1 ms ahead is a sleep",
       [](JobCore& core, int64_t now) {
         core.holdOperations = true;
         core.wakeAt = now + 1;
       },
       false},
      {"no installation id", [](JobCore& core, int64_t) { core.installationID.reset(); }, true},
      {"an installation id error",
       [](JobCore& core, int64_t) { core.installationError = "ai.installation_unavailable"; },
       true},
      {"an installation id out of form",
       [](JobCore& core, int64_t) { core.installationID = "6EC0BD7F-11C0-43DA-975E-2A8AD9EBAE0B"; },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row needs a fresh core and a fresh coordinator. Otherwise jobs, recorded outcomes, the
    // last error or the run left asleep by the 1 ms row would carry over into the next one.
    core_ = JobCore(clock_);
    coordinator_.reset();
    coordinator_ = make();
    pending(kRequest);
    pending(kOtherRequest);
    // The wake times are built from the same clock the core was given, so "equal to now" is exact
    // and does not depend on how fast the test runs.
    c.arrange(core_, clock_.wall_unix_ms());
    refresh();
    if (c.fails) {
      EXPECT_EQ(core_.failed, (std::vector<std::string>{kOtherRequest, kRequest}));
      EXPECT_EQ(coordinator_->error(), kGeneric);
      EXPECT_FALSE(AiCoordinatorTestAccess::remotePumpRunning(*coordinator_));
      EXPECT_EQ(AiCoordinatorTestAccess::pumpHost(*coordinator_).defaultService(), nullptr);
    } else {
      EXPECT_TRUE(core_.failed.empty());
      EXPECT_EQ(coordinator_->error(), std::nullopt);
      EXPECT_TRUE(AiCoordinatorTestAccess::remotePumpRunning(*coordinator_));
    }
    // Giving up a request is recorded in failed alone, so both outcome lists stay empty in every
    // row, including the one that sleeps.
    EXPECT_TRUE(core_.responses.empty());
    EXPECT_TRUE(core_.failures.empty());
  }
}

// A request may have one operation in flight. A second one for the same id fails the run, yet the
// first is left to finish and its answer still reaches the core.
TEST_F(AiRemotePumpTest, TwoOperationsForOneRequestFailTheRunAfterTheFirstStarted) {
  routeEnrolment();
  service_.route("POST", "/v2/evaluations",
                 answer(202, R"({"job_id":")" + std::string(kJob) + R"(","state":"queued"})"));
  pending(kRequest);
  // Same request id as the pending job but another operation id, with a valid body and a minute to
  // live, so the duplicate id is the only thing wrong with it.
  velk::v1::AiRemoteOperation again;
  again.set_request_id(kRequest);
  again.set_operation_id("op-again");
  again.set_kind(velk::v1::AI_REMOTE_OPERATION_KIND_SUBMIT);
  again.set_body(kJobBody);
  again.set_expires_at_unix_ms(clock_.wall_unix_ms() + 60'000);
  core_.extraOperations.push_back(again);
  // The service calls run on a queue of their own here, so the first operation is still in
  // flight when the second is met.
  platform::SerialQueue queue("org.velk.ai-default-service-test");
  coordinator_.reset();
  coordinator_ = make(&queue);
  refresh();
  // The request is given up on the main executor while the answer arrives from the queue, in no
  // fixed order, so the loop waits for both. It sleeps at most 500 times 5 ms, or 2.5 seconds.
  for (int i = 0; i < 500 && (core_.failed.empty() || core_.responses.empty()); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    main_.run_until_idle();
  }
  EXPECT_EQ(core_.failed, std::vector<std::string>{kRequest});
  EXPECT_EQ(coordinator_->error(), kGeneric);
  // The first operation ended by itself and was reported.
  ASSERT_EQ(core_.responses.size(), 1u);
  EXPECT_EQ(core_.responses[0].operation_id(), "op-1");
  // The enrolment and one submission: the second operation was never sent.
  EXPECT_EQ(service_.seenCount(), 2u);
  // The queue is a local variable and the coordinator belongs to the fixture, so the coordinator
  // has to go first or it would outlive the queue it uses.
  coordinator_.reset();
}

// Ends the coordinator while the service is still holding the submission. After that the core must
// get neither an outcome nor any other command.
TEST_F(AiRemotePumpTest, ACoordinatorThatEndsDuringAnOperationHearsNothingMore) {
  routeEnrolment();
  // Shared with the handler, which stays registered in the service after this function's own
  // variables are gone.
  auto gate = std::make_shared<Gate>();
  service_.route(
      "POST", "/v2/evaluations", [gate](const httplib::Request&, httplib::Response& response) {
        gate->hold();
        response.status = 202;
        response.set_content(R"({"job_id":")" + std::string(kJob) + R"("})", "application/json");
      });
  pending(kRequest);
  {
    platform::SerialQueue queue("org.velk.ai-pump-end-test");
    coordinator_.reset();
    coordinator_ = make(&queue);
    refresh();
    bool arrived = false;
    // main_ has to keep running while the test waits, because the step from enrolment to
    // submission happens there. The wait is bounded at 1000 rounds of up to 5 ms.
    for (int i = 0; i < 1000 && !arrived; ++i) {
      main_.run_until_idle();
      arrived = gate->waitArrived(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(arrived);
    // Counted before the coordinator ends, so a single command sent afterwards would show as a
    // difference.
    const size_t commands = core_.commands.size();
    // The coordinator ends while the submission waits for its answer; the queue then lets the
    // stopped request return.
    coordinator_.reset();
    gate->release();
    main_.run_until_idle();
    EXPECT_EQ(core_.commands.size(), commands);
  }
  // The queue is gone by now; this gives whatever it last posted to main_ its turn before the
  // outcomes are checked.
  main_.run_until_idle();
  EXPECT_TRUE(core_.responses.empty());
  EXPECT_TRUE(core_.failures.empty());
}

// Suspending AI network work stops the operation in flight: its outcome, whatever comes back,
// is never reported, and the run ends.
TEST_F(AiRemotePumpTest, SuspendingTheNetworkStopsTheOperationsInFlight) {
  routeEnrolment();
  auto gate = std::make_shared<Gate>();
  service_.route(
      "POST", "/v2/evaluations", [gate](const httplib::Request&, httplib::Response& response) {
        gate->hold();
        response.status = 202;
        response.set_content(R"({"job_id":")" + std::string(kJob) + R"("})", "application/json");
      });
  pending(kRequest);
  platform::SerialQueue queue("org.velk.ai-pump-suspend-test");
  coordinator_.reset();
  coordinator_ = make(&queue);
  refresh();
  bool arrived = false;
  for (int i = 0; i < 1000 && !arrived; ++i) {
    main_.run_until_idle();
    arrived = gate->waitArrived(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(arrived);
  // Enrolment is over, so the one entry is the submission held at the gate.
  ASSERT_EQ(pumps_.operationsInFlight().size(), 1u);
  AiCoordinatorTestAccess::pumpHost(*coordinator_)
      .suspendNetwork(AiFailure{AiFailure::Kind::network, std::nullopt, {}});
  // The stopped request returns without waiting for the service's answer.
  bool ended = false;
  // The gate is still closed during this loop. The run can end here only because the request was
  // stopped, not because the service answered.
  for (int i = 0; i < 1000 && !ended; ++i) {
    main_.run_until_idle();
    ended = pumps_.operationsInFlight().empty() &&
            !AiCoordinatorTestAccess::remotePumpRunning(*coordinator_);
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Opened before the check, so the handler's thread is freed whether or not the run ended in
  // time.
  gate->release();
  EXPECT_TRUE(ended);
  main_.run_until_idle();
  EXPECT_TRUE(core_.responses.empty());
  EXPECT_TRUE(core_.failures.empty());
  EXPECT_TRUE(coordinator_->networkSuspended());
  coordinator_.reset();
}

// A cancelled request the core still lists would be polled again at the next wake, so its id is
// remembered until the core drops it.
TEST_F(AiRemotePumpTest, CancelledRequestsAreSkippedAndForgottenOnceNoLongerPending) {
  routeEnrolment();
  service_.route("POST", "/v2/evaluations",
                 answer(202, R"({"job_id":")" + std::string(kJob) + R"(","state":"queued"})"));
  pending(kRequest);
  pending(kOtherRequest);
  refresh();
  ASSERT_TRUE(AiCoordinatorTestAccess::remotePumpRunning(*coordinator_));
  // The answers to the two submissions, at index 0 and 1; the loop further down starts at 2 to
  // look only at what came after the cancellation.
  EXPECT_EQ(core_.responses.size(), 2u);
  // The user cancels one while the pump sleeps; the core still lists it.
  coordinator_->cancel(kRequest);
  main_.run_until_idle();
  EXPECT_EQ(AiCoordinatorTestAccess::pumpHost(*coordinator_).cancelledRemoteIDs(),
            std::set<std::string>{kRequest});
  service_.route("GET", "/v2/evaluations/", answer(200, R"({"state":"running"})"));
  const size_t before = service_.seenCount();
  // Both jobs are due at this wake, so one new request instead of two shows that the cancelled one
  // was passed over.
  main_.advance(std::chrono::seconds(1));
  // Only the other request was polled, and no outcome concerned the cancelled one.
  EXPECT_EQ(service_.seenCount(), before + 1);
  for (size_t i = 2; i < core_.responses.size(); ++i) {
    EXPECT_EQ(core_.responses[i].request_id(), kOtherRequest);
  }
  // Once the core stops listing it, the cancellation is forgotten.
  core_.jobs.erase(kRequest);
  // The next wake brings a job list without the id, and that is when the remembered set is
  // trimmed.
  main_.advance(std::chrono::seconds(1));
  EXPECT_TRUE(AiCoordinatorTestAccess::pumpHost(*coordinator_).cancelledRemoteIDs().empty());
}

// Here the core itself refuses the outcome it is handed. Four of the codes concern that one
// request and only set the error text; store.io also suspends all AI network work.
TEST_F(AiRemotePumpTest, OutcomeRefusalsForOneRequestShowTheirTextOthersSuspend) {
  routeEnrolment();
  service_.route("POST", "/v2/evaluations", answer(503, "{}"));
  struct Case {
    std::string code;
    std::string text;
    bool suspends;
  };
  const Case cases[] = {
      {"ai.expired", "请求已过期，请重新预览。", false},
      {"ai.invalid_request", "请检查服务地址、模型 ID 和分析设置。", false},
      {"ai.invalid_response", kGeneric, false},
      {"ai.remote_failed", kGeneric, false},
      {"store.io", kGeneric, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // A suspension or an error text from the row before would decide this row's result, so each
    // starts with a new coordinator.
    coordinator_.reset();
    coordinator_ = make();
    pending(kRequest);
    core_.refuseOutcome = c.code;
    refresh();
    EXPECT_EQ(coordinator_->error(), c.text);
    EXPECT_EQ(coordinator_->networkSuspended(), c.suspends);
    // Leaves nothing pending for the coordinator of the next row to pick up.
    core_.jobs.clear();
    main_.run_until_idle();
  }
}

// Saving the settings makes the sleeping run obsolete. It must end without an error and without
// giving up its request, which the next run takes over.
TEST_F(AiRemotePumpTest, SavingTheSettingsDuringASleepEndsTheRunSilently) {
  routeEnrolment();
  service_.route("POST", "/v2/evaluations",
                 answer(202, R"({"job_id":")" + std::string(kJob) + R"(","state":"queued"})"));
  pending(kRequest);
  refresh();
  ASSERT_TRUE(AiCoordinatorTestAccess::remotePumpRunning(*coordinator_));
  // Also the index of the first command sent after this point, which is checked to be the
  // configure command.
  const size_t commands = core_.commands.size();
  coordinator_->configure(JobCore::enabledMakerService(), std::nullopt);
  main_.run_until_idle();
  // Well past the wake time, so a run that had survived the save would have woken by now.
  main_.advance(std::chrono::seconds(5));
  EXPECT_EQ(coordinator_->error(), std::nullopt);
  EXPECT_FALSE(AiCoordinatorTestAccess::remotePumpRunning(*coordinator_));
  refresh();
  EXPECT_TRUE(core_.failed.empty());
  // The configure exchange; the restarted pump's own exchanges come after it.
  ASSERT_GT(core_.commands.size(), commands);
  EXPECT_EQ(core_.commands[commands].command_case(), AiCommand::kConfigure);
  // The reset dropped the enrolled client: the new run enrolled again.
  EXPECT_EQ(clientsMade_, 2);
}

}  // namespace
}  // namespace velk::app::ai
