#pragma once

// What every part of the AI layer shares: the request one core exchange carries, why an
// operation ended without its result, one send of a prepared request, and the road to the
// core the coordinator keeps, as the parts that drive it see it.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

#include "app/ai/ai_api_key_store.h"
#include "app/ai/ai_transport.h"
#include "app/ai/ai_transport_error.h"
#include "app/client/ai_core_client.h"
#include "platform/exec/executor.h"
#include "velk/v1/ai.pb.h"

namespace velk::app::ai {

// The request one core exchange carries.
using AiCoreRequest =
    std::variant<velk::v1::AiCommand, velk::v1::AiPrepareRequest, velk::v1::AiIngestResponse>;

// Why a coordinator operation ended without its result.
struct AiFailure {
  enum class Kind {
    core,       // the core refused or failed: see `coreError`
    transport,  // the transport, the key store or a missing/short core reply: see `transport`
    cancelled,  // stale or cancelled work; never shown
    network,    // no answer from the user's service: no connection, TLS, a time-out
  };
  Kind kind = Kind::cancelled;
  std::optional<ClientError> coreError;
  AiTransportError transport = AiTransportError::invalidResponse;
  // For `network`: what kept the request from the service.
  AiNetworkReason networkReason = AiNetworkReason::other;
  // For `transport`: the status of an answer refused for not being 200, else 0.
  int httpStatus = 0;
  // For `transport` of `keychain`: why the secret store would not give the API key.
  std::optional<AiKeyStoreFailure> keyStore;

  // The code the error table is looked up with: the core's code, or the transport case's
  // name (which no row matches, so it shows the generic text).
  std::string code() const;

  // Stale or cancelled work, and a failure of the transport, the key store or the reply.
  static AiFailure ofCancel() { return AiFailure{Kind::cancelled, std::nullopt, {}}; }
  static AiFailure ofTransport(AiTransportError error) {
    return AiFailure{Kind::transport, std::nullopt, error};
  }
  static AiFailure ofKeyStore(const AiKeyStoreFailure& failure) {
    AiFailure failed = ofTransport(failure.error);
    failed.keyStore = failure;
    return failed;
  }
};

// A text the coordinator publishes (an error line, a retirement outcome), kept as its table
// key and arguments: it is put into words each time it is read, in the language in force
// then, so a change of language redraws it at once.
struct AiShownText {
  std::string key;
  std::vector<std::string> args;

  std::string text() const;
  friend bool operator==(const AiShownText&, const AiShownText&) = default;
};

// One send of a prepared request: it ends once, with whether the core accepted an answer.
class AiSendTask {
 public:
  AiSendTask(std::string requestID, std::string token, uint64_t generation,
             velk::v1::AiPreparedRequest request)
      : requestID_(std::move(requestID)),
        token_(std::move(token)),
        generation_(generation),
        request_(std::move(request)) {}

  const std::string& requestID() const { return requestID_; }
  const std::string& token() const { return token_; }
  uint64_t generation() const { return generation_; }
  const velk::v1::AiPreparedRequest& request() const { return request_; }

  // The outcome once the task has ended.
  const std::optional<bool>& value() const { return value_; }
  // `then` runs when the task ends, at once when it already has.
  void then(std::function<void(bool)> then);
  void cancel() { stop_.request_stop(); }
  bool cancelled() const { return stop_.stop_requested(); }
  std::stop_token stopToken() const { return stop_.get_token(); }
  void end(bool value);

 private:
  std::string requestID_;
  std::string token_;
  uint64_t generation_;
  velk::v1::AiPreparedRequest request_;
  std::stop_source stop_;
  std::optional<bool> value_;
  std::vector<std::function<void(bool)>> then_;
};

using AiQueryResult = std::variant<velk::v1::AiReply, AiFailure>;

// The coordinator's road to the core and the state it publishes, as the job pump and the
// leads scheduler use it. Everything runs on `mainExecutor`.
class AiCoreRoad {
 public:
  virtual ~AiCoreRoad() = default;

  // One exchange with the core (see AiCoordinator::query).
  virtual void query(AiCoreRequest request, uint64_t generation,
                     std::function<void(AiQueryResult)> done, std::stop_token stop = {}) = 0;
  virtual const velk::v1::AiStatus& status() const = 0;
  virtual uint64_t configurationGeneration() const = 0;
  // Whether a failure of work started in `generation` is still the user's business: neither
  // cancelled nor overtaken by a reset.
  bool current(const AiFailure& failure, uint64_t generation) const {
    return failure.kind != AiFailure::Kind::cancelled && generation == configurationGeneration();
  }
  // Shows an error line or none; `key`: a key of the texts table (its Chinese text).
  virtual void setError(std::optional<std::string> key) = 0;
  virtual platform::Executor& mainExecutor() const = 0;
};

}  // namespace velk::app::ai
