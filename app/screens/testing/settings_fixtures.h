#pragma once

// Values the settings screen's tests build alike.

#include <utility>

#include "app/model/findings.h"

namespace velk::app::screens::testing {

// A detection rule named by its id, in the given state.
inline DetectionRule detectionRule(const char* id, DetectionRule::State state) {
  DetectionRule rule;
  rule.id = id;
  rule.title = id;
  rule.state = std::move(state);
  return rule;
}

}  // namespace velk::app::screens::testing
