/*
 * Runs a real coordinator, job pump and device authentication against a TLS service on loopback,
 * with only the core and the key store replaced. pending() puts a job into JobCore, and refresh()
 * lets the coordinator find it and start a pump. The pump asks the core for operations with
 * resume_remote and reports each outcome back, which moves the job on or removes it. JobCore has
 * no lock and changes its state inside the call; only its reply goes through the executor.
 */
#pragma once

// The job pump's and the retirement's test fixture: a core that keeps the jobs' state, the
// loopback stand-in of the maker's service, and the coordinator and pumps between them.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/ai/ai_coordinator.h"
#include "app/ai/ai_default_service.h"
#include "app/ai/ai_remote_pump.h"
#include "app/ai/testing/ai_coordinator_test_access.h"
#include "app/ai/testing/loopback_maker_service.h"
#include "app/ai/testing/memory_device_key_store.h"
#include "app/model/test_language.h"
#include "platform/exec/manual_executor.h"
#include "platform/exec/serial_queue.h"

namespace velk::app::ai::pump_testing {

using testing::LoopbackMakerService;
using testing::MemoryDeviceKeyStore;
using velk::v1::AiCommand;
using velk::v1::AiReply;

inline constexpr char kInstallation[] = "6ec0bd7f-11c0-43da-975e-2a8ad9ebae0b";
inline constexpr char kRequest[] = "9c858901-8a57-4791-81fe-4c455b099bc9";
inline constexpr char kOtherRequest[] = "16fd2706-8baf-433b-82eb-8c7fada847da";
// 36 characters long, the length JobCore cuts out of a service answer after "job_id".
inline constexpr char kJob[] = "3b241101-e2bb-4255-8caf-4136c566a962";
inline constexpr char kJobBody[] = R"({"case":{"hosts":["example.org"]}})";
// This text and the next three are what the user reads in Simplified Chinese, so they match only
// while the fixture's `chinese_` is in force.
inline const std::string kGeneric = "AI 请求失败。本机检测继续正常工作。";
// Says the server confirmed the revocation and cleared this installation's content, though a
// revocation marker remains and provider copies and backups may not go at once.
inline const std::string kConfirmed =
    "服务器已确认撤销此安装，清除所属访问、风险、结果及未完成任务的内容。撤销标记仍会保留；服务商"
    "副本和备份不保证立即删除。";
// Says there is no usable signing identity to request deletion with, that retrying will not create
// one, and that AI is off.
inline const std::string kNoIdentity =
    "本机缺少可用的 Velk 签名身份，无法申请删除。服务器删除尚未确认；如曾注册，请恢复原身份或联系 "
    "Velk 运营方。重复重试不会创建身份。AI 已关闭。";
// Says deletion could not be confirmed, so AI networking is paused until the user restores the
// connection and retries.
inline const std::string kUnconfirmed =
    "未能确认服务器删除，不能视为已删除。AI 联网已暂停；请恢复网络和本机服务后重试。不会自动创建新"
    "身份。";

inline int64_t realNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Holds a service handler until the test lets it answer. Shared with the handler, which may
// still be finishing on the server's thread after the test has returned.
struct Gate {
  // Guards both flags. The waits test a flag as well as the notification, so a release() or
  // arrival that comes first is not lost. Neither flag is ever reset: once released, a gate lets
  // later handlers straight through.
  std::mutex lock;
  std::condition_variable changed;
  bool arrived = false;
  bool released = false;

  // In the handler: says it arrived, then waits to be released (10 s at most).
  void hold() {
    std::unique_lock<std::mutex> guard(lock);
    arrived = true;
    changed.notify_all();
    // The result is ignored, so after the time limit the handler goes on unreleased and cannot
    // block the server's shutdown for good.
    changed.wait_for(guard, std::chrono::seconds(10), [this] { return released; });
  }
  // False means that no handler reached hold() within `wait`.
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
  // A job without `jobID` has not been accepted by the service yet and is handed out as a submit;
  // once the id is known, it is handed out as a poll.
  struct Job {
    std::optional<std::string> jobID;
    int64_t expiresAt = 0;
  };

  explicit JobCore(const platform::Clock& clock) : clock_(&clock) {}

  void aiCommand(const AiCommand& command, platform::Executor& resume_on,
                 AiCompletion completion) override {
    commands.push_back(command);
    // The command takes effect here, before the caller gets its reply, so a test can inspect the
    // jobs without running the executor.
    Result<AiReply> reply = handle(command);
    resume_on.post([completion = std::move(completion), reply = std::move(reply)]() mutable {
      completion(std::move(reply));
    });
  }
  void aiPrepare(const velk::v1::AiPrepareRequest&, platform::Executor& resume_on,
                 AiCompletion completion) override {
    // This core serves only jobs that already exist; preparing and ingesting fail with
    // "ai.disabled" and leave no trace in the logs.
    resume_on.post([completion] { completion(Result<AiReply>(CoreFailure{"ai.disabled", ""})); });
  }
  void aiIngestResponse(const velk::v1::AiIngestResponse&, platform::Executor& resume_on,
                        AiCompletion completion) override {
    resume_on.post([completion] { completion(Result<AiReply>(CoreFailure{"ai.disabled", ""})); });
  }

  // Built afresh from the public fields, so whatever a test changes in them shows in the next
  // reply.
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

  // Keyed by request id, which also sets the order of operations: kOtherRequest, starting with
  // "1", comes before kRequest, starting with "9".
  std::map<std::string, Job> jobs;
  std::vector<std::string> assessed;
  // One wake time for all jobs together: an unfinished answer to one job delays the others too.
  std::optional<int64_t> wakeAt;
  velk::v1::AiConfiguration configuration = enabledMakerService();
  std::optional<std::string> installationID = std::string(kInstallation);
  std::optional<std::string> installationError;
  bool holdOperations = false;
  // Extra operations handed out with the next resume_remote, once.
  std::vector<velk::v1::AiRemoteOperation> extraOperations;
  // A refusal for the next outcome command, once.
  std::optional<std::string> refuseOutcome;
  // Holds each command, refused ones included, while `responses` and `failures` below hold only
  // the outcomes this core accepted.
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
          // Each resume_remote gives new operation ids, even for the same job: with two jobs the
          // first yields op-1 and op-2, the next op-3 and op-4. Numbers are used up even if the
          // operations are then withheld.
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
        // Added after the withholding above, so extra operations go out even while holdOperations
        // is set or the wake time lies ahead.
        for (const auto& extra : extraOperations) *reply.add_remote_operations() = extra;
        extraOperations.clear();
        return reply;
      }
      case AiCommand::kRemoteResponse: {
        // Refused before anything is recorded or changed, so the job stays as it was and is handed
        // out again by a later resume_remote.
        if (refuseOutcome) return refusal();
        const auto& response = command.remote_response();
        responses.push_back(response);
        auto found = jobs.find(response.request_id());
        // An answer for a job already finished or given up is recorded but changes nothing.
        if (found == jobs.end()) return statusReply();
        const std::string& body = response.response();
        // A plain text search: a test's handler must write this pair without spaces, or the job
        // counts as unfinished.
        if (body.find(R"("state":"done")") != std::string::npos) {
          jobs.erase(found);
          assessed.push_back(response.request_id());
          // With the wake time gone, the remaining jobs are due at the next resume_remote.
          wakeAt.reset();
        } else {
          const size_t at = body.find(R"("job_id":")");
          // The 10 skips the text `"job_id":"` itself, and 36 is the length of an id such as kJob.
          // An answer without the field leaves the known id in place.
          if (at != std::string::npos) found->second.jobID = body.substr(at + 10, 36);
          // Operations are withheld while this lies after the clock, so a test must advance the
          // fake clock by at least 1000 ms before the next poll is handed out.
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
      // Does not look at refuseOutcome, so a pending refusal waits for the next remote response or
      // failure.
      case AiCommand::kFailed:
        failed.push_back(command.failed());
        jobs.erase(command.failed());
        return statusReply();
      case AiCommand::kConfigure:
        configuration = command.configure();
        // Imitates a core in which switching AI off does not take effect: the reply still says
        // enabled.
        if (configurationStaysEnabled) configuration.set_enabled(true);
        return statusReply();
      default:
        return statusReply();
    }
  }
  Result<AiReply> refusal() {
    // Copied before the reset, which empties the optional and makes the refusal happen once.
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
  // start() returns its error as text, so a failure prints the reason. foreignAuthority() is asked
  // here because a virtual call from the base constructor would not reach a derived test's
  // override.
  void SetUp() override { ASSERT_EQ(service_.start(foreignAuthority()), ""); }
  virtual bool foreignAuthority() const { return false; }

  std::unique_ptr<AiCoordinator> make(platform::Executor* serviceQueue = nullptr) {
    AiCoordinatorEnvironment environment;
    environment.makeRemotePump = [this](uint64_t generation) {
      // Uses the member `coordinator_`, not the object being built, so a coordinator from make()
      // must be stored there before it starts a pump.
      return pumps_.start(*coordinator_, generation);
    };
    environment.makeDefaultService = [this](const AiInstallationMetadata& metadata) {
      // Counts the service clients, so a test can tell whether one was reused or built again. They
      // all share `keys_`, so a device key outlives the client that created it.
      ++clientsMade_;
      auto authentication = std::make_shared<AiDeviceAuthentication>(
          metadata, keys_, [this] { return clock_.wall_unix_ms(); },
          [] { return std::string("0f8fad5b-d9cb-469f-a165-70867728950e"); },
          kAiMakerServiceOrigin);
      // reach() needs the port that start() picks in SetUp, after `coordinator_` is built, so it
      // is asked only when a client is made.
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

  // Adds a job with no service id, so it is submitted first. A negative `expiresIn` makes one that
  // has already expired.
  void pending(const std::string& id, int64_t expiresIn = 60'000) {
    core_.jobs[id] = JobCore::Job{std::nullopt, clock_.wall_unix_ms() + expiresIn};
  }
  void routeEnrolment() {
    service_.route(
        "POST", "/v2/devices", [](const httplib::Request& request, httplib::Response& response) {
          // Returns the device id the client sent and accepts any signature; whether it was valid
          // is recorded in the service's `seen()`.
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
    // In order of arrival, each as method and path, for example "POST /v2/devices".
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
  // Declared last, so it is destroyed first, while the pumps, service, core and executor it uses
  // still exist.
  std::unique_ptr<AiCoordinator> coordinator_ = make();
};

}  // namespace velk::app::ai::pump_testing
