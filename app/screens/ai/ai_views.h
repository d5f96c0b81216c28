#pragma once

// What the AI views compute from the AI's model values, without a window: the AI settings
// form and its edits, which assessments each view lists, the send time of a record. The QML
// presenters (ai_views_presenters.h) only hand these to the views.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/ai/ai_views_backend.h"
#include "app/model/ai_values.h"

namespace velk::app::screens {

// The AI as the views reach it; the AI side implements it.
using ai::AiPreparation;
using ai::AiViewsBackend;

// The AI settings form: a draft of the configuration, the typed key, the mask terms one per
// line and the chosen preset. It reaches the core only through `takeSave`.
struct AiSettingsForm {
  AiConfiguration draft;
  std::string key;
  std::string masks;
  std::string provider = "openai";

  // Copies the stored configuration in; the typed key is left alone.
  void load(const AiStatus& status);
  // Picks a preset (or "custom") in the provider list and copies its endpoint and model.
  void chooseProvider(const std::string& id);
  // Copies the endpoint and model of the preset with this id; "custom" changes nothing.
  void applyPreset(const std::string& id);
  // The mask lines become the draft's terms (empty lines dropped, nothing trimmed); gives the
  // configuration and the key argument to save, and empties the typed key.
  std::pair<AiConfiguration, std::optional<std::string>> takeSave();
};

// The stored configuration with `enabled` changed, every other field as stored.
AiConfiguration aiConfigurationSwitched(const AiStatus& status, bool enabled);

// Whether the verified label shows: a tested endpoint equal to the stored one.
bool aiEndpointVerified(const AiStatus& status, const std::optional<std::string>& testedEndpoint);

// The stored explanations of one finding (an unset finding id counts as ""), in status order.
std::vector<const AiAssessment*> aiFindingAssessments(const AiStatus& status,
                                                      std::string_view findingID);
// The daily leads, in status order.
std::vector<const AiAssessment*> aiLeads(const AiStatus& status);
// The leads section shows when AI is on or a lead is stored.
bool aiLeadsShown(const AiStatus& status);

// The model line of an assessment card: the model that answered when known, else the one asked.
std::string aiAssessmentModel(const AiAssessment& assessment);

// A send record's status as the interface language words it: the core's five words each in
// their Chinese form (in English the core's own word); any other text as it stands.
std::string aiSendStatusText(const std::string& status);
// "2026-12-15 19:56:48 +0000": the send time in UTC, fractions of a second dropped.
std::string aiSendTimeText(int64_t sentAtUnixMs);

// Writes `bytes` to `path` whole or not at all (a temporary file beside it, then a rename).
// Returns 0, or the errno of the step that failed, so the user can be told why.
int writeFileAtomically(const std::string& path, std::string_view bytes);

}  // namespace velk::app::screens
