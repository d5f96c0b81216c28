#pragma once

// What the case builder is handed: the core's own records about one matter (a finding to
// explain, the host events of a daily lead batch, the probe of a connection test).

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "core/ai/case_document.h"
#include "core/ai/host_candidate.h"
#include "core/ai/placeholder.h"
#include "core/records/enums.h"
#include "core/records/finding_record.h"
#include "core/records/flow_record.h"

namespace velk::ai {

// The records of one case. At most 20 findings, and at most 40 flows and candidates
// together; the builder refuses more.
struct CaseMaterial {
  std::vector<core::SecurityFinding> findings;
  std::vector<core::NetworkFlow> flows;
  std::vector<HostCandidate> candidates;
  PayloadMode mode = PayloadMode::kExplain;
};

// A validated case, its exact text and the originals behind its aliases.
struct BuiltCase {
  Payload payload;
  std::string text;
  Originals originals;
};

}  // namespace velk::ai
