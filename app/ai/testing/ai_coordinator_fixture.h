/*
 * Lets a test drive an AiCoordinator step by step on one thread. HeldCore keeps the coordinator's
 * core calls until answer() or autoAnswer replies, and even then only posts the completion. The
 * fakes for network, key store and pump record what they are asked and return what the fixture's
 * fields say. So a test sets fields, calls the coordinator, answers held calls and runs pump() to
 * deliver the results. The coordinator's callbacks read those fields through the fixture, which
 * must therefore outlive every coordinator it makes.
 */
#pragma once

// The coordinator's test fixture: a core that answers when the test says so, a fake network and
// key store, a pump run that only notes what it is asked, and the replies the tests build.

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/ai/ai_coordinator.h"
#include "app/ai/testing/ai_coordinator_test_access.h"
#include "app/model/test_language.h"
#include "platform/exec/manual_executor.h"

namespace velk::app::ai::coordinator_testing {
using velk::v1::AiCommand;
using velk::v1::AiConfiguration;
using velk::v1::AiReply;

// A core that answers only when the test says so: each call waits in `calls`. With
// `autoAnswer` set it answers every call at once through that function instead.
class HeldCore final : public AiCoreClient {
 public:
  // One held request. `ingest` or `prepare` is set for those two kinds of call; when both are
  // empty, the call came through aiCommand. The executor is kept as a bare pointer, so it must
  // still exist when the call is answered.
  struct Call {
    AiCommand command;  // for aiCommand; empty otherwise
    platform::Executor* resumeOn;
    AiCompletion completion;
    std::optional<velk::v1::AiIngestResponse> ingest;
    std::optional<velk::v1::AiPrepareRequest> prepare;
  };

  void aiCommand(const AiCommand& request, platform::Executor& resume_on,
                 AiCompletion completion) override {
    // Logged before arrive(), so an autoAnswer function already finds the request in `commands`.
    // The log also keeps it after the held call has been answered and removed.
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
    // The assertion returns from answer() alone: with no held call the test is marked as failed,
    // but its next statements still run.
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
  // Runs inside the coordinator's own call, yet its reply is still posted, so the completion waits
  // for the executor just as with answer().
  std::function<Result<AiReply>(const Call&)> autoAnswer;

 private:
  void arrive(Call call) {
    // Without autoAnswer the call joins the back of the queue, and answer() takes from the front,
    // so replies go out in the order of the calls.
    if (!autoAnswer) return calls.push_back(std::move(call));
    Result<AiReply> reply = autoAnswer(call);
    call.resumeOn->post([completion = std::move(call.completion), reply]() mutable {
      completion(std::move(reply));
    });
  }
};

inline AiReply statusReply(uint32_t remaining, const AiConfiguration& configuration = {}) {
  AiReply reply;
  reply.mutable_status()->set_remaining_cases_today(remaining);
  *reply.mutable_status()->mutable_configuration() = configuration;
  return reply;
}

inline AiConfiguration ownService(const std::string& endpoint) {
  AiConfiguration configuration;
  configuration.set_enabled(true);
  configuration.set_provider(velk::v1::AI_PROVIDER_BYOS);
  configuration.set_endpoint(endpoint);
  configuration.set_model_id("m");
  configuration.set_daily_case_limit(20);
  return configuration;
}

inline AiConfiguration makerService(bool enabled) {
  AiConfiguration configuration;
  configuration.set_enabled(enabled);
  configuration.set_provider(velk::v1::AI_PROVIDER_VELK);
  configuration.set_endpoint(kAiMakerServiceOrigin);
  configuration.set_daily_case_limit(20);
  return configuration;
}

// The expected text in Simplified Chinese, which matches only while the fixture's `chinese_` is in
// force.
inline const std::string kGeneric = "AI 请求失败。本机检测继续正常工作。";

// A pump run that only notes what the coordinator asks of it.
struct PumpLog {
  std::vector<uint64_t> started;  // the generation of each run
  int wakes = 0;
  int cancels = 0;
  int operationStops = 0;
};

// Holds only a reference to the log, so the counts outlast the pump. The run itself is noted in
// `started` by the makeRemotePump callback, not here.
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

// Owns the fakes and one ready coordinator. Tests change the fields between steps, and the
// callbacks read them at the moment they are called.
class AiCoordinatorTest : public ::testing::Test {
 protected:
  AiCoordinatorTest() : main_(clock_), transport_(clock_) {}

  // Builds a coordinator over the same fakes and fields. A second one therefore sees the leads day
  // that the first one saved, and both write to the same logs.
  std::unique_ptr<AiCoordinator> make(bool background = false) {
    AiCoordinatorEnvironment environment;
    environment.sendOverNetwork = [this](std::string_view body, const std::string& url,
                                         const std::optional<std::string>& key,
                                         std::stop_token stop) -> AiSendResult {
      // A send already stopped is not recorded, so `posted_` holds only the sends that would have
      // reached the network.
      if (stop.stop_requested()) return AiSendFailure{AiSendFailure::Kind::cancelled, {}, {}};
      posted_.push_back({std::string(body), url, key});
      // The same answer serves each send until a test replaces it.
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
          // Recorded before the failure check, so `saved_` also lists the attempts that were
          // refused. `keysRead_` works the same way for loads.
          saved_.emplace_back(key, endpoint);
          if (keyStoreFails_) {
            return AiKeyStoreFailure{AiTransportError::keychain, "refused", keyStoreFailure_,
                                     "refused"};
          }
          return std::nullopt;
        },
        [this](const std::string& endpoint) -> AiKeyLoadResult {
          keysRead_.push_back(endpoint);
          if (keyStoreFails_) {
            return AiKeyStoreFailure{AiTransportError::keychain, "refused", keyStoreFailure_,
                                     "refused"};
          }
          // Saving does not touch `storedKey_`: a test that wants a saved key to be found later
          // must set this field itself.
          return storedKey_;
        },
        std::move(environment));
  }

  // The coordinator as the job pump drives it, and its send path.
  AiRemotePumpHost& pumpHost() { return AiCoordinatorTestAccess::pumpHost(coordinator_); }
  AiSendPath& sendPath() { return AiCoordinatorTestAccess::sendPath(coordinator_); }

  // Runs the main executor and the transport queue until neither has work left.
  void pump() {
    // Work on one executor can post to the other, so the loop ends only after a round in which
    // both ran nothing. If main runs 0 tasks and transport 3, the sum is 3 and main gets another
    // turn.
    while (main_.run_until_idle() + transport_.run_until_idle() > 0) {
    }
  }

  ScopedLanguage chinese_{UILanguage::kSimplifiedChinese};
  // Declared before the two executors, which take it in their constructors and share its time.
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
  // Declared after all that make() hands out, so the coordinator is built last and destroyed
  // before the fakes it points to.
  std::unique_ptr<AiCoordinator> owned_ = make();
  // Bound once to the first coordinator; replacing or resetting `owned_` leaves this reference,
  // pumpHost() and sendPath() without an object.
  AiCoordinator& coordinator_ = *owned_;
};

inline constexpr char kOwnEndpoint[] = "http://127.0.0.1:8080/v1/chat/completions";

inline velk::v1::AiPreparedRequest preparedFor(
    const std::string& id, velk::v1::AiProvider provider = velk::v1::AI_PROVIDER_BYOS,
    const std::string& endpoint = kOwnEndpoint) {
  velk::v1::AiPreparedRequest prepared;
  prepared.set_request_id(id);
  prepared.set_body(R"({"model":"m","messages":[]})");
  prepared.set_endpoint(endpoint);
  prepared.set_provider(provider);
  return prepared;
}

// The core's confirmation of begin_send: the request as it holds it.
inline AiReply confirmation(const velk::v1::AiPreparedRequest& prepared) {
  // 20 cases remain here, the full daily limit of ownService(); accepted() reports 19, as after
  // one counted case.
  AiReply reply = statusReply(20, ownService(kOwnEndpoint));
  *reply.mutable_prepared() = prepared;
  return reply;
}

inline AiReply accepted(const std::string& id, velk::v1::AiPurpose purpose) {
  AiReply reply = statusReply(19, ownService(kOwnEndpoint));
  reply.mutable_assessment()->set_id(id);
  reply.mutable_assessment()->set_purpose(purpose);
  *reply.mutable_status()->add_assessments() = reply.assessment();
  // The assessment appears twice, as the reply's own result and in the status list, with the same
  // id and purpose in both.
  return reply;
}

// The one command the core heard about `id` besides begin_send: "cancel", "failed" or "".
inline std::string endReported(const HeldCore& core, const std::string& id) {
  // Each match is appended, so repeats show: two cancels give "cancelcancel", and comparing with
  // "cancel" also proves there was just one report.
  std::string said;
  for (const AiCommand& command : core.commands) {
    if (command.has_cancel() && command.cancel() == id) said += "cancel";
    if (command.has_failed() && command.failed() == id) said += "failed";
  }
  return said;
}

}  // namespace velk::app::ai::coordinator_testing
