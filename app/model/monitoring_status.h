#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "app/model/hashing.h"

namespace velk::app {

// Why collection is unavailable, kept as values and worded each time it is read, so that a
// change of language re-words it: a row of the texts table and what fills its placeholders.
struct MonitoringReason {
  // A platform error named by its domain and code; worded as "（domain#code）" (English
  // " (domain#code)").
  struct ErrorTag {
    std::string domain;
    int64_t code = 0;
    friend bool operator==(const ErrorTag&, const ErrorTag&) = default;
  };
  // Texts (shown as they are), numbers and error tags.
  using Argument = std::variant<std::string, int64_t, ErrorTag>;

  // The texts table's Chinese row; empty for a reason that came already worded, which is then
  // its one text argument.
  std::string key;
  std::vector<Argument> arguments;

  static MonitoringReason worded(std::string text) { return {{}, {std::move(text)}}; }

  // The reason in the language in force.
  std::string text() const;

  friend bool operator==(const MonitoringReason&, const MonitoringReason&) = default;
};

// The state of the connection to the network filter.
struct MonitoringStatus {
  enum class Kind {
    kUnavailable,
    kStopped,
    kActivatingExtension,
    kAwaitingUserApproval,
    kEnablingFilter,
    kConnectingToProvider,
    kRunning
  };

  Kind kind = Kind::kStopped;
  // Only for kUnavailable: why.
  MonitoringReason reason;

  // With a reason already worded (the core's failures, which re-word themselves).
  static MonitoringStatus unavailable(std::string reason) {
    return {Kind::kUnavailable, MonitoringReason::worded(std::move(reason))};
  }
  static MonitoringStatus unavailable(MonitoringReason reason) {
    return {Kind::kUnavailable, std::move(reason)};
  }
  static MonitoringStatus of(Kind kind) { return {kind, {}}; }

  // The reason in the language in force; empty unless unavailable.
  std::string reasonText() const { return kind == Kind::kUnavailable ? reason.text() : ""; }

  // A short text for the status, in the language in force.
  std::string title() const;
  // What happens or what to do next; for kUnavailable the reason itself.
  std::string guidance() const;

  // Two unavailable statuses are equal when they read the same in the language in force.
  friend bool operator==(const MonitoringStatus& a, const MonitoringStatus& b) {
    return a.kind == b.kind && (a.kind != Kind::kUnavailable || a.reasonText() == b.reasonText());
  }
};

// Which host inventory kinds the core receives.
struct HostInventoryCoverage {
  struct Item {
    std::string name;
    bool available = false;
    friend bool operator==(const Item&, const Item&) = default;
  };

  bool launchItems = false;
  bool applications = false;
  bool processes = false;
  bool listeningSockets = false;
  bool processTraffic = false;
  bool networkConfiguration = false;
  bool securityPosture = false;
  bool systemExtensions = false;
  bool deviceManagement = false;

  // One item per kind, in field order, named in the language in force.
  std::vector<Item> items() const;
  int availableCount() const;

  friend bool operator==(const HostInventoryCoverage&, const HostInventoryCoverage&) = default;
};

// Which kinds of data the core receives.
struct CoreCapabilitySummary {
  bool networkMetadata = false;
  bool applicationAttribution = false;
  bool exactByteCounters = false;
  bool domainAttribution = false;
  bool applicationSignature = false;
  bool executablePath = false;
  bool processEvents = false;
  bool fileEvents = false;
  bool inboundFlows = false;
  HostInventoryCoverage hostInventories;

  // Names of what is not collected: seven capabilities first (process and file events never
  // count), then the missing inventory kinds. Empty when everything is collected.
  std::vector<std::string> missingItems() const;

  friend bool operator==(const CoreCapabilitySummary&, const CoreCapabilitySummary&) = default;
};

size_t hashValue(const HostInventoryCoverage::Item& item);

}  // namespace velk::app

VELK_APP_DECLARE_HASH(velk::app::HostInventoryCoverage::Item);
