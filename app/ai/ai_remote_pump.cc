#include "app/ai/ai_remote_pump.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <vector>

namespace velk::app::ai {

struct AiRemotePumps::Shared {
  struct Operation {
    std::string operationID;
    std::shared_ptr<std::stop_source> stop;
  };
  std::map<std::string, Operation> operations;

  void stopAll() {
    for (auto& [id, operation] : operations) operation.stop->request_stop();
  }
  // Only while the entry still holds this operation.
  void remove(const std::string& requestID, const std::string& operationID) {
    const auto found = operations.find(requestID);
    if (found != operations.end() && found->second.operationID == operationID) {
      operations.erase(found);
    }
  }
};

namespace {

constexpr int64_t kLeaseMs = 30'000;

// The error a failed run publishes, as its table key (put into words when shown, so a change of
// language redraws it): a core refusal's own text, or the generic one.
std::string failureText(const AiFailure* core) {
  return AiCoordinator::errorKeyForCode(core ? core->code() : std::string());
}

class Run final : public std::enable_shared_from_this<Run> {
 public:
  Run(AiRemotePumpHost& coordinator, std::shared_ptr<AiRemotePumps::Shared> shared,
      uint64_t generation)
      : coordinator_(coordinator),
        hostRef_(coordinator.weakRef()),
        shared_(std::move(shared)),
        generation_(generation) {}

  void begin() {
    coordinator_.mainExecutor().post([self = shared_from_this()] {
      if (self->gone()) return;
      self->start();
    });
  }

  void wake() {
    if (!sleeping_) return;
    sleep_.cancel();
    coordinator_.mainExecutor().post([self = shared_from_this()] {
      if (self->gone()) return;
      self->sleepEnded(/*cut=*/true);
    });
  }

  void cancel() {
    cancelled_ = true;
    stop_.request_stop();
    sleep_.cancel();
    shared_->stopAll();
  }

  // The operations in flight stop; each then ends unreported, and the run, finding the flow
  // unusable, finishes.
  void stopOperations() { shared_->stopAll(); }

  bool finished() const { return finished_; }

 private:
  // The coordinator is gone or this run was cancelled: nothing may be touched any more.
  bool gone() const { return cancelled_ || !hostRef_; }
  bool live() const { return !gone() && generation_ == coordinator_.configurationGeneration(); }
  bool usable() const { return coordinator_.defaultServiceUsable(); }
  platform::Executor& queue() const { return coordinator_.defaultServiceQueue(); }
  int64_t now() const { return coordinator_.mainExecutor().clock().wall_unix_ms(); }

  // Every answer reaches the run through the reference `then` is handed: the callback holds
  // the run itself, so no callback of a run captures a bare `this`.
  using Answer = std::function<void(Run&, const AiFailure*, const velk::v1::AiReply*)>;
  void ask(velk::v1::AiCommand command, Answer then) {
    coordinator_.query(
        std::move(command), generation_,
        [self = shared_from_this(), then = std::move(then)](AiQueryResult result) {
          if (self->gone()) return;
          if (const auto* failure = std::get_if<AiFailure>(&result)) {
            return then(*self, failure, nullptr);
          }
          then(*self, nullptr, &std::get<velk::v1::AiReply>(result));
        },
        stop_.get_token());
  }
  static velk::v1::AiCommand statusCommand() {
    velk::v1::AiCommand command;
    command.set_status(true);
    return command;
  }

  void finish() {
    if (finished_) return;
    finished_ = true;
    ending_ = true;
    // Ending the run lets the coordinator start the next one at once, which may end this
    // object's handle; nothing of this run runs after it.
    if (live()) coordinator_.remotePumpFinished(generation_);
  }

  void fail(std::string text) {
    // From here on the run only gives up: operations still in flight start no new cycle.
    ending_ = true;
    if (!live()) return finish();
    coordinator_.setDefaultService(nullptr, std::nullopt);
    const auto& pending = coordinator_.status().pending_remote_request_ids();
    failPending(std::vector<std::string>(pending.begin(), pending.end()), 0, std::move(text));
  }

  // Tells the core the pump gave up on each pending request, one after the other.
  void failPending(std::vector<std::string> ids, size_t next, std::string text) {
    if (next == ids.size()) {
      if (live()) coordinator_.setError(text);
      return finish();
    }
    velk::v1::AiCommand command;
    command.set_failed(ids[next]);
    ask(std::move(command),
        [ids = std::move(ids), next, text = std::move(text)](Run& run, const AiFailure* failure,
                                                             const velk::v1::AiReply*) mutable {
          if (failure) {
            if (run.live()) run.coordinator_.suspendNetwork(*failure);
            if (run.live()) run.coordinator_.setError(text);
            return run.finish();
          }
          run.failPending(std::move(ids), next + 1, std::move(text));
        });
  }

  void start() {
    ask(statusCommand(),
        [](Run& run, const AiFailure* failure, const velk::v1::AiReply*) { run.started(failure); });
  }

  void started(const AiFailure* failure) {
    if (failure) return fail(failureText(failure));
    if (!live()) return finish();
    const velk::v1::AiStatus& status = coordinator_.status();
    if (!usable() || status.pending_remote_request_ids().empty()) return finish();
    const auto& version = coordinator_.clientVersion();
    if (!status.has_installation_id() || status.has_installation_id_error_code() || !version) {
      return fail(failureText(nullptr));
    }
    auto made = AiInstallationMetadata::make(status.installation_id(), *version);
    if (!std::holds_alternative<AiInstallationMetadata>(made)) return fail(failureText(nullptr));
    const auto& metadata = std::get<AiInstallationMetadata>(made);
    if (coordinator_.defaultService()) {
      if (coordinator_.defaultInstallationID() != metadata.installationID()) {
        return fail(failureText(nullptr));  // enrolled for another installation
      }
      return cycle();
    }
    std::shared_ptr<AiDefaultServiceSending> service = coordinator_.makeDefaultService(metadata);
    if (!service) return fail(failureText(nullptr));
    enroll(std::move(service), metadata.installationID());
  }

  void enroll(std::shared_ptr<AiDefaultServiceSending> service, std::string installationID) {
    queue().post([self = shared_from_this(), service, installationID] {
      AiServiceOutcome outcome = service->enroll(self->stop_.get_token());
      self->coordinator_mainPost([self, service, installationID, outcome = std::move(outcome)] {
        if (self->gone()) return;
        if (outcome) return self->fail(failureText(nullptr));
        // A run that ended meanwhile drops the new client.
        if (!self->live() || !self->usable()) return self->finish();
        self->coordinator_.setDefaultService(service, installationID);
        self->cycle();
      });
    });
  }

  // Posts to the main executor from the service queue; the executor outlives the coordinator.
  void coordinator_mainPost(std::function<void()> work) { main_->post(std::move(work)); }

  void cycle() {
    if (!live() || !usable()) return finish();
    ask(statusCommand(), [](Run& run, const AiFailure* failure, const velk::v1::AiReply*) {
      run.statusRead(failure);
    });
  }

  void statusRead(const AiFailure* failure) {
    if (failure) return fail(failureText(failure));
    const auto& pendingList = coordinator_.status().pending_remote_request_ids();
    const std::set<std::string> pending(pendingList.begin(), pendingList.end());
    coordinator_.retainCancelledRemoteIDs(pending);
    if (!usable() || !anyUncancelled(pending)) return finish();
    const int64_t lease = now() > INT64_MAX - kLeaseMs ? INT64_MAX : now() + kLeaseMs;
    velk::v1::AiCommand resume;
    resume.set_resume_remote(true);
    ask(std::move(resume),
        [lease](Run& run, const AiFailure* failure, const velk::v1::AiReply* reply) {
          run.resumed(failure, reply, lease);
        });
  }

  void resumed(const AiFailure* failure, const velk::v1::AiReply* reply, int64_t lease) {
    if (failure) return fail(failureText(failure));
    if (!usable()) return finish();
    if (reply->remote_operations_size() > 0) return runOperations(*reply, lease);
    const velk::v1::AiStatus& status = coordinator_.status();
    const auto& left = status.pending_remote_request_ids();
    if (!anyUncancelled(std::set<std::string>(left.begin(), left.end()))) return finish();
    if (!status.has_remote_wake_at_unix_ms()) return fail(failureText(nullptr));
    const int64_t wait = status.remote_wake_at_unix_ms() - now();
    if (status.remote_wake_at_unix_ms() <= now() || wait <= 0) return fail(failureText(nullptr));
    sleeping_ = true;
    sleep_ = coordinator_.mainExecutor().post_after(
        std::chrono::milliseconds(wait),
        [self = shared_from_this()] {
          if (self->gone()) return;
          self->sleepEnded(/*cut=*/false);
        },
        platform::TimeBase::kContinuous);
  }

  bool anyUncancelled(const std::set<std::string>& pending) const {
    const auto& cancelled = coordinator_.cancelledRemoteIDs();
    return std::any_of(pending.begin(), pending.end(),
                       [&](const std::string& id) { return !cancelled.count(id); });
  }

  void sleepEnded(bool cut) {
    if (!sleeping_) return;
    sleeping_ = false;
    if (!cut) return cycle();
    // Woken early: go on while the flow is still this run's; otherwise the run fails as a
    // cancelled wait, which publishes nothing once the generation moved on.
    if (live() && usable()) return cycle();
    fail(failureText(nullptr));
  }

  void runOperations(const velk::v1::AiReply& reply, int64_t lease) {
    std::shared_ptr<AiDefaultServiceSending> service = coordinator_.defaultService();
    auto outstanding = std::make_shared<size_t>(0);
    bool twice = false;
    std::vector<velk::v1::AiRemoteOperation> started;
    for (const velk::v1::AiRemoteOperation& operation : reply.remote_operations()) {
      if (coordinator_.cancelledRemoteIDs().count(operation.request_id())) continue;
      if (shared_->operations.count(operation.request_id())) {
        twice = true;
        break;
      }
      auto stop = std::make_shared<std::stop_source>();
      shared_->operations[operation.request_id()] = {operation.operation_id(), stop};
      ++*outstanding;
      perform(operation, service, lease, stop, [self = shared_from_this(), outstanding] {
        if (--*outstanding > 0 || self->ending_ || self->gone()) return;
        self->cycle();
      });
    }
    // The operations already started end by themselves.
    if (twice) return fail(failureText(nullptr));
    if (*outstanding == 0) cycle();
  }

  // One operation: deadline, the client's call on the service queue, the outcome to the core.
  void perform(const velk::v1::AiRemoteOperation& operation,
               std::shared_ptr<AiDefaultServiceSending> service, int64_t lease,
               std::shared_ptr<std::stop_source> stop, std::function<void()> done) {
    const auto end = [shared = shared_, operation, done] {
      shared->remove(operation.request_id(), operation.operation_id());
      done();
    };
    if (!live() || stop->stop_requested() || !usable() ||
        coordinator_.cancelledRemoteIDs().count(operation.request_id()) || !service) {
      return end();
    }
    const int64_t deadline = std::min(operation.expires_at_unix_ms(), lease);
    if (deadline <= now()) {
      return outcome(operation,
                     AiServiceAnswer(AiDefaultServiceFailure(
                         AiUrlError{AiUrlError::Code::timedOut, "expired"})),
                     stop, end);
    }
    queue().post([self = shared_from_this(), operation, service, deadline, stop, end] {
      AiServiceAnswer answer;
      switch (operation.kind()) {
        case velk::v1::AI_REMOTE_OPERATION_KIND_SUBMIT:
          answer = service->submit(operation.body(), operation.request_id(), deadline,
                                   stop->get_token());
          break;
        case velk::v1::AI_REMOTE_OPERATION_KIND_POLL:
          answer = operation.has_job_id()
                       ? service->poll(operation.job_id(), deadline, stop->get_token())
                       : AiServiceAnswer(AiDefaultServiceFailure(AiDefaultServiceError{}));
          break;
        default:
          answer = AiDefaultServiceFailure(AiDefaultServiceError{});
          break;
      }
      self->coordinator_mainPost([self, operation, stop, end, answer = std::move(answer)] {
        if (!self->hostRef_) return;
        self->outcome(operation, answer, stop, end);
      });
    });
  }

  void outcome(const velk::v1::AiRemoteOperation& operation, const AiServiceAnswer& answer,
               std::shared_ptr<std::stop_source> stop, std::function<void()> end) {
    const bool reportable = !stop->stop_requested() &&
                            generation_ == coordinator_.configurationGeneration() &&
                            !coordinator_.cancelledRemoteIDs().count(operation.request_id());
    velk::v1::AiCommand command;
    if (const auto* body = std::get_if<std::string>(&answer)) {
      // A success counts only while the flow is still usable; a failure is told regardless.
      if (!reportable || !usable()) return end();
      velk::v1::AiRemoteResponse* response = command.mutable_remote_response();
      response->set_request_id(operation.request_id());
      response->set_operation_id(operation.operation_id());
      response->set_response(*body);
    } else {
      if (!reportable) return end();
      velk::v1::AiRemoteFailure* failure = command.mutable_remote_failure();
      failure->set_request_id(operation.request_id());
      failure->set_operation_id(operation.operation_id());
      failure->set_retryable(
          aiDefaultServiceFailureRetryable(std::get<AiDefaultServiceFailure>(answer)));
    }
    coordinator_.query(
        std::move(command), generation_,
        [self = shared_from_this(), stop, end](AiQueryResult result) {
          // Even a cancelled run tells what it told: only a coordinator that is gone stops it.
          if (!self->hostRef_) return;
          self->outcomeTold(std::get_if<AiFailure>(&result), *stop);
          end();
        },
        stop->get_token());
  }

  void outcomeTold(const AiFailure* failure, const std::stop_source& stop) {
    if (!failure || stop.stop_requested() ||
        generation_ != coordinator_.configurationGeneration() ||
        failure->kind == AiFailure::Kind::cancelled) {
      return;
    }
    const std::string code = failure->code();
    // These concern this one request; anything else stops AI network work.
    if (code == "ai.expired" || code == "ai.invalid_request" || code == "ai.invalid_response" ||
        code == "ai.remote_failed") {
      coordinator_.setError(AiCoordinator::errorKeyForCode(code));
    } else {
      coordinator_.suspendNetwork(*failure);
    }
  }

  AiRemotePumpHost& coordinator_;
  platform::Executor* main_ = &coordinator_.mainExecutor();
  // Null once the coordinator is gone: every callback looks before it touches `coordinator_`.
  AiWeakRef<AiRemotePumpHost> hostRef_;
  std::shared_ptr<AiRemotePumps::Shared> shared_;
  const uint64_t generation_;
  std::stop_source stop_;
  bool cancelled_ = false;
  bool finished_ = false;
  bool ending_ = false;
  bool sleeping_ = false;
  platform::DelayedItem sleep_;
};

class Handle final : public AiRemotePump {
 public:
  explicit Handle(std::shared_ptr<Run> run) : run_(std::move(run)) {}
  // A handle let go before its run finished (the coordinator is ending) stops the run.
  ~Handle() override {
    if (!run_->finished()) run_->cancel();
  }
  void wake() override { run_->wake(); }
  void cancel() override { run_->cancel(); }
  void stopOperations() override { run_->stopOperations(); }

 private:
  std::shared_ptr<Run> run_;
};

}  // namespace

AiRemotePumps::AiRemotePumps() : shared_(std::make_shared<Shared>()) {}

std::unique_ptr<AiRemotePump> AiRemotePumps::start(AiRemotePumpHost& coordinator,
                                                   uint64_t generation) {
  auto run = std::make_shared<Run>(coordinator, shared_, generation);
  run->begin();
  return std::make_unique<Handle>(std::move(run));
}

std::map<std::string, std::string> AiRemotePumps::operationsInFlight() const {
  std::map<std::string, std::string> out;
  for (const auto& [id, operation] : shared_->operations) out.emplace(id, operation.operationID);
  return out;
}

}  // namespace velk::app::ai
