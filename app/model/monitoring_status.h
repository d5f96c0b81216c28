#pragma once

#include <string>
#include <vector>

#include "app/model/hashing.h"

namespace velk::app {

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
  // Only for kUnavailable: why, already in the interface language.
  std::string reason;

  static MonitoringStatus unavailable(std::string reason) {
    return {Kind::kUnavailable, std::move(reason)};
  }
  static MonitoringStatus of(Kind kind) { return {kind, {}}; }

  // A short text for the status, in the language in force.
  std::string title() const;
  // What happens or what to do next; for kUnavailable the reason itself.
  std::string guidance() const;

  friend bool operator==(const MonitoringStatus& a, const MonitoringStatus& b) {
    return a.kind == b.kind && (a.kind != Kind::kUnavailable || a.reason == b.reason);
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
