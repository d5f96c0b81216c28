#pragma once

// What the dashboard shows of the offline location databases: the state of the open pair and
// the state of the last update check, and when an automatic check is due.

#include <cstdint>
#include <optional>
#include <string>

#include "app/client/core_error.h"
#include "app/viewmodel/location_database_status.h"
#include "platform/settings/settings.h"

namespace velk::app::viewmodel {

// The open pair: being looked for or opened at first; open; missing (none to open, or no core
// or updater); failed to open at start, with the error's description.
struct LocationDatabaseState {
  using Kind = LocationDatabaseStatus;
  Kind kind = Kind::kOpening;
  std::string text;  // only for kFailed
  static LocationDatabaseState failed(std::string text) { return {Kind::kFailed, std::move(text)}; }
  friend bool operator==(const LocationDatabaseState&, const LocationDatabaseState&) = default;
};

// The last update check: none since start; under way; nothing newer found; a newer pair
// installed and opened (text: its month); failed (the error itself, put into words where it is
// shown so that a language change redraws it; or, with no error to keep, a text).
struct LocationUpdateStatus {
  enum class Kind { kIdle, kChecking, kUpToDate, kUpdated, kFailed };
  Kind kind = Kind::kIdle;
  std::string text;                  // only for kUpdated, and kFailed without an error
  std::optional<ClientError> error;  // only for kFailed
  static LocationUpdateStatus of(Kind kind) { return {kind, {}, {}}; }
  static LocationUpdateStatus updated(std::string month) {
    return {Kind::kUpdated, std::move(month), {}};
  }
  static LocationUpdateStatus failed(std::string text) {
    return {Kind::kFailed, std::move(text), {}};
  }
  static LocationUpdateStatus failed(ClientError error) {
    return {Kind::kFailed, {}, std::move(error)};
  }
  friend bool operator==(const LocationUpdateStatus&, const LocationUpdateStatus&) = default;
};

// A check is at least this long after the last one that ended without error.
inline constexpr int64_t kLocationCheckIntervalMs = 86'400'000;
// The automatic loop looks this often.
inline constexpr int64_t kLocationLoopIntervalSeconds = 3'600;

// True when the automatic loop should check now: never checked, the last check at least a day
// ago, or the last check in the future (a clock that was set back).
bool locationCheckDue(const std::optional<platform::SettingDate>& last_checked,
                      int64_t now_unix_ms);

}  // namespace velk::app::viewmodel
