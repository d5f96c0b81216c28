#pragma once

// The one object that drives the application's AI features: it holds the AI state the screens
// show (the core's last status, the error text, the requests in flight, the endpoint a
// connection test proved) and is the only road to the core for AI, one exchange at a time.
// Every member runs on the main executor; core replies come back there before they touch any
// state.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/ai/ai_api_key_store.h"
#include "app/ai/ai_core_road.h"
#include "app/ai/ai_default_service_client.h"
#include "app/ai/ai_leads_scheduler.h"
#include "app/ai/ai_lifetime.h"
#include "app/ai/ai_send_path.h"
#include "app/ai/ai_transport.h"
#include "app/ai/ai_transport_error.h"
#include "app/ai/ai_views_backend.h"
#include "app/client/ai_core_client.h"
#include "platform/exec/executor.h"
#include "velk/v1/ai.pb.h"

namespace velk::app::ai {

// One run of the job pump of the maker's AI service: it polls the core for remote operations,
// carries them out and reports their outcomes, and calls `remotePumpFinished` when it ends.
class AiRemotePump {
 public:
  virtual ~AiRemotePump() = default;
  // Ends the pump's current wait, so it polls at once.
  virtual void wake() = 0;
  // Stops the run; nothing it produces afterwards is applied.
  virtual void cancel() = 0;
  // Stops the operations in flight (their outcomes are not reported); the run goes on and
  // finds the flow unusable at its next look.
  virtual void stopOperations() = 0;
};

// What a run of the job pump needs of the coordinator, and nothing more: the road to the core,
// the state it reads, the client of the maker's service it enrols and keeps, and where it
// tells its end and its failures. Everything runs on `mainExecutor`.
class AiRemotePumpHost : public virtual AiCoreRoad {
 public:
  // Whether the maker's AI service may be used now.
  virtual bool defaultServiceUsable() const = 0;
  // Remote request ids the user cancelled while the pump ran, and forgetting those no longer
  // pending.
  virtual const std::set<std::string>& cancelledRemoteIDs() const = 0;
  virtual void retainCancelledRemoteIDs(const std::set<std::string>& pending) = 0;

  // The enrolled client of the maker's service and the installation it was enrolled for,
  // kept across pump runs until a run fails or all AI work is reset.
  virtual const std::shared_ptr<AiDefaultServiceSending>& defaultService() const = 0;
  virtual const std::optional<std::string>& defaultInstallationID() const = 0;
  virtual void setDefaultService(std::shared_ptr<AiDefaultServiceSending> service,
                                 std::optional<std::string> installationID) = 0;
  // A new client of the maker's service for an installation, or null when there is none.
  virtual std::shared_ptr<AiDefaultServiceSending> makeDefaultService(
      const AiInstallationMetadata& metadata) const = 0;
  // The application's short version text, part of every signed request.
  virtual const std::optional<std::string>& clientVersion() const = 0;

  // Where the client's blocking calls run.
  virtual platform::Executor& defaultServiceQueue() const = 0;
  // Reads as null once the host is gone: work that comes back from another thread looks at it
  // before it touches the host.
  virtual AiWeakRef<AiRemotePumpHost> weakRef() const = 0;

  // The end of a pump run, whatever ended it.
  virtual void remotePumpFinished(uint64_t generation) = 0;
  // Suspends AI network work after a failure.
  virtual void suspendNetwork(const AiFailure& after) = 0;
};

// What the coordinator reaches beyond the core and the key store. Every member may stay
// unset: tests leave out what they do not drive.
struct AiCoordinatorEnvironment {
  // Posts a body to the user's own service (AiTransport::send by default); it runs on
  // `transportQueue`, one send at a time, and may block there.
  using SendOverNetwork = AiSendOverNetwork;
  SendOverNetwork sendOverNetwork;
  // Null: the sends run on the main executor.
  platform::Executor* transportQueue = nullptr;
  // Where the key store's calls run: the secret store may block while it asks the user to
  // unlock a collection, which must never hold up the main thread. Null: on the main
  // executor (tests whose key store answers at once).
  platform::Executor* keyStoreQueue = nullptr;
  // Whether an API key is stored for an endpoint, asked of the key store without reading the
  // key (hasAPIKey in the application); it runs on `keyStoreQueue`. Unset: never known.
  std::function<AiKeyPresence(const std::string& endpoint)> hasKey;
  // The day (UTC days since the epoch) on which a daily leads run last went through whole,
  // kept where it outlives the application; unset keeps it only in memory.
  std::function<std::optional<int64_t>()> loadLeadsDay;
  std::function<void(int64_t day)> saveLeadsDay;
  // Starts one run of the maker-service job pump for a generation. Unset: this build has no
  // maker-service flow, and pending remote requests wait in the core.
  std::function<std::unique_ptr<AiRemotePump>(uint64_t generation)> makeRemotePump;
  // Builds a client of the maker's AI service for an installation (makeAiDefaultService in
  // the application). Unset: the job flow and the retirement fail as without a client.
  std::function<std::shared_ptr<AiDefaultServiceSending>(const AiInstallationMetadata&)>
      makeDefaultService;
  // The application's short version text, part of every signed request.
  std::optional<std::string> clientVersion;
  // Where the blocking calls of that client run. Null: on the main executor.
  platform::Executor* defaultServiceQueue = nullptr;
  // Starts the one-off start-up refresh and the daily leads scheduler.
  bool startBackgroundTasks = false;
};

// Its public members are what the screens, the composition root and the benchmarks use; what
// the job pump, the leads scheduler and the send path drive goes through their host
// interfaces, which it implements privately.
class AiCoordinator final : public AiRemotePumpHost, public AiLeadsHost, public AiSendHost {
 public:
  using SaveKey = std::function<std::optional<AiKeyStoreFailure>(const std::string& key,
                                                                 const std::string& endpoint)>;
  using ReadKey = AiReadKey;
  using QueryResult = AiQueryResult;

  // `core` may be null (no core: every exchange fails with invalidResponse); it must outlive
  // the coordinator, as must `main`.
  AiCoordinator(AiCoreClient* core, platform::Executor& main, SaveKey saveKey, ReadKey readKey,
                AiCoordinatorEnvironment environment = {});
  ~AiCoordinator() override;
  AiCoordinator(const AiCoordinator&) = delete;
  AiCoordinator& operator=(const AiCoordinator&) = delete;

  // Published state; `onChange` is called after each change of any of it.
  const velk::v1::AiStatus& status() const override { return status_; }
  // Whether `status` came from the core (an exchange succeeded), not the placeholder the
  // coordinator starts with.
  bool statusKnown() const { return statusKnown_; }
  // The error line in the language in force, or nothing.
  std::optional<std::string> error() const;
  AiErrorSource errorSource() const { return errorSource_; }
  // The action the error line came from.
  const AiErrorScope& errorScope() const { return errorScope_; }
  const std::set<std::string>& runningIDs() const override { return runningIDs_; }
  const std::optional<std::string>& testedEndpoint() const { return testedEndpoint_; }
  bool configuring() const override { return configuring_; }
  void setOnChange(std::function<void()> onChange) { onChange_ = std::move(onChange); }

  uint64_t configurationGeneration() const override { return configurationGeneration_; }
  bool networkSuspended() const override { return networkSuspended_; }
  // Clearing local data lifts the suspension its own reset set, once the core has cleared.
  void setNetworkSuspended(bool suspended);
  bool coreBusy() const { return coreBusy_; }

  // One exchange with the core, after every exchange started before it. The reply's status
  // is published before `done` runs. Fails as cancelled when `stop` is requested or the
  // generation is no longer current, before the core call or after it (the reply is then
  // dropped unapplied).
  void query(AiCoreRequest request, uint64_t generation, std::function<void(QueryResult)> done,
             std::stop_token stop = {}) override;

  // Asks the core for its status; a failure of the current generation is published.
  void refresh(std::function<void()> done = {}) override;

  // Saves the configuration in the core and then, for the user's own service when a key is
  // given, the key for the endpoint as the core normalised it. A key that cannot be stored
  // leaves the configuration the core took in place (what could be saved stays saved), is
  // published as the error, and keeps AI network work suspended until a save succeeds in
  // full. `done` gets whether the change took effect in full.
  void configure(const velk::v1::AiConfiguration& configuration, std::optional<std::string> key,
                 std::function<void(bool)> done = {});

  // Asks the core to prepare a request of `purpose` (about `findingID` when given) and gives
  // it to `done`, or nothing. Nothing is asked while a configuration is being saved or network
  // work is suspended. With `reportErrors`, a refusal of the current generation is published.
  // When the core answers with an earlier answer it still holds for the same finding instead
  // of a new request, `storedAnswer` gets that assessment before `done` gets nothing.
  void prepare(velk::v1::AiPurpose purpose, const std::optional<std::string>& findingID,
               bool reportErrors,
               std::function<void(std::optional<velk::v1::AiPreparedRequest>)> done,
               std::function<void(const velk::v1::AiAssessment&)> storedAnswer = {});

  // Starts sending a prepared request through the send path. Returns the task already sending
  // the same request, or null when nothing was started (a configuration is being saved,
  // network work is suspended, or the request's service cannot be used, which is shown and
  // withdrawn from the core).
  std::shared_ptr<AiSendTask> send(const velk::v1::AiPreparedRequest& request) override;
  // Whether an API key is stored for `endpoint`, or why the key store cannot say; `done` runs
  // on the main executor, with nothing when no key store is wired.
  void keyPresence(const std::string& endpoint,
                   std::function<void(std::optional<AiKeyPresence>)> done);

  // Withdraws a request everywhere and tells the core it was cancelled; `done` runs once the
  // core has heard it.
  void cancel(const std::string& requestID, std::function<void()> done = {});

  // The stored history, feedback on one assessment and the redacted sample of one.
  void clearHistory(std::function<void()> done = {});
  void sendFeedback(const std::string& assessmentID, const std::string& value,
                    std::function<void()> done = {});
  void exportSample(const std::string& assessmentID,
                    std::function<void(std::optional<std::string>)> done);

  // One cycle of the daily leads scheduler: a refresh, then the leads step. The scheduler
  // runs it at start and then 600 seconds after each cycle ends.
  void runLeadsCycle(std::function<void()> done = {}) { leads_.runCycle(std::move(done)); }

  // Whether AI is set up and switched on, as the core's last status says, and a short text
  // saying so.
  bool configured() const;
  std::string statusText() const;
  // `key`: a key of the texts table (its Chinese text).
  void setError(std::optional<std::string> key) override;

  // Stops all AI work in flight and suspends AI network work until a configuration is saved;
  // returns the new generation.
  uint64_t cancelAllRequests();

  // Switches AI off in the core and asks the maker's service to retire this installation's
  // registration, signed with the device key already stored (none is made). `done` gets
  // whether the service confirmed. Refused at once while a configuration is being saved.
  void retireDefaultService(std::function<void(bool)> done = {});
  bool retiringDefaultService() const { return retiringDefaultService_; }
  // The outcome text of the last retirement, in the language in force; nothing while one runs.
  std::optional<std::string> retirementMessage() const;

  // The user's text for an error code, localised.
  static std::string messageForErrorCode(std::string_view code);
  // The table key of that text, for `setError`, which puts it into words when it is read.
  static std::string errorKeyForCode(std::string_view code);
  // The user's text for a failure: the core's code by its table; a request that never reached
  // the service, or an answer refused for its HTTP status, by what the user can check (never
  // in libcurl's words); anything else the generic text.
  static AiShownText textForFailure(const AiFailure& failure);
  // The user's text for an API key that could not be stored: why, in words the user can act
  // on.
  static AiShownText textForKeyStoreFailure(const AiKeyStoreFailure& failure);
  static std::string messageForKeyStoreFailure(const AiKeyStoreFailure& failure) {
    return textForKeyStoreFailure(failure).text();
  }

 private:
  // The tests reach the send path's remote waits and whether a pump run is going through it.
  friend class AiCoordinatorTestAccess;

  // What the job pump reads and drives (see AiRemotePumpHost).
  void remotePumpFinished(uint64_t generation) override;
  const std::set<std::string>& cancelledRemoteIDs() const override { return cancelledRemoteIDs_; }
  void retainCancelledRemoteIDs(const std::set<std::string>& pending) override;
  bool defaultServiceUsable() const override;
  const std::shared_ptr<AiDefaultServiceSending>& defaultService() const override {
    return defaultService_;
  }
  const std::optional<std::string>& defaultInstallationID() const override {
    return defaultInstallationID_;
  }
  void setDefaultService(std::shared_ptr<AiDefaultServiceSending> service,
                         std::optional<std::string> installationID) override;
  std::shared_ptr<AiDefaultServiceSending> makeDefaultService(
      const AiInstallationMetadata& metadata) const override;
  const std::optional<std::string>& clientVersion() const override {
    return environment_.clientVersion;
  }
  platform::Executor& defaultServiceQueue() const override;
  platform::Executor& mainExecutor() const override { return main_; }
  AiWeakRef<AiRemotePumpHost> weakRef() const override { return lifetime_.ref(); }
  // Suspends AI network work after a failure, ends every remote wait with false and publishes
  // the failure.
  void suspendNetwork(const AiFailure& after) override;

  // What the send path tells (see AiSendHost).
  // Starts a run of the maker-service job pump when that service is usable and requests are
  // pending, or wakes the run there is.
  void startRemotePump() override;
  void publishError(const AiFailure& failure, const std::string& requestID) override;
  void answerIngested(const velk::v1::AiReply& reply, const std::string& endpoint,
                      const std::string& requestID) override;
  // Shows the failure's text as the error line of `scope`.
  void publishError(const AiFailure& failure, AiErrorScope scope);
  void showError(AiShownText text, AiErrorSource source, AiErrorScope scope);
  // Takes the error line away when it belongs to `scope`: a success of one action does not
  // take away what another failed with.
  void clearError(const AiErrorScope& scope);
  // The action a prepared request was prepared for (a request the core prepared unasked, a
  // daily lead, is background work).
  AiErrorScope scopeOf(const std::string& requestID) const;
  void rememberScope(const std::string& requestID, AiErrorScope scope);
  void sendStarted(const std::string& requestID) override;
  void sendsChanged() override;

  void startExchange(std::shared_ptr<struct PendingExchange> exchange);
  void finishExchange(std::shared_ptr<struct PendingExchange> exchange, ClientError* error,
                      velk::v1::AiReply* reply);
  void failExchange(const std::shared_ptr<struct PendingExchange>& exchange, AiFailure failure);
  void releaseCore();
  // One command exchange of `generation`: a failure that is still current goes to
  // `onCurrentFailure`, a success to `onSuccess`; `done` runs after either. Both get the
  // coordinator, which is still there when they run.
  void command(velk::v1::AiCommand command, uint64_t generation,
               std::function<void(AiCoordinator&, const AiFailure&)> onCurrentFailure,
               std::function<void(AiCoordinator&)> onSuccess, std::function<void()> done);
  // The steps of `configure` once the core answered, and once the key store answered.
  void configurationSaved(uint64_t generation, std::optional<std::string> key,
                          std::function<void(bool)> done, const QueryResult& result);
  void keyStored(uint64_t generation, std::optional<AiKeyStoreFailure> refused,
                 std::function<void(bool)> done);
  void configurationTookEffect(uint64_t generation, const std::function<void(bool)>& done);
  void endConfiguring(bool tookEffect, const std::function<void(bool)>& done);
  void refreshRunningIDs();
  void changed();

  AiCoreClient* core_;
  platform::Executor& main_;
  SaveKey saveKey_;
  AiCoordinatorEnvironment environment_;
  std::function<void()> onChange_;

  velk::v1::AiStatus status_;
  bool statusKnown_ = false;
  std::optional<AiShownText> error_;
  AiErrorSource errorSource_ = AiErrorSource::request;
  AiErrorScope errorScope_;
  // The action each prepared request was prepared for, until it ends; bounded, oldest first.
  std::map<std::string, AiErrorScope> requestScopes_;
  std::deque<std::string> requestScopeOrder_;
  std::set<std::string> runningIDs_;
  std::optional<std::string> testedEndpoint_;
  bool configuring_ = false;

  AiSendPath sendPath_;
  AiLeadsScheduler leads_;
  uint64_t configurationGeneration_ = 0;
  bool networkSuspended_ = false;
  std::unique_ptr<AiRemotePump> remotePump_;
  std::set<std::string> cancelledRemoteIDs_;
  std::shared_ptr<AiDefaultServiceSending> defaultService_;
  std::optional<std::string> defaultInstallationID_;
  bool retiringDefaultService_ = false;
  std::optional<AiShownText> retirementMessage_;
  // Stops the deletion request of the retirement under way.
  std::shared_ptr<std::stop_source> retirementTask_;
  bool coreBusy_ = false;
  std::deque<std::function<void()>> coreWaiters_;
  // Callbacks that come back after the coordinator is gone find their reference null.
  AiLifetime<AiCoordinator> lifetime_{this};
};

}  // namespace velk::app::ai
