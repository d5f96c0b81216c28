#pragma once

// The host events noted for the daily leads. Apart from the case material so that the
// AI layer's stored memory (which keeps these candidates) does not pull in the flow and
// finding records a case is built from.

#include <cstdint>
#include <string>
#include <variant>

#include "core/records/enums.h"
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

}  // namespace velk::ai
