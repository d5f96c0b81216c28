#pragma once

// The send path of a prepared request: the core confirms the case it pseudonymized, nothing
// leaves unless the confirmation is exactly the bytes and recipient the user was shown, the
// bytes go to the chosen service (the user's own over the network, with the key read anew
// for each send; the maker's as a job its pump carries out), and the answer goes back to the
// core. A task that ends without an answer tells the core so. Everything here runs on the
// main executor; the key store and the network are asked on their own queues.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>

#include "app/ai/ai_api_key_store.h"
#include "app/ai/ai_core_road.h"
#include "app/ai/ai_lifetime.h"
#include "app/ai/ai_transport.h"
#include "platform/exec/executor.h"
#include "velk/v1/ai.pb.h"

namespace velk::app::ai {

// Posts a body to the user's own service (AiTransport::send in the application); it runs on
// the transport queue, one send at a time, and may block there.
using AiSendOverNetwork =
    std::function<AiSendResult(std::string_view body, const std::string& url,
                               const std::optional<std::string>& apiKey, std::stop_token stop)>;
// Reads the API key stored for an endpoint; it runs on the key store queue and may block.
using AiReadKey = std::function<AiKeyLoadResult(const std::string& endpoint)>;

// What the send path needs of its owner beyond the road to the core.
class AiSendHost : public virtual AiCoreRoad {
 public:
  // Whether the maker's AI service may be used now.
  virtual bool defaultServiceUsable() const = 0;
  // A request waits for the maker's service: its job pump runs it (a sleeping run polls).
  virtual void startRemotePump() = 0;
  // Shows a failure that is still the user's business.
  virtual void publishError(const AiFailure& failure, const std::string& requestID) = 0;
  // The core took the answer to `requestID`, sent to `endpoint`: its error line goes, and the
  // answer to a connection test proves the endpoint.
  virtual void answerIngested(const velk::v1::AiReply& reply, const std::string& endpoint,
                              const std::string& requestID) = 0;
  // A send of `requestID` started, or the sends in flight changed otherwise.
  virtual void sendStarted(const std::string& requestID) = 0;
  virtual void sendsChanged() = 0;
};

class AiSendPath {
 public:
  // Where the send path reaches beyond the core; every member may stay unset (nothing is
  // sent to the user's service without `sendOverNetwork`; no key is read without `readKey`;
  // a null queue runs its calls on the main executor).
  struct Wiring {
    AiSendOverNetwork sendOverNetwork;
    platform::Executor* transportQueue = nullptr;
    AiReadKey readKey;
    platform::Executor* keyStoreQueue = nullptr;
  };

  // `host` must outlive the send path.
  AiSendPath(AiSendHost& host, Wiring wiring);
  // Cancels every task in flight; their callbacks find the send path gone and end them with no.
  ~AiSendPath();
  AiSendPath(const AiSendPath&) = delete;
  AiSendPath& operator=(const AiSendPath&) = delete;

  // The task sending `requestID`, or null.
  std::shared_ptr<AiSendTask> running(const std::string& requestID) const;
  // Starts sending `request` in the current generation, on a turn of its own.
  std::shared_ptr<AiSendTask> start(const velk::v1::AiPreparedRequest& request);
  // The request ids of the tasks in flight, added to `ids`.
  void addRequestIDs(std::set<std::string>& ids) const;

  // Takes a request away from its task: the task is cancelled and reports nothing, and its
  // remote wait ends with no.
  void withdraw(const std::string& requestID);
  // The same for every request (all AI work is reset).
  void withdrawAll();

  // The core's status after an exchange: the waits whose request left the pending list end,
  // with yes when its assessment is there.
  void statusRead(const velk::v1::AiStatus& status);

  // A send task's wait for the outcome of a request that the maker's service processes: the
  // callback is resumed exactly once, with whether an assessment for the request arrived, as
  // soon as an exchange shows the request no longer pending, or with false when AI work is
  // reset or suspended. A second waiter for the same id replaces the first, which gets false.
  void addRemoteWaiter(const std::string& requestID, const std::string& token,
                       std::function<void(bool)> resume);
  // Ends the wait of `requestID` with `result`, when `token` is null or names that wait.
  void resumeRemoteWaiter(const std::string& requestID, bool result,
                          const std::optional<std::string>& token);
  // Ends every wait with `result`.
  void resumeAllRemoteWaiters(bool result);

 private:
  void run(std::shared_ptr<AiSendTask> task);
  void confirmed(std::shared_ptr<AiSendTask> task, const velk::v1::AiReply& reply);
  void sendToOwnService(std::shared_ptr<AiSendTask> task, velk::v1::AiPreparedRequest confirmed);
  void postToOwnService(std::shared_ptr<AiSendTask> task, velk::v1::AiPreparedRequest confirmed,
                        std::optional<std::string> key);
  void answered(std::shared_ptr<AiSendTask> task, const std::string& endpoint, AiSendResult answer);
  void fail(std::shared_ptr<AiSendTask> task, const AiFailure& failure);
  // Tells the core a send ended without an answer: cancelled or failed.
  void reportFailure(const std::string& requestID, bool cancelled, uint64_t generation,
                     std::function<void()> done);
  // Takes a request off the book when `token` still owns it.
  void finish(const std::string& requestID, const std::string& token);

  AiSendHost& host_;
  Wiring wiring_;
  // The send tasks in flight and the token of the task that owns each request id.
  std::map<std::string, std::shared_ptr<AiSendTask>> requests_;
  std::map<std::string, std::string> requestTokens_;
  struct RemoteWaiter {
    std::string token;
    std::function<void(bool)> resume;
  };
  std::map<std::string, RemoteWaiter> remoteWaiters_;
  AiLifetime<AiSendPath> lifetime_{this};
};

}  // namespace velk::app::ai
