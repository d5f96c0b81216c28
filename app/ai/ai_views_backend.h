#pragma once

// The AI as its views reach it: the published state as model values and the operations the
// views call. It lives beside the coordinator, which implements it (ai_views_side.h), so the
// views depend on the AI side and never the other way round.

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "app/model/ai_values.h"

namespace velk::app::ai {

// What a preparation gave: the request to preview, or, for an explanation the core already
// holds, the id of that stored answer (nothing was prepared), or neither (refused or skipped).
struct AiPreparation {
  AiPreparation() = default;
  AiPreparation(std::nullopt_t) {}
  AiPreparation(AiPreparedRequest prepared) : request(std::move(prepared)) {}
  AiPreparation(std::optional<AiPreparedRequest> prepared) : request(std::move(prepared)) {}
  static AiPreparation stored(std::string assessmentID) {
    AiPreparation preparation;
    preparation.storedAnswerID = std::move(assessmentID);
    return preparation;
  }
  std::optional<AiPreparedRequest> request;
  std::optional<std::string> storedAnswerID;
};

// Where the published error came from, so each view shows it beside what caused it: a
// request (a preparation, a send, feedback, an export, a daily lead), a configuration the core
// refused, or a configuration the core took whose API key the secret store would not hold.
enum class AiErrorSource { request, configuration, keyStore };

// Which action the published error came from, so it is shown beside that action and nowhere
// else: a failed connection test belongs to the settings, not to every finding's AI section.
struct AiErrorScope {
  enum class Action {
    background,   // work nobody pressed a control for: a refresh, daily leads, the job pump
    settings,     // the AI settings: saving, switching, the connection test, clearing history
    explanation,  // the explanation of one finding (`subject`: its id)
    assessment,   // feedback on or the sample of one assessment (`subject`: its id)
  };
  Action action = Action::background;
  std::string subject;
  friend bool operator==(const AiErrorScope&, const AiErrorScope&) = default;
};

// What the key store says of the API key of an endpoint: one is stored, none is, or none can
// be (no session bus, or no secret store on it), or the store did not say.
enum class AiStoredKey { unknown, stored, none, noBus, noService };

// Every member runs on the main thread; the operations report through their callbacks and the
// published state, never by blocking.
class AiViewsBackend {
 public:
  virtual ~AiViewsBackend() = default;

  virtual const AiStatus& status() const = 0;
  // Whether the status came from the core, not the placeholder shown before its first answer.
  virtual bool statusKnown() const = 0;
  virtual std::optional<std::string> error() const = 0;
  // Meaningful while `error` holds a text.
  virtual AiErrorSource errorSource() const = 0;
  // Meaningful while `error` holds a text.
  virtual AiErrorScope errorScope() const = 0;
  // Whether any request is running anywhere (explanations, leads, a connection test).
  virtual bool running() const = 0;
  virtual std::optional<std::string> testedEndpoint() const = 0;
  virtual bool configuring() const = 0;
  virtual bool retiring() const = 0;
  virtual std::optional<std::string> retirementMessage() const = 0;
  // Called after every change of the published state.
  virtual void setOnChange(std::function<void()> onChange) = 0;

  virtual void refresh(std::function<void()> done) = 0;
  virtual void configure(const AiConfiguration& configuration, std::optional<std::string> key,
                         std::function<void(bool)> done) = 0;
  // Prepares with errors reported; `done` gets the request, the stored answer that stands
  // for it, or neither.
  virtual void prepare(AiPurpose purpose, std::optional<std::string> findingID,
                       std::function<void(AiPreparation)> done) = 0;
  virtual void send(const AiPreparedRequest& request) = 0;
  virtual void cancel(const std::string& requestID) = 0;
  virtual void clearHistory() = 0;
  virtual void sendFeedback(const std::string& assessmentID, const std::string& value) = 0;
  virtual void exportSample(const std::string& assessmentID,
                            std::function<void(std::optional<std::string>)> done) = 0;
  virtual void retire(std::function<void()> done) = 0;
  // Whether an API key is stored for `endpoint`; `done` runs once, on the main thread.
  virtual void storedKey(const std::string& endpoint, std::function<void(AiStoredKey)> done) {
    (void)endpoint;
    done(AiStoredKey::unknown);
  }
};

}  // namespace velk::app::ai
