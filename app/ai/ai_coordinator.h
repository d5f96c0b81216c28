#pragma once

// The one object that drives the application's AI features: it holds the AI state the screens
// show (the core's last status, the error text, the requests in flight, the endpoint a
// connection test proved) and is the only road to the core for AI, one exchange at a time.
// Every member runs on the main executor; core replies come back there before they touch any
// state.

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

#include "app/ai/ai_api_key_store.h"
#include "app/ai/ai_transport_error.h"
#include "app/client/ai_core_client.h"
#include "platform/exec/executor.h"
#include "velk/v1/ai.pb.h"

namespace velk::app::ai {

// The maker's AI service origin; the core puts the same text into every configuration of
// that service.
inline constexpr char kAiMakerServiceOrigin[] = "https://ai.velk.app";

// The request one core exchange carries.
using AiCoreRequest =
    std::variant<velk::v1::AiCommand, velk::v1::AiPrepareRequest, velk::v1::AiIngestResponse>;

// Why a coordinator operation ended without its result.
struct AiFailure {
  enum class Kind {
    core,       // the core refused or failed: see `coreError`
    transport,  // the transport, the key store or a missing/short core reply: see `transport`
    cancelled,  // stale or cancelled work; never shown
  };
  Kind kind = Kind::cancelled;
  std::optional<ClientError> coreError;
  AiTransportError transport = AiTransportError::invalidResponse;

  // The code the error table is looked up with: the core's code, or the transport case's
  // name (which no row matches, so it shows the generic text).
  std::string code() const;
};

class AiCoordinator {
 public:
  using SaveKey = std::function<std::optional<AiKeyStoreFailure>(const std::string& key,
                                                                 const std::string& endpoint)>;
  using ReadKey = std::function<AiKeyLoadResult(const std::string& endpoint)>;
  using QueryResult = std::variant<velk::v1::AiReply, AiFailure>;

  // `core` may be null (no core: every exchange fails with invalidResponse); it must outlive
  // the coordinator, as must `main`.
  AiCoordinator(AiCoreClient* core, platform::Executor& main, SaveKey saveKey, ReadKey readKey);
  ~AiCoordinator();
  AiCoordinator(const AiCoordinator&) = delete;
  AiCoordinator& operator=(const AiCoordinator&) = delete;

  // Published state; `onChange` is called after each change of any of it.
  const velk::v1::AiStatus& status() const { return status_; }
  const std::optional<std::string>& error() const { return error_; }
  const std::set<std::string>& runningIDs() const { return runningIDs_; }
  const std::optional<std::string>& testedEndpoint() const { return testedEndpoint_; }
  bool configuring() const { return configuring_; }
  void setOnChange(std::function<void()> onChange) { onChange_ = std::move(onChange); }

  uint64_t configurationGeneration() const { return configurationGeneration_; }
  bool networkSuspended() const { return networkSuspended_; }
  bool coreBusy() const { return coreBusy_; }

  // One exchange with the core, after every exchange started before it. The reply's status
  // is published before `done` runs. Fails as cancelled when `stop` is requested or the
  // generation is no longer current, before the core call or after it (the reply is then
  // dropped unapplied).
  void query(AiCoreRequest request, uint64_t generation, std::function<void(QueryResult)> done,
             std::stop_token stop = {});

  // Asks the core for its status; a failure of the current generation is published.
  void refresh(std::function<void()> done = {});

  // Saves the configuration in the core and then, for the user's own service when a key is
  // given, the key for the endpoint as the core normalised it. A key that cannot be stored
  // puts the previous configuration back. `done` gets whether the change took effect.
  void configure(const velk::v1::AiConfiguration& configuration, std::optional<std::string> key,
                 std::function<void(bool)> done = {});

  // Asks the core to prepare a request of `purpose` (about `findingID` when given) and gives
  // it to `done`, or nothing. Nothing is asked while a configuration is being saved or network
  // work is suspended. With `reportErrors`, a refusal of the current generation is published.
  void prepare(velk::v1::AiPurpose purpose, const std::optional<std::string>& findingID,
               bool reportErrors,
               std::function<void(std::optional<velk::v1::AiPreparedRequest>)> done);

  // Stops all AI work in flight and suspends AI network work until a configuration is saved;
  // returns the new generation.
  uint64_t cancelAllRequests();

  // A send task's wait for the outcome of a request that the maker's service processes: the
  // callback is resumed exactly once, with whether an assessment for the request arrived, as
  // soon as an exchange shows the request no longer pending, or with false when AI work is
  // reset or suspended. A second waiter for the same id replaces the first, which gets false.
  void addRemoteWaiter(const std::string& requestID, const std::string& token,
                       std::function<void(bool)> resume);
  // Ends the wait of `requestID` with `result`, when `token` is null or names that wait.
  void resumeRemoteWaiter(const std::string& requestID, bool result,
                          const std::optional<std::string>& token);

  // Suspends AI network work after a failure, ends every remote wait with false and publishes
  // the failure.
  void suspendNetwork(const AiFailure& after);

  // Whether the maker's AI service may be used now.
  bool defaultServiceUsable() const;
  void refreshRunningIDs();

  // The user's text for an error code, localised.
  static std::string messageForErrorCode(std::string_view code);

 private:
  void startExchange(std::shared_ptr<struct PendingExchange> exchange);
  void finishExchange(std::shared_ptr<struct PendingExchange> exchange, ClientError* error,
                      velk::v1::AiReply* reply);
  void releaseCore();
  void resumeAllRemoteWaiters(bool result);
  void publishError(const AiFailure& failure);
  void changed();

  AiCoreClient* core_;
  platform::Executor& main_;
  SaveKey saveKey_;
  ReadKey readKey_;
  std::function<void()> onChange_;

  velk::v1::AiStatus status_;
  std::optional<std::string> error_;
  std::set<std::string> runningIDs_;
  std::optional<std::string> testedEndpoint_;
  bool configuring_ = false;

  // The send tasks in flight, by request id, each with the handle that cancels it.
  std::map<std::string, std::stop_source> requests_;
  uint64_t configurationGeneration_ = 0;
  bool networkSuspended_ = false;
  struct RemoteWaiter {
    std::string token;
    std::function<void(bool)> resume;
  };
  std::map<std::string, RemoteWaiter> remoteWaiters_;
  bool coreBusy_ = false;
  std::deque<std::function<void()>> coreWaiters_;
  // Callbacks that come back after the coordinator is gone find this expired.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace velk::app::ai
