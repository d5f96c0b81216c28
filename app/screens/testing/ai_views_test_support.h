#pragma once

// What the AI views' presenter tests share: a configuration of the user's own service, stored
// assessments and prepared requests, and a fixture of a coordinator of the test's own under the
// views' controller, in Chinese.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/model/test_language.h"
#include "app/screens/ai/ai_views_controller.h"
#include "app/screens/testing/fake_ai_views_backend.h"

namespace velk::app::screens::testing {

inline AiConfiguration ownService(bool enabled) {
  AiConfiguration c;
  c.enabled = enabled;
  c.provider = AiProvider::ownService;
  c.endpoint = "http://127.0.0.1:11434/v1/chat/completions";
  c.modelID = "qwen3:14b";
  c.dailyCaseLimit = 20;
  c.alwaysMask = {"acme", "  "};
  c.dailyLeadsEnabled = true;
  return c;
}

// An assessment of `purpose`; an absent finding reads as "", as the AI side makes it.
inline AiAssessment assessment(const std::string& id, AiPurpose purpose,
                               std::optional<std::string> finding) {
  AiAssessment a;
  a.id = id;
  a.purpose = purpose;
  a.findingID = finding.value_or("");
  a.requestedModel = "asked-model";
  return a;
}

inline AiPreparedRequest request(const std::string& id) {
  AiPreparedRequest r;
  r.requestID = id;
  r.endpoint = "http://127.0.0.1:9/v1/chat/completions";
  r.body = std::string("{\"a\":\"\xff\"}");
  return r;
}

class AiViewsTest : public ::testing::Test {
 protected:
  FakeAi ai;
  AiViewsController controller{ai};
  ScopedLanguage chinese{UILanguage::kSimplifiedChinese};
};

}  // namespace velk::app::screens::testing
