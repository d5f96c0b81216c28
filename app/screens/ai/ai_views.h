#pragma once

// What the AI views compute, without a window: the coordinator as the views reach it, the AI
// settings form and its edits, which assessments each view lists, the send time of a record
// and the export of the send history. The QML presenters (ai_views_presenters.h) only hand
// these to the views.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velk/v1/ai.pb.h"

namespace velk::app::screens {

// What a preparation gave: the request to preview, or, for an explanation the core already
// holds, the id of that stored answer (nothing was prepared), or neither (refused or skipped).
struct AiPreparation {
  AiPreparation() = default;
  AiPreparation(std::nullopt_t) {}
  AiPreparation(velk::v1::AiPreparedRequest prepared) : request(std::move(prepared)) {}
  AiPreparation(std::optional<velk::v1::AiPreparedRequest> prepared)
      : request(std::move(prepared)) {}
  static AiPreparation stored(std::string assessmentID) {
    AiPreparation preparation;
    preparation.storedAnswerID = std::move(assessmentID);
    return preparation;
  }
  std::optional<velk::v1::AiPreparedRequest> request;
  std::optional<std::string> storedAnswerID;
};

// The AI coordinator as the views see it: its published state and the operations they call.
// Every member runs on the main thread; the operations report through their callbacks and the
// published state, never by blocking.
class AiViewsBackend {
 public:
  virtual ~AiViewsBackend() = default;

  virtual const velk::v1::AiStatus& status() const = 0;
  // Whether the status came from the core, not the placeholder shown before its first answer.
  virtual bool statusKnown() const = 0;
  virtual std::optional<std::string> error() const = 0;
  // Whether any request is running anywhere (explanations, leads, a connection test).
  virtual bool running() const = 0;
  virtual std::optional<std::string> testedEndpoint() const = 0;
  virtual bool configuring() const = 0;
  virtual bool retiring() const = 0;
  virtual std::optional<std::string> retirementMessage() const = 0;
  // Called after every change of the published state.
  virtual void setOnChange(std::function<void()> onChange) = 0;

  virtual void refresh(std::function<void()> done) = 0;
  virtual void configure(const velk::v1::AiConfiguration& configuration,
                         std::optional<std::string> key, std::function<void(bool)> done) = 0;
  // Prepares with errors reported; `done` gets the request, the stored answer that stands
  // for it, or neither.
  virtual void prepare(velk::v1::AiPurpose purpose, std::optional<std::string> findingID,
                       std::function<void(AiPreparation)> done) = 0;
  virtual void send(const velk::v1::AiPreparedRequest& request) = 0;
  virtual void cancel(const std::string& requestID) = 0;
  virtual void clearHistory() = 0;
  virtual void sendFeedback(const std::string& assessmentID, const std::string& value) = 0;
  virtual void exportSample(const std::string& assessmentID,
                            std::function<void(std::optional<std::string>)> done) = 0;
  virtual void retire(std::function<void()> done) = 0;
};

// The stored configuration: the status's, or every field at its default.
const velk::v1::AiConfiguration& storedAiConfiguration(const velk::v1::AiStatus& status);

// The AI settings form: a draft of the configuration, the typed key, the mask terms one per
// line and the chosen preset. It reaches the core only through `takeSave`.
struct AiSettingsForm {
  velk::v1::AiConfiguration draft;
  std::string key;
  std::string masks;
  std::string provider = "openai";

  // Copies the stored configuration in; the typed key is left alone.
  void load(const velk::v1::AiStatus& status);
  // Picks a preset (or "custom") in the provider list and copies its endpoint and model.
  void chooseProvider(const std::string& id);
  // Copies the endpoint and model of the preset with this id; "custom" changes nothing.
  void applyPreset(const std::string& id);
  // The mask lines become the draft's terms (empty lines dropped, nothing trimmed); gives the
  // configuration and the key argument to save, and empties the typed key.
  std::pair<velk::v1::AiConfiguration, std::optional<std::string>> takeSave();
};

// The stored configuration with `enabled` changed, every other field as stored.
velk::v1::AiConfiguration aiConfigurationSwitched(const velk::v1::AiStatus& status, bool enabled);

// Whether the verified label shows: a tested endpoint equal to the stored one.
bool aiEndpointVerified(const velk::v1::AiStatus& status,
                        const std::optional<std::string>& testedEndpoint);

// The stored explanations of one finding (an unset finding id counts as ""), in status order.
std::vector<const velk::v1::AiAssessment*> aiFindingAssessments(const velk::v1::AiStatus& status,
                                                                std::string_view findingID);
// The daily leads, in status order.
std::vector<const velk::v1::AiAssessment*> aiLeads(const velk::v1::AiStatus& status);
// The leads section shows when AI is on or a lead is stored.
bool aiLeadsShown(const velk::v1::AiStatus& status);

// The model line of an assessment card: the model that answered when known, else the one asked.
std::string aiAssessmentModel(const velk::v1::AiAssessment& assessment);

// "2026-12-15 19:56:48 +0000": the send time in UTC, fractions of a second dropped.
std::string aiSendTimeText(int64_t sentAtUnixMs);

// The send history as one JSON object holding only the records; nothing when it cannot be
// encoded.
std::optional<std::string> aiHistoryExport(const velk::v1::AiStatus& status);

// Writes `bytes` to `path` whole or not at all (a temporary file beside it, then a rename).
bool writeFileAtomically(const std::string& path, std::string_view bytes);

}  // namespace velk::app::screens
