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

using velk::v1::AiAssessment;
using velk::v1::AiConfiguration;
using velk::v1::AiPreparedRequest;
using velk::v1::AiStatus;

inline AiConfiguration ownService(bool enabled) {
  AiConfiguration c;
  c.set_enabled(enabled);
  c.set_provider(velk::v1::AI_PROVIDER_BYOS);
  c.set_endpoint("http://127.0.0.1:11434/v1/chat/completions");
  c.set_model_id("qwen3:14b");
  c.set_daily_case_limit(20);
  c.add_always_mask("acme");
  c.add_always_mask("  ");
  c.set_daily_leads_enabled(true);
  return c;
}

inline AiAssessment assessment(const std::string& id, velk::v1::AiPurpose purpose,
                               std::optional<std::string> finding) {
  AiAssessment a;
  a.set_id(id);
  a.set_purpose(purpose);
  if (finding) a.set_finding_id(*finding);
  a.set_requested_model("asked-model");
  return a;
}

inline AiPreparedRequest request(const std::string& id) {
  AiPreparedRequest r;
  r.set_request_id(id);
  r.set_endpoint("http://127.0.0.1:9/v1/chat/completions");
  r.set_body(std::string("{\"a\":\"\xff\"}"));
  return r;
}

inline bool same(const AiConfiguration& a, const AiConfiguration& b) {
  return a.SerializeAsString() == b.SerializeAsString();
}

class AiViewsTest : public ::testing::Test {
 protected:
  FakeAi ai;
  AiViewsController controller{ai};
  ScopedLanguage chinese{UILanguage::kSimplifiedChinese};
};

}  // namespace velk::app::screens::testing
