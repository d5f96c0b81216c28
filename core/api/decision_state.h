#pragma once

// The user's decisions as the engine holds them: the trust list (approvals), the block list
// and the rule settings.

#include "core/records/decision_records.h"

namespace velk::api {

struct DecisionState {
  core::TrustState trust;
  core::EnforcementState enforcement;
  core::RuleSettings rule_settings;
};

}  // namespace velk::api
