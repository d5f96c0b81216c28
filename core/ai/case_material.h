#pragma once

// What the case builder is handed: the core's own records about one matter (a finding to
// explain, the host events of a daily lead batch, the probe of a connection test).

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "core/ai/case_document.h"
#include "core/ai/placeholder.h"
#include "core/records/enums.h"
#include "core/records/finding_record.h"
#include "core/records/flow_record.h"
#include "core/records/inventory_item_records.h"

namespace velk::ai {

// A host event noted for the daily leads: a launch item added or modified, or a parent
// and child process pair.
struct LaunchItemEvent {
  core::LaunchItem item;
  LaunchItemChange change = LaunchItemChange::kAdded;

  friend bool operator==(const LaunchItemEvent&, const LaunchItemEvent&) = default;
};

struct ParentChildEvent {
  core::ProcessRecord parent;
  core::ProcessRecord child;

  friend bool operator==(const ParentChildEvent&, const ParentChildEvent&) = default;
};

using LocalHostEvent = std::variant<LaunchItemEvent, ParentChildEvent>;

struct HostCandidate {
  std::string id;   // canonical UUID text
  std::string key;  // at most 512 bytes
  int64_t observed_at = 0;
  LocalHostEvent event;

  friend bool operator==(const HostCandidate&, const HostCandidate&) = default;
};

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
