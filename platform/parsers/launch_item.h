#pragma once

// One launchd job definition read from its property-list dictionary. On Linux the launch-item
// collectors read systemd units and autostart entries into the same record; this reader
// serves the job definitions given as property lists.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/bundle/plist_value.h"

namespace velk::platform {

struct LaunchItemDefinition {
  std::optional<std::string> label;
  std::optional<std::string> program_path;
  bool run_at_load = false;
  bool keep_alive = false;
  bool disabled = false;
  std::optional<uint32_t> start_interval_seconds;
  bool has_calendar_schedule = false;

  static LaunchItemDefinition from_plist(const PlistDict& plist);
  bool operator==(const LaunchItemDefinition&) const = default;
};

}  // namespace velk::platform
