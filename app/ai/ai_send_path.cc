/*
 * Takes a prepared AI request from the user's go-ahead to its end. `start` registers a task and
 * posts `run`, which asks the core to confirm the request; a confirmed one is either posted to the
 * user's own service, whose answer goes back to the core, or waits until the status shows its
 * remote job ended. The maps of tasks, tokens and waiters are touched on the main executor, while
 * key reading and the network call may run on other queues. A random token and a configuration
 * generation tell whether a task still owns its request, and each later step checks that the path
 * still exists.
 */
#include "app/ai/ai_send_path.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "app/model/uuid.h"
#include "platform/log/logger.h"

namespace velk::app::ai {

namespace {

// Only a transport failure carries its HTTP status over. A timeout becomes a network failure with
// a fixed reason, while other network failures keep the reason they came with.
AiFailure fromSendFailure(const AiSendFailure& failure) {
  switch (failure.kind) {
    case AiSendFailure::Kind::transport: {
      AiFailure refused = AiFailure::ofTransport(failure.error);
      refused.httpStatus = failure.httpStatus;
      return refused;
    }
    case AiSendFailure::Kind::cancelled:
      return AiFailure::ofCancel();
    case AiSendFailure::Kind::timedOut:
      return AiFailure{AiFailure::Kind::network, std::nullopt, {}, AiNetworkReason::timedOut};
    case AiSendFailure::Kind::network:
      break;
  }
  return AiFailure{AiFailure::Kind::network, std::nullopt, {}, failure.reason};
}

// Built on first use and deliberately not destroyed, so it can still be used while other static
// objects are torn down at exit.
const platform::Logger& aiLog() {
  static const platform::Logger* logger = new platform::Logger("org.velk", "AI");
  return *logger;
}

// libcurl's own words for a failed send go to the log only, beside the reason the user sees.
void logSendFailure(const AiSendFailure& failure) {
  // A cancelled send is no failure to report, so nothing is logged.
  if (failure.kind == AiSendFailure::Kind::cancelled) return;
  const std::string what = failure.kind == AiSendFailure::Kind::transport
                               ? std::string(aiTransportErrorName(failure.error))
                               : failure.detail;
  aiLog().notice("The request to the user's AI service failed: %{public}s (HTTP status %{public}s)",
                 what, std::to_string(failure.httpStatus));
}

bool listed(const google::protobuf::RepeatedPtrField<std::string>& ids, const std::string& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

bool assessed(const velk::v1::AiStatus& status, const std::string& requestID) {
  const auto& assessments = status.assessments();
  return std::any_of(assessments.begin(), assessments.end(),
                     [&](const velk::v1::AiAssessment& a) { return a.id() == requestID; });
}

}  // namespace

// Runs the callback at once, inside this call, if the task has already ended; otherwise keeps it
// for `end`. A caller must be ready for both.
void AiSendTask::then(std::function<void(bool)> then) {
  if (value_) return then(*value_);
  then_.push_back(std::move(then));
}

// The first value wins and later calls do nothing, so several paths may end the same task. The
// value is set and the list moved away before the callbacks run: one that calls `then` again is
// answered at once and does not grow the vector being walked.
void AiSendTask::end(bool value) {
  if (value_) return;
  value_ = value;
  std::vector<std::function<void(bool)>> waiting = std::move(then_);
  then_.clear();
  for (auto& then : waiting) then(value);
}

AiSendPath::AiSendPath(AiSendHost& host, Wiring wiring) : host_(host), wiring_(std::move(wiring)) {}

AiSendPath::~AiSendPath() {
  // This only requests cancellation. Steps still queued hold a reference that now yields null, and
  // end their task with false.
  for (auto& [id, task] : requests_) task->cancel();
}

std::shared_ptr<AiSendTask> AiSendPath::running(const std::string& requestID) const {
  const auto found = requests_.find(requestID);
  return found == requests_.end() ? nullptr : found->second;
}

void AiSendPath::addRequestIDs(std::set<std::string>& ids) const {
  for (const auto& [id, task] : requests_) ids.insert(id);
}

std::shared_ptr<AiSendTask> AiSendPath::start(const velk::v1::AiPreparedRequest& request) {
  const std::string& id = request.request_id();
  // The token marks this very attempt. If "r1" is started twice with tokens A and B, the map holds
  // B, and when the first attempt calls `finish` with A, nothing is removed.
  auto task = std::make_shared<AiSendTask>(id, uuidString(randomUuid()),
                                           host_.configurationGeneration(), request);
  requestTokens_[id] = task->token();
  requests_[id] = task;
  host_.sendStarted(id);
  // Posted, not called, so the caller has the task and can attach its `then` before any step can
  // end it.
  host_.mainExecutor().post([self = lifetime_.ref(), task] {
    // A send path that is gone ends every task it started with no.
    AiSendPath* path = self.get();
    if (!path) return task->end(false);
    path->run(task);
  });
  return task;
}

void AiSendPath::run(std::shared_ptr<AiSendTask> task) {
  velk::v1::AiCommand command;
  command.set_begin_send(task->requestID());
  host_.query(
      command, task->generation(),
      [self = lifetime_.ref(), task](AiQueryResult result) {
        AiSendPath* path = self.get();
        if (!path) return task->end(false);
        if (const auto* failure = std::get_if<AiFailure>(&result)) {
          return path->fail(task, *failure);
        }
        // The reply is handed on only after the path is known to exist and the failure alternative
        // has been ruled out, since `std::get` would throw on it.
        path->confirmed(task, std::get<velk::v1::AiReply>(result));
      },
      task->stopToken());
}

void AiSendPath::confirmed(std::shared_ptr<AiSendTask> task, const velk::v1::AiReply& reply) {
  const velk::v1::AiPreparedRequest& mine = task->request();
  // Nothing leaves unless the core confirmed exactly the bytes and recipient shown.
  if (!reply.has_prepared() || reply.prepared().body() != mine.body() ||
      reply.prepared().endpoint() != mine.endpoint() ||
      static_cast<int>(reply.prepared().provider()) != static_cast<int>(mine.provider())) {
    return fail(task, AiFailure::ofTransport(AiTransportError::invalidResponse));
  }
  // The core may have confirmed the request before it learned of a cancellation, so this is
  // checked again before anything is sent.
  if (task->cancelled()) return fail(task, AiFailure::ofCancel());
  if (static_cast<int>(mine.provider()) != velk::v1::AI_PROVIDER_VELK) {
    return sendToOwnService(task, reply.prepared());
  }
  // The maker's service runs the request as a remote job; the exchanges that show it done
  // end this wait.
  if (!host_.defaultServiceUsable()) {
    return fail(task, AiFailure::ofTransport(AiTransportError::invalidResponse));
  }
  const velk::v1::AiStatus& status = host_.status();
  if (!listed(status.pending_remote_request_ids(), task->requestID())) {
    // Not (or no longer) pending: the job already ended, with an assessment or not.
    const bool done = assessed(status, task->requestID());
    // The task leaves the maps before its callbacks run, so that they no longer find it as
    // running. The other endings keep the same order.
    finish(task->requestID(), task->token());
    return task->end(done);
  }
  // The waiter is added before the pump is started, so a status read that the pump brings about
  // finds it. If the path has gone by the time the waiter is resumed, the task still gets its
  // result.
  addRemoteWaiter(task->requestID(), task->token(), [self = lifetime_.ref(), task](bool done) {
    if (AiSendPath* path = self.get()) path->finish(task->requestID(), task->token());
    task->end(done);
  });
  // The pump carries the job out; a sleeping one polls at once.
  host_.startRemotePump();
}

void AiSendPath::sendToOwnService(std::shared_ptr<AiSendTask> task,
                                  velk::v1::AiPreparedRequest confirmed) {
  // The key is read anew for every send, off the main thread (the secret store may ask the
  // user to unlock it); no key means a request without one.
  if (!wiring_.readKey) {
    return postToOwnService(std::move(task), std::move(confirmed), std::nullopt);
  }
  // Must run on the main executor, as it uses the path. It holds its own copies of the task and
  // the request, so it can outlive this call.
  auto loaded = [self = lifetime_.ref(), task, confirmed](AiKeyLoadResult result) mutable {
    AiSendPath* path = self.get();
    if (!path) return task->end(false);
    std::optional<std::string> key;
    if (const auto* refused = std::get_if<AiKeyStoreFailure>(&result)) {
      // Without a secret store (no session bus, or nothing serving the Secret Service) no key
      // can be stored: the request goes without one, as when none was entered, which is what
      // a local service that needs no key expects. Any other failure may hide a stored key, so
      // nothing is sent and the user is told why.
      if (!aiKeyStoreUnavailable(*refused))
        return path->fail(task, AiFailure::ofKeyStore(*refused));
    } else {
      key = std::get<std::optional<std::string>>(std::move(result));
    }
    path->postToOwnService(std::move(task), std::move(confirmed), std::move(key));
  };
  // Without a queue the key is read right here and the caller waits for it.
  if (!wiring_.keyStoreQueue) return loaded(wiring_.readKey(confirmed.endpoint()));
  // The reader and the endpoint are copied into the job, so the other thread never touches the
  // path. The result is posted back to the main executor, which has to outlive the queued work.
  wiring_.keyStoreQueue->post([read = wiring_.readKey, endpoint = confirmed.endpoint(),
                               loaded = std::move(loaded), &main = host_.mainExecutor()]() mutable {
    AiKeyLoadResult result = read(endpoint);
    main.post([loaded = std::move(loaded), result = std::move(result)]() mutable {
      loaded(std::move(result));
    });
  });
}

void AiSendPath::postToOwnService(std::shared_ptr<AiSendTask> task,
                                  velk::v1::AiPreparedRequest confirmed,
                                  std::optional<std::string> key) {
  if (!wiring_.sendOverNetwork) {
    return fail(task, AiFailure::ofTransport(AiTransportError::invalidEndpoint));
  }
  platform::Executor& main = host_.mainExecutor();
  // Without a transport queue the send runs on the main executor and holds it up until the answer
  // arrives.
  platform::Executor& queue = wiring_.transportQueue ? *wiring_.transportQueue : main;
  queue.post([self = lifetime_.ref(), task, confirmed = std::move(confirmed), key = std::move(key),
              send = wiring_.sendOverNetwork, &main]() mutable {
    AiSendResult answer = send(confirmed.body(), confirmed.endpoint(), key, task->stopToken());
    // This copy of the key is overwritten as soon as the send returns; only the answer and the
    // endpoint travel on to `answered`.
    if (key) std::fill(key->begin(), key->end(), '\0');
    main.post([self, task = std::move(task), endpoint = confirmed.endpoint(),
               answer = std::move(answer)]() mutable {
      AiSendPath* path = self.get();
      if (!path) return task->end(false);
      path->answered(std::move(task), endpoint, std::move(answer));
    });
  });
}

void AiSendPath::answered(std::shared_ptr<AiSendTask> task, const std::string& endpoint,
                          AiSendResult answer) {
  if (const auto* failure = std::get_if<AiSendFailure>(&answer)) {
    logSendFailure(*failure);
    return fail(task, fromSendFailure(*failure));
  }
  // The core takes in the raw answer under the generation in which the task started. Only when it
  // accepts does the host hear of the answer, and only after that does the task end with true.
  velk::v1::AiIngestResponse ingest;
  ingest.set_request_id(task->requestID());
  ingest.set_response(std::get<std::string>(std::move(answer)));
  host_.query(
      std::move(ingest), task->generation(),
      [self = lifetime_.ref(), task, endpoint](AiQueryResult result) {
        AiSendPath* path = self.get();
        if (!path) return task->end(false);
        if (const auto* failure = std::get_if<AiFailure>(&result)) {
          return path->fail(task, *failure);
        }
        path->host_.answerIngested(std::get<velk::v1::AiReply>(result), endpoint,
                                   task->requestID());
        path->finish(task->requestID(), task->token());
        task->end(true);
      },
      task->stopToken());
}

// Reports to the core, then to the user, and ends the task last. A task that has lost its token,
// or whose configuration has changed since it started, reports nothing and just ends with false.
void AiSendPath::fail(std::shared_ptr<AiSendTask> task, const AiFailure& failure) {
  const auto owned = requestTokens_.find(task->requestID());
  const bool owns = task->generation() == host_.configurationGeneration() &&
                    owned != requestTokens_.end() && owned->second == task->token();
  if (!owns) {
    // Withdrawn or reset: whoever took the request away has told the core what it needed.
    finish(task->requestID(), task->token());
    return task->end(false);
  }
  // Fixed once, so the report and the later step agree on whether this was a cancellation. A
  // cancellation that arrives during the report is caught by the second check below and keeps the
  // error from being published.
  const bool wasCancelled = task->cancelled();
  reportFailure(task->requestID(), wasCancelled, task->generation(),
                [self = lifetime_.ref(), task, failure, wasCancelled] {
                  AiSendPath* path = self.get();
                  if (!path) return task->end(false);
                  if (!wasCancelled && path->host_.current(failure, task->generation()) &&
                      !task->cancelled()) {
                    path->host_.publishError(failure, task->requestID());
                  }
                  path->finish(task->requestID(), task->token());
                  task->end(false);
                });
}

void AiSendPath::reportFailure(const std::string& requestID, bool wasCancelled, uint64_t generation,
                               std::function<void()> done) {
  velk::v1::AiCommand command;
  if (wasCancelled) {
    command.set_cancel(requestID);
  } else {
    command.set_failed(requestID);
  }
  // A failure of this report is ignored: the core ends stale requests by itself.
  host_.query(std::move(command), generation, [done = std::move(done)](AiQueryResult) {
    if (done) done();
  });
}

// Removes the request only for the attempt that owns it, so a late call from a replaced or
// withdrawn task changes nothing and the host is not told.
void AiSendPath::finish(const std::string& requestID, const std::string& token) {
  const auto owned = requestTokens_.find(requestID);
  if (owned == requestTokens_.end() || owned->second != token) return;
  requestTokens_.erase(owned);
  requests_.erase(requestID);
  host_.sendsChanged();
}

void AiSendPath::withdraw(const std::string& requestID) {
  if (const auto running = requests_.find(requestID); running != requests_.end()) {
    running->second->cancel();
  }
  // Resumed while the token is still in place, so the waiter's own `finish` clears both maps and
  // tells the host; the erasures below then find nothing. They do the work for a task that is not
  // waiting on a remote job.
  resumeRemoteWaiter(requestID, false, std::nullopt);
  // The task loses its token here, so it reports nothing.
  requests_.erase(requestID);
  requestTokens_.erase(requestID);
}

void AiSendPath::withdrawAll() {
  // Cancelled in a loop of its own, since resuming the waiters calls `finish`, which erases from
  // this map.
  for (auto& [id, task] : requests_) task->cancel();
  resumeAllRemoteWaiters(false);
  requests_.clear();
  requestTokens_.clear();
}

void AiSendPath::statusRead(const velk::v1::AiStatus& status) {
  // The ids are copied first because each resumption erases its entry and may run code that
  // changes the map. A request that is still pending keeps its waiter; one no longer pending ends
  // with true only if an assessment carries its id.
  std::vector<std::string> waiting;
  for (const auto& [id, waiter] : remoteWaiters_) waiting.push_back(id);
  for (const std::string& id : waiting) {
    if (listed(status.pending_remote_request_ids(), id)) continue;
    resumeRemoteWaiter(id, assessed(status, id), std::nullopt);
  }
}

void AiSendPath::addRemoteWaiter(const std::string& requestID, const std::string& token,
                                 std::function<void(bool)> resume) {
  // There is one waiter for each request. An earlier one is resumed with false, so the task behind
  // it does not wait for ever.
  resumeRemoteWaiter(requestID, false, std::nullopt);
  remoteWaiters_[requestID] = RemoteWaiter{token, std::move(resume)};
}

// Does nothing when there is no waiter, or when a token is given and belongs to another attempt;
// `std::nullopt` accepts whichever waiter is there.
void AiSendPath::resumeRemoteWaiter(const std::string& requestID, bool result,
                                    const std::optional<std::string>& token) {
  const auto found = remoteWaiters_.find(requestID);
  if (found == remoteWaiters_.end() || (token && *token != found->second.token)) return;
  // Out of the map before it runs, so it is never resumed twice, whatever it calls.
  std::function<void(bool)> resume = std::move(found->second.resume);
  remoteWaiters_.erase(found);
  if (resume) resume(result);
}

void AiSendPath::resumeAllRemoteWaiters(bool result) {
  std::vector<std::string> waiting;
  for (const auto& [id, waiter] : remoteWaiters_) waiting.push_back(id);
  // A waiter that vanished while an earlier one was being resumed is simply not found.
  for (const std::string& id : waiting) resumeRemoteWaiter(id, result, std::nullopt);
}

}  // namespace velk::app::ai
