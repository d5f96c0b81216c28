/*
 * Stateless conversions from statuses, settings, arguments and core lists to values the dashboard
 * can show or send on. The functions don't call one another. The view model maps a status to its
 * phase on each status change, and runs the rule and block-list conversions while it applies a
 * snapshot.
 */
#include "app/viewmodel/dashboard_values.h"

#include <algorithm>
#include <array>
#include <variant>

namespace velk::app::viewmodel {

std::optional<CollectionSetupPhase> setupPhaseFor(const MonitoringStatus& status) {
  using K = MonitoringStatus::Kind;
  // There is no default case, so a compiler that warns about unhandled enumerators can point out a
  // new kind. The return after the switch covers a value outside the enumeration.
  switch (status.kind) {
    case K::kStopped:
      return CollectionSetupPhase::kStopped;
    case K::kActivatingExtension:
      return CollectionSetupPhase::kActivatingExtension;
    case K::kAwaitingUserApproval:
      return CollectionSetupPhase::kAwaitingExtensionApproval;
    case K::kEnablingFilter:
      return CollectionSetupPhase::kEnablingFilter;
    case K::kConnectingToProvider:
      return CollectionSetupPhase::kConnecting;
    case K::kRunning:
      return CollectionSetupPhase::kRunning;
    case K::kUnavailable:
      return std::nullopt;
  }
  return std::nullopt;
}

int64_t storedDatabaseLimitMB(const platform::Settings& defaults) {
  // A missing value becomes 0, which is not an allowed size and so falls back like any other: 75
  // gives 50, 200 stays 200.
  const int64_t stored = defaults.integer(kDatabaseLimitKey).value_or(0);
  constexpr std::array<int64_t, 5> kAllowed{20, 50, 100, 200, 500};
  return std::find(kAllowed.begin(), kAllowed.end(), stored) != kAllowed.end()
             ? stored
             : kDefaultStorageLimitMB;
}

bool startMonitoringRequested(const std::vector<std::string>& arguments) {
  return std::find(arguments.begin(), arguments.end(), kStartMonitoringArgument) != arguments.end();
}

std::vector<std::string> sortedBlockList(const std::vector<BlockedProgram>& programs) {
  std::vector<std::string> paths;
  paths.reserve(programs.size());
  // Duplicates are kept. Sorting removes the snapshot's own order, so the same programs listed
  // differently compare equal in the view model.
  for (const BlockedProgram& program : programs) paths.push_back(program.executablePath);
  // std::string compares by unsigned bytes through char_traits: UTF-8 byte order.
  std::sort(paths.begin(), paths.end());
  return paths;
}

std::vector<DetectionRule> visibleRules(const std::vector<DetectionRule>& rules) {
  std::vector<DetectionRule> shown;
  shown.reserve(rules.size());
  for (const DetectionRule& rule : rules) {
    const auto* skipped = std::get_if<DetectionRule::Skipped>(&rule.state);
    if (!skipped) {
      shown.push_back(rule);
      continue;
    }
    std::optional<std::vector<std::string>> remaining =
        DetectionRule::filterMissingCapabilities(skipped->missingCapabilities);
    if (!remaining) continue;
    // The input is const, so the rule is copied and only its capability list is replaced.
    DetectionRule kept = rule;
    kept.state = DetectionRule::Skipped{std::move(*remaining)};
    shown.push_back(std::move(kept));
  }
  return shown;
}

}  // namespace velk::app::viewmodel
