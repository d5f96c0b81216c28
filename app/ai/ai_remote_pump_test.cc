#include "app/ai/ai_remote_pump.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <thread>

#include "app/ai/ai_default_service.h"
#include "app/ai/testing/loopback_maker_service.h"
#include "app/ai/testing/memory_device_key_store.h"
#include "app/model/test_language.h"
#include "platform/exec/manual_executor.h"
#include "platform/exec/serial_queue.h"

namespace velk::app::ai {
namespace {

using testing::LoopbackMakerService;
using testing::MemoryDeviceKeyStore;
using velk::v1::AiCommand;
using velk::v1::AiReply;

constexpr char kInstallation[] = "6ec0bd7f-11c0-43da-975e-2a8ad9ebae0b";
constexpr char kRequest[] = "9c858901-8a57-4791-81fe-4c455b099bc9";
constexpr char kOtherRequest[] = "16fd2706-8baf-433b-82eb-8c7fada847da";
constexpr char kJob[] = "3b241101-e2bb-4255-8caf-4136c566a962";
constexpr char kJobBody[] = R"({"case":{"hosts":["example.org"]}})";
const std::string kGeneric = "AI 请求失败。本机检测继续正常工作。";
const std::string kConfirmed =
    "服务器已确认撤销此安装，清除所属访问、风险、结果及未完成任务的内容。撤销标记仍会保留；服务商"
    "副本和备份不保证立即删除。";
const std::string kNoIdentity =
    "本机缺少可用的 Velk 签名身份，无法申请删除。服务器删除尚未确认；如曾注册，请恢复原身份或联系 "
    "Velk 运营方。重复重试不会创建身份。AI 已关闭。";
const std::string kUnconfirmed =
    "未能确认服务器删除，不能视为已删除。AI 联网已暂停；请恢复网络和本机服务后重试。不会自动创建新"
    "身份。";

int64_t realNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Holds a service handler until the test lets it answer. Shared with the handler, which may
// still be finishing on the server's thread after the test has returned.
struct Gate {
  std::mutex lock;
  std::condition_variable changed;
  bool arrived = false;
  bool released = false;

  // In the handler: says it arrived, then waits to be released (10 s at most).
  void hold() {
    std::unique_lock<std::mutex> guard(lock);
    arrived = true;
    changed.notify_all();
    changed.wait_for(guard, std::chrono::seconds(10), [this] { return released; });
  }
  bool waitArrived(std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, wait, [this] { return arrived; });
  }
  void release() {
    std::lock_guard<std::mutex> guard(lock);
    released = true;
    changed.notify_all();
  }
};

// A core that keeps remote jobs the way the analysis core does, reduced to what the pump
// sees: each pending request is submitted once, then polled until the service says it is
// done, with a wake time one second ahead in between. It reads the service's answers only
// for "job_id" and a final "state".
class JobCore final : public AiCoreClient {
 public:
  struct Job {
    std::optional<std::string> jobID;
    int64_t expiresAt = 0;
  };

  explicit JobCore(const platform::Clock& clock) : clock_(&clock) {}

  void aiCommand(const AiCommand& command, platform::Executor& resume_on,
                 AiCompletion completion) override {
    commands.push_back(command);
    Result<AiReply> reply = handle(command);
    resume_on.post([completion = std::move(completion), reply = std::move(reply)]() mutable {
      completion(std::move(reply));
    });
  }
  void aiPrepare(const velk::v1::AiPrepareRequest&, platform::Executor& resume_on,
                 AiCompletion completion) override {
    resume_on.post([completion] { completion(Result<AiReply>(CoreFailure{"ai.disabled", ""})); });
  }
  void aiIngestResponse(const velk::v1::AiIngestResponse&, platform::Executor& resume_on,
                        AiCompletion completion) override {
    resume_on.post([completion] { completion(Result<AiReply>(CoreFailure{"ai.disabled", ""})); });
  }

  AiReply statusReply() const {
    AiReply reply;
    velk::v1::AiStatus* status = reply.mutable_status();
    *status->mutable_configuration() = configuration;
    status->set_default_service_ready(true);
    if (installationID) status->set_installation_id(*installationID);
    if (installationError) status->set_installation_id_error_code(*installationError);
    for (const auto& [id, job] : jobs) status->add_pending_remote_request_ids(id);
    if (wakeAt) status->set_remote_wake_at_unix_ms(*wakeAt);
    for (const std::string& id : assessed) status->add_assessments()->set_id(id);
    return reply;
  }

  std::map<std::string, Job> jobs;
  std::vector<std::string> assessed;
  std::optional<int64_t> wakeAt;
  velk::v1::AiConfiguration configuration = enabledMakerService();
  std::optional<std::string> installationID = std::string(kInstallation);
  std::optional<std::string> installationError;
  bool holdOperations = false;
  // Extra operations handed out with the next resume_remote, once.
  std::vector<velk::v1::AiRemoteOperation> extraOperations;
  // A refusal for the next outcome command, once.
  std::optional<std::string> refuseOutcome;
  std::vector<AiCommand> commands;
  std::vector<velk::v1::AiRemoteResponse> responses;
  std::vector<velk::v1::AiRemoteFailure> failures;
  std::vector<std::string> failed;

  static velk::v1::AiConfiguration enabledMakerService() {
    velk::v1::AiConfiguration configuration;
    configuration.set_enabled(true);
    configuration.set_provider(velk::v1::AI_PROVIDER_VELK);
    configuration.set_endpoint(kAiMakerServiceOrigin);
    configuration.set_daily_case_limit(20);
    configuration.set_daily_leads_enabled(true);
    return configuration;
  }

 private:
  Result<AiReply> handle(const AiCommand& command) {
    const int64_t now = clock_->wall_unix_ms();
    switch (command.command_case()) {
      case AiCommand::kResumeRemote: {
        AiReply reply = statusReply();
        for (const auto& [id, job] : jobs) {
          velk::v1::AiRemoteOperation* operation = reply.add_remote_operations();
          operation->set_request_id(id);
          operation->set_operation_id("op-" + std::to_string(++operations_));
          operation->set_expires_at_unix_ms(job.expiresAt);
          if (job.jobID) {
            operation->set_kind(velk::v1::AI_REMOTE_OPERATION_KIND_POLL);
            operation->set_job_id(*job.jobID);
          } else {
            operation->set_kind(velk::v1::AI_REMOTE_OPERATION_KIND_SUBMIT);
            operation->set_body(kJobBody);
          }
        }
        // Nothing is due before the wake time, or while the test holds every operation back.
        if (holdOperations || (wakeAt && *wakeAt > now)) reply.clear_remote_operations();
        for (const auto& extra : extraOperations) *reply.add_remote_operations() = extra;
        extraOperations.clear();
        return reply;
      }
      case AiCommand::kRemoteResponse: {
        if (refuseOutcome) return refusal();
        const auto& response = command.remote_response();
        responses.push_back(response);
        auto found = jobs.find(response.request_id());
        if (found == jobs.end()) return statusReply();
        const std::string& body = response.response();
        if (body.find(R"("state":"done")") != std::string::npos) {
          jobs.erase(found);
          assessed.push_back(response.request_id());
          wakeAt.reset();
        } else {
          const size_t at = body.find(R"("job_id":")");
          if (at != std::string::npos) found->second.jobID = body.substr(at + 10, 36);
          wakeAt = now + 1000;
        }
        return statusReply();
      }
      case AiCommand::kRemoteFailure: {
        if (refuseOutcome) return refusal();
        failures.push_back(command.remote_failure());
        jobs.erase(command.remote_failure().request_id());  // this core gives up at once
        return statusReply();
      }
      case AiCommand::kFailed:
        failed.push_back(command.failed());
        jobs.erase(command.failed());
        return statusReply();
      case AiCommand::kConfigure:
        configuration = command.configure();
        if (configurationStaysEnabled) configuration.set_enabled(true);
        return statusReply();
      default:
        return statusReply();
    }
  }
  Result<AiReply> refusal() {
    std::string code = *refuseOutcome;
    refuseOutcome.reset();
    return Result<AiReply>(CoreFailure{code, "refused"});
  }

 public:
  bool configurationStaysEnabled = false;

 private:
  const platform::Clock* clock_;
  int operations_ = 0;
};

class AiRemotePumpTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(service_.start(foreignAuthority()), ""); }
  virtual bool foreignAuthority() const { return false; }

  std::unique_ptr<AiCoordinator> make(platform::Executor* serviceQueue = nullptr) {
    AiCoordinatorEnvironment environment;
    environment.makeRemotePump = [this](uint64_t generation) {
      return pumps_.start(*coordinator_, generation);
    };
    environment.makeDefaultService = [this](const AiInstallationMetadata& metadata) {
      ++clientsMade_;
      auto authentication = std::make_shared<AiDeviceAuthentication>(
          metadata, keys_, [this] { return clock_.wall_unix_ms(); },
          [] { return std::string("0f8fad5b-d9cb-469f-a165-70867728950e"); },
          kAiMakerServiceOrigin);
      return std::make_shared<AiDefaultServiceTransport>(
          authentication, [this] { return clock_.wall_unix_ms(); }, service_.reach());
    };
    environment.clientVersion = "2.3.0";
    environment.defaultServiceQueue = serviceQueue;
    return std::make_unique<AiCoordinator>(
        &core_, main_, [](const std::string&, const std::string&) { return std::nullopt; },
        [](const std::string&) { return AiKeyLoadResult(std::optional<std::string>()); },
        std::move(environment));
  }

  void pending(const std::string& id, int64_t expiresIn = 60'000) {
    core_.jobs[id] = JobCore::Job{std::nullopt, clock_.wall_unix_ms() + expiresIn};
  }
  void routeEnrolment() {
    service_.route(
        "POST", "/v2/devices", [](const httplib::Request& request, httplib::Response& response) {
          response.status = 200;
          response.set_content(R"({"id":")" + request.get_header_value("Velk-Device") + R"("})",
                               "application/json");
        });
  }
  static LoopbackMakerService::Handler answer(int status, std::string body) {
    return [status, body = std::move(body)](const httplib::Request&, httplib::Response& response) {
      response.status = status;
      response.set_content(body, "application/json");
    };
  }
  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (const auto& seen : service_.seen()) out.push_back(seen.method + " " + seen.path);
    return out;
  }
  // Starts the flow as the application does: a status refresh that finds pending work.
  void refresh() {
    coordinator_->refresh();
    main_.run_until_idle();
  }

  ScopedLanguage chinese_{UILanguage::kSimplifiedChinese};
  // Real time, so the loopback exchange's deadlines are met; it moves only when a test says.
  platform::FakeClock clock_{realNowMs()};
  platform::ManualExecutor main_{clock_};
  JobCore core_{clock_};
  LoopbackMakerService service_;
  std::shared_ptr<MemoryDeviceKeyStore> keys_ = std::make_shared<MemoryDeviceKeyStore>();
  AiRemotePumps pumps_;
  int clientsMade_ = 0;
  std::unique_ptr<AiCoordinator> coordinator_ = make();
};

TEST_F(AiRemotePumpTest, AJobIsAcceptedPolledAndCompleted) {
  routeEnrolment();
  const std::string accepted = R"({"job_id":")" + std::string(kJob) + R"(","state":"queued"})";
  service_.route("POST", "/v2/evaluations", answer(202, accepted));
  int polls = 0;
  service_.route("GET", "/v2/evaluations/",
                 [&polls](const httplib::Request&, httplib::Response& response) {
                   response.status = 200;
                   response.set_content(
                       ++polls < 2 ? R"({"state":"running"})" : R"({"state":"done","result":{}})",
                       "application/json");
                 });
  pending(kRequest);
  std::optional<bool> waited;
  coordinator_->addRemoteWaiter(kRequest, "token", [&waited](bool done) { waited = done; });
  refresh();

  // Enrolled, submitted, and asleep until the core's wake time.
  EXPECT_EQ(paths(), (std::vector<std::string>{"POST /v2/devices", "POST /v2/evaluations"}));
  ASSERT_EQ(core_.responses.size(), 1u);
  EXPECT_EQ(core_.responses[0].request_id(), kRequest);
  EXPECT_EQ(core_.responses[0].response(), accepted);  // the answer bytes, unread
  EXPECT_TRUE(coordinator_->remotePumpRunning());
  const auto submitted = service_.seen()[1];
  EXPECT_EQ(submitted.body, kJobBody);
  EXPECT_EQ(submitted.header("Idempotency-Key"), kRequest);
  EXPECT_EQ(submitted.header("Velk-Installation"), kInstallation);
  EXPECT_EQ(submitted.header("Velk-Client-Version"), "2.3.0");
  EXPECT_EQ(submitted.header("Velk-Device"), service_.seen()[0].header("Velk-Device"));

  // Nothing happens before the wake time.
  main_.advance(std::chrono::milliseconds(999));
  EXPECT_EQ(service_.seenCount(), 2u);
  main_.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(polls, 1);
  main_.advance(std::chrono::seconds(1));
  EXPECT_EQ(polls, 2);

  EXPECT_EQ(paths().back(), "GET /v2/evaluations/" + std::string(kJob));
  EXPECT_EQ(core_.responses.size(), 3u);
  EXPECT_EQ(core_.responses.back().response(), R"({"state":"done","result":{}})");
  EXPECT_EQ(waited, true);
  EXPECT_FALSE(coordinator_->remotePumpRunning());
  EXPECT_EQ(coordinator_->error(), std::nullopt);
  EXPECT_TRUE(core_.failures.empty());
  EXPECT_EQ(clientsMade_, 1);
  EXPECT_TRUE(pumps_.operationsInFlight().empty());
  // Every request was signed by the key the service registered.
  for (const auto& seen : service_.seen()) EXPECT_TRUE(seen.signatureValid) << seen.path;
  // The enrolled client is kept for the next run.
  EXPECT_EQ(coordinator_->defaultInstallationID(), kInstallation);
}

TEST_F(AiRemotePumpTest, ARunWithNothingPendingEndsAfterOneStatusExchange) {
  routeEnrolment();
  const auto run = pumps_.start(*coordinator_, coordinator_->configurationGeneration());
  main_.run_until_idle();
  ASSERT_EQ(core_.commands.size(), 1u);
  EXPECT_EQ(core_.commands[0].command_case(), AiCommand::kStatus);
  EXPECT_EQ(service_.seenCount(), 0u);
  EXPECT_EQ(clientsMade_, 0);
  EXPECT_EQ(coordinator_->error(), std::nullopt);
}

TEST_F(AiRemotePumpTest, AnExpiredJobFailsRetryablyWithoutARequest) {
  routeEnrolment();
  pending(kRequest, /*expiresIn=*/0);
  refresh();
  EXPECT_EQ(paths(), (std::vector<std::string>{"POST /v2/devices"}));
  ASSERT_EQ(core_.failures.size(), 1u);
  EXPECT_EQ(core_.failures[0].request_id(), kRequest);
  EXPECT_TRUE(core_.failures[0].retryable());
  EXPECT_FALSE(coordinator_->remotePumpRunning());
  EXPECT_EQ(coordinator_->error(), std::nullopt);
}

TEST_F(AiRemotePumpTest, ServiceAnswersBecomeRemoteFailuresWithTheirRetryFlag) {
  routeEnrolment();
  struct Case {
    const char* name;
    LoopbackMakerService::Handler submit;
    bool retryable;
  };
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
    core_.failures.clear();
    service_.route("POST", "/v2/evaluations", c.submit);
    pending(kRequest);
    refresh();
    ASSERT_EQ(core_.failures.size(), 1u);
    EXPECT_EQ(core_.failures[0].retryable(), c.retryable);
    EXPECT_TRUE(core_.responses.empty());
    EXPECT_FALSE(coordinator_->remotePumpRunning());
  }
  // One enrolment for all of them: the client outlives the runs.
  EXPECT_EQ(clientsMade_, 1);
}

class AiRemotePumpForeignCertificateTest : public AiRemotePumpTest {
  bool foreignAuthority() const override { return true; }
};

TEST_F(AiRemotePumpForeignCertificateTest, ACertificateFromAnotherAuthorityFailsTheRun) {
  routeEnrolment();
  pending(kRequest);
  pending(kOtherRequest);
  refresh();
  EXPECT_EQ(service_.seenCount(), 0u);
  // The enrolment failed: every pending request is given up, the generic text shown, and
  // the next run enrols again.
  EXPECT_EQ(core_.failed, (std::vector<std::string>{kOtherRequest, kRequest}));
  EXPECT_EQ(coordinator_->error(), kGeneric);
  EXPECT_EQ(coordinator_->defaultService(), nullptr);
  EXPECT_FALSE(coordinator_->remotePumpRunning());
}

TEST_F(AiRemotePumpTest, RunFailuresGiveUpEveryPendingRequest) {
  routeEnrolment();
  struct Case {
    const char* name;
    std::function<void(JobCore&, int64_t now)> arrange;
    bool fails;
  };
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
    core_ = JobCore(clock_);
    coordinator_.reset();
    coordinator_ = make();
    pending(kRequest);
    pending(kOtherRequest);
    c.arrange(core_, clock_.wall_unix_ms());
    refresh();
    if (c.fails) {
      EXPECT_EQ(core_.failed, (std::vector<std::string>{kOtherRequest, kRequest}));
      EXPECT_EQ(coordinator_->error(), kGeneric);
      EXPECT_FALSE(coordinator_->remotePumpRunning());
      EXPECT_EQ(coordinator_->defaultService(), nullptr);
    } else {
      EXPECT_TRUE(core_.failed.empty());
      EXPECT_EQ(coordinator_->error(), std::nullopt);
      EXPECT_TRUE(coordinator_->remotePumpRunning());
    }
    EXPECT_TRUE(core_.responses.empty());
    EXPECT_TRUE(core_.failures.empty());
  }
}

TEST_F(AiRemotePumpTest, TwoOperationsForOneRequestFailTheRunAfterTheFirstStarted) {
  routeEnrolment();
  service_.route("POST", "/v2/evaluations",
                 answer(202, R"({"job_id":")" + std::string(kJob) + R"(","state":"queued"})"));
  pending(kRequest);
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
  for (int i = 0; i < 500 && (core_.failed.empty() || core_.responses.empty()); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    main_.run_until_idle();
  }
  EXPECT_EQ(core_.failed, std::vector<std::string>{kRequest});
  EXPECT_EQ(coordinator_->error(), kGeneric);
  // The first operation ended by itself and was reported.
  ASSERT_EQ(core_.responses.size(), 1u);
  EXPECT_EQ(core_.responses[0].operation_id(), "op-1");
  EXPECT_EQ(service_.seenCount(), 2u);
  coordinator_.reset();
}

TEST_F(AiRemotePumpTest, ACoordinatorThatEndsDuringAnOperationHearsNothingMore) {
  routeEnrolment();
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
    for (int i = 0; i < 1000 && !arrived; ++i) {
      main_.run_until_idle();
      arrived = gate->waitArrived(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(arrived);
    const size_t commands = core_.commands.size();
    // The coordinator ends while the submission waits for its answer; the queue then lets the
    // stopped request return.
    coordinator_.reset();
    gate->release();
    main_.run_until_idle();
    EXPECT_EQ(core_.commands.size(), commands);
  }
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
  ASSERT_EQ(pumps_.operationsInFlight().size(), 1u);
  coordinator_->suspendNetwork(AiFailure{AiFailure::Kind::network, std::nullopt, {}});
  // The stopped request returns without waiting for the service's answer.
  bool ended = false;
  for (int i = 0; i < 1000 && !ended; ++i) {
    main_.run_until_idle();
    ended = pumps_.operationsInFlight().empty() && !coordinator_->remotePumpRunning();
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  gate->release();
  EXPECT_TRUE(ended);
  main_.run_until_idle();
  EXPECT_TRUE(core_.responses.empty());
  EXPECT_TRUE(core_.failures.empty());
  EXPECT_TRUE(coordinator_->networkSuspended());
  coordinator_.reset();
}

TEST_F(AiRemotePumpTest, CancelledRequestsAreSkippedAndForgottenOnceNoLongerPending) {
  routeEnrolment();
  service_.route("POST", "/v2/evaluations",
                 answer(202, R"({"job_id":")" + std::string(kJob) + R"(","state":"queued"})"));
  pending(kRequest);
  pending(kOtherRequest);
  refresh();
  ASSERT_TRUE(coordinator_->remotePumpRunning());
  EXPECT_EQ(core_.responses.size(), 2u);
  // The user cancels one while the pump sleeps; the core still lists it.
  coordinator_->cancel(kRequest);
  main_.run_until_idle();
  EXPECT_EQ(coordinator_->cancelledRemoteIDs(), std::set<std::string>{kRequest});
  service_.route("GET", "/v2/evaluations/", answer(200, R"({"state":"running"})"));
  const size_t before = service_.seenCount();
  main_.advance(std::chrono::seconds(1));
  // Only the other request was polled, and no outcome concerned the cancelled one.
  EXPECT_EQ(service_.seenCount(), before + 1);
  for (size_t i = 2; i < core_.responses.size(); ++i) {
    EXPECT_EQ(core_.responses[i].request_id(), kOtherRequest);
  }
  // Once the core stops listing it, the cancellation is forgotten.
  core_.jobs.erase(kRequest);
  main_.advance(std::chrono::seconds(1));
  EXPECT_TRUE(coordinator_->cancelledRemoteIDs().empty());
}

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
    coordinator_.reset();
    coordinator_ = make();
    pending(kRequest);
    core_.refuseOutcome = c.code;
    refresh();
    EXPECT_EQ(coordinator_->error(), c.text);
    EXPECT_EQ(coordinator_->networkSuspended(), c.suspends);
    core_.jobs.clear();
    main_.run_until_idle();
  }
}

TEST_F(AiRemotePumpTest, SavingTheSettingsDuringASleepEndsTheRunSilently) {
  routeEnrolment();
  service_.route("POST", "/v2/evaluations",
                 answer(202, R"({"job_id":")" + std::string(kJob) + R"(","state":"queued"})"));
  pending(kRequest);
  refresh();
  ASSERT_TRUE(coordinator_->remotePumpRunning());
  const size_t commands = core_.commands.size();
  coordinator_->configure(JobCore::enabledMakerService(), std::nullopt);
  main_.run_until_idle();
  main_.advance(std::chrono::seconds(5));
  EXPECT_EQ(coordinator_->error(), std::nullopt);
  EXPECT_FALSE(coordinator_->remotePumpRunning());
  refresh();
  EXPECT_TRUE(core_.failed.empty());
  // The configure exchange; the restarted pump's own exchanges come after it.
  ASSERT_GT(core_.commands.size(), commands);
  EXPECT_EQ(core_.commands[commands].command_case(), AiCommand::kConfigure);
  // The reset dropped the enrolled client: the new run enrolled again.
  EXPECT_EQ(clientsMade_, 2);
}

// ---- retirement -------------------------------------------------------------------------

class AiRetirementTest : public AiRemotePumpTest {
 protected:
  void SetUp() override {
    AiRemotePumpTest::SetUp();
    keys_->key = std::string(31, '\x01') + "\x02";
    service_.knowDevice(AiP256Key::fromRaw(*keys_->key)->publicX963());
    service_.route("DELETE", "/v2/devices/self", answer(200, R"({"status":"revoked"})"));
    coordinator_->refresh();
    main_.run_until_idle();
  }

  std::optional<bool> retire() {
    std::optional<bool> result;
    coordinator_->retireDefaultService([&result](bool confirmed) { result = confirmed; });
    main_.run_until_idle();
    return result;
  }
};

TEST_F(AiRetirementTest, AConfirmedRetirementSwitchesAiOffAndForgetsTheKey) {
  velk::v1::AiConfiguration before = core_.configuration;
  before.set_model_id("kept");
  core_.configuration = before;
  coordinator_->refresh();
  main_.run_until_idle();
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
  EXPECT_TRUE(std::find(flags.begin(), flags.end(), std::make_pair(true, true)) != flags.end());
  // AI went off with every other field as it was.
  const AiCommand& configure = core_.commands.back();
  ASSERT_EQ(configure.command_case(), AiCommand::kConfigure);
  velk::v1::AiConfiguration expected = before;
  expected.set_enabled(false);
  EXPECT_EQ(configure.configure().SerializeAsString(), expected.SerializeAsString());
  EXPECT_EQ(paths(), std::vector<std::string>{"DELETE /v2/devices/self"});
  EXPECT_TRUE(service_.seen()[0].signatureValid);
  EXPECT_EQ(keys_->key, std::nullopt);
  EXPECT_EQ(keys_->stores, 0);
  // No enrolment, and the client is not kept for the pump.
  EXPECT_EQ(coordinator_->defaultService(), nullptr);
}

TEST_F(AiRetirementTest, WithoutAStoredKeyNothingIsSentAndNoKeyIsMade) {
  keys_->key.reset();
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_EQ(retire(), false);
    EXPECT_EQ(coordinator_->retirementMessage(), kNoIdentity);
  }
  EXPECT_EQ(service_.seenCount(), 0u);
  EXPECT_EQ(keys_->stores, 0);
  EXPECT_EQ(keys_->key, std::nullopt);
  EXPECT_FALSE(core_.configuration.enabled());
  EXPECT_EQ(coordinator_->error(), std::nullopt);
}

TEST_F(AiRetirementTest, FailuresEndWithTheUnconfirmedTextAndAiOff) {
  struct Case {
    const char* name;
    std::function<void(JobCore&, LoopbackMakerService&, MemoryDeviceKeyStore&)> arrange;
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
         s.route("DELETE", "/v2/devices/self", answer(200, R"({"status":"revoked "})"));
       },
       true},
      {"the secret store fails",
       [](JobCore&, auto&, MemoryDeviceKeyStore& k) {
         k.failure =
             AiDeviceAuthenticationError{AiDeviceAuthenticationError::Kind::keychain, 5, "x"};
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    core_ = JobCore(clock_);
    keys_->failure.reset();
    keys_->key = std::string(31, '\x01') + "\x02";
    service_.route("DELETE", "/v2/devices/self", answer(200, R"({"status":"revoked"})"));
    coordinator_->refresh();
    main_.run_until_idle();
    c.arrange(core_, service_, *keys_);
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
  coordinator_->configure(JobCore::enabledMakerService(), std::nullopt);
  ASSERT_TRUE(coordinator_->configuring());
  const size_t commands = core_.commands.size();
  std::optional<bool> result;
  coordinator_->retireDefaultService([&result](bool confirmed) { result = confirmed; });
  EXPECT_EQ(result, false);
  EXPECT_FALSE(coordinator_->retiringDefaultService());
  EXPECT_EQ(coordinator_->retirementMessage(), std::nullopt);
  EXPECT_EQ(core_.commands.size(), commands);
  main_.run_until_idle();
  EXPECT_EQ(service_.seenCount(), 0u);
}

TEST_F(AiRetirementTest, ClearingTheHistoryDuringTheDeletionCancelsItWithoutAText) {
  auto gate = std::make_shared<Gate>();
  service_.route("DELETE", "/v2/devices/self",
                 [gate](const httplib::Request&, httplib::Response& response) {
                   gate->hold();
                   response.status = 200;
                   response.set_content(R"({"status":"revoked"})", "application/json");
                 });
  platform::SerialQueue queue("org.velk.ai-retirement-test");
  coordinator_.reset();
  coordinator_ = make(&queue);
  refresh();
  std::optional<bool> result;
  coordinator_->retireDefaultService([&result](bool confirmed) { result = confirmed; });
  main_.run_until_idle();
  ASSERT_TRUE(gate->waitArrived(std::chrono::seconds(10)));
  coordinator_->clearHistory();
  // The request ends while the service still holds its answer back.
  for (int i = 0; i < 1000 && !result; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    main_.run_until_idle();
  }
  gate->release();
  EXPECT_EQ(result, false);
  EXPECT_EQ(coordinator_->retirementMessage(), std::nullopt);
  EXPECT_FALSE(coordinator_->configuring());
  EXPECT_FALSE(coordinator_->retiringDefaultService());
  // Cancelled before the answer was read: the key stays.
  EXPECT_TRUE(keys_->key.has_value());
  coordinator_.reset();
}

}  // namespace
}  // namespace velk::app::ai
