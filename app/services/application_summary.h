#pragma once

// The per-program rows of the applications screen and the queries the detail screens make of
// the dashboard's lists. Everything here is computed from plain lists; nothing talks to the
// core.

#include <QCollator>
#include <QLocale>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/model/file_activity.h"
#include "app/model/findings.h"
#include "app/model/network_flow.h"
#include "app/model/risk_standing.h"

namespace velk::app::services {

struct ApplicationSummary {
  ApplicationIdentity application;
  int64_t connectionCount = 0;
  int64_t activeConnectionCount = 0;
  int64_t uniqueDestinationCount = 0;
  int64_t totalBytesSent = 0;
  int64_t totalBytesReceived = 0;
  Date lastSeenAt;
  std::optional<RiskLevel> riskLevel;
  int64_t findingCount = 0;
  int64_t acknowledgedFindingCount = 0;

  std::string id() const { return application.id(); }
  // The severity when there is one, else acknowledged when approvals hide findings.
  std::optional<RiskStanding> standing() const;

  friend bool operator==(const ApplicationSummary&, const ApplicationSummary&) = default;
};

// Adds two byte counters; a sum past the largest signed 64-bit value stays there (and one
// below the smallest stays at the smallest, though counters are never negative).
int64_t saturatingAdd(int64_t a, int64_t b);

// Orders names the way a file browser does: embedded numbers by value, case ignored, in the
// locale given (the tests pin one so the order does not follow the machine).
class SummaryOrder {
 public:
  explicit SummaryOrder(const QLocale& locale = QLocale());
  // True when `a` belongs before `b`: standing first (critical .. low, acknowledged, none),
  // then the localised name, then the plain identifier.
  bool precedes(const ApplicationSummary& a, const ApplicationSummary& b) const;
  int compareNames(const std::string& a, const std::string& b) const;

 private:
  QCollator collator_;
};

// The summary of one program's flows (none for an empty list).
std::optional<ApplicationSummary> makeApplicationSummary(
    std::span<const NetworkFlow* const> flows, std::span<const SecurityFinding* const> findings,
    const std::unordered_map<std::string, int64_t>& acknowledged_counts);

// All rows, sorted: one pass over findings, approvals and flows, then one sort. Programs with
// findings but no flow get no row.
std::vector<ApplicationSummary> computeApplicationSummaries(
    std::span<const NetworkFlow> flows, std::span<const SecurityFinding> findings,
    std::span<const TrustedBehavior> trusted_behaviors, const SummaryOrder& order);

// What keeps a program listed while the list of flows holds none of its flows (the storage
// limit evicted them, or they aged out): it is the selected one, so it stays until the user
// leaves it, or it is blocked or has an approved behaviour, so the decision stays in sight.
// Such a row keeps its program and its last activity from `previous` (the rows published
// before) and counts 0 connections, 0 destinations and 0 bytes: the counts are of the flows
// in the list. A blocked or approved program never seen in `previous` gets a row named by
// its executable path, without a last activity.
struct SummaryRetention {
  std::span<const ApplicationSummary> previous;
  std::optional<std::string> selected;
  std::span<const BlockedProgram> blocked;
};

// computeApplicationSummaries with the rows that `retention` keeps, sorted among the others.
std::vector<ApplicationSummary> computeApplicationSummaries(
    std::span<const NetworkFlow> flows, std::span<const SecurityFinding> findings,
    std::span<const TrustedBehavior> trusted_behaviors, const SummaryOrder& order,
    const SummaryRetention& retention);

// Writes `published` only when the new rows differ; true when it wrote.
bool recomputeApplicationSummaries(std::vector<ApplicationSummary>& published,
                                   std::span<const NetworkFlow> flows,
                                   std::span<const SecurityFinding> findings,
                                   std::span<const TrustedBehavior> trusted_behaviors,
                                   const SummaryOrder& order,
                                   const SummaryRetention& retention = {});
// True when a row counts no flow: a program kept listed by SummaryRetention.
bool isRetainedSummary(const ApplicationSummary& summary);

// The counts of the overview.
int64_t activeApplicationCount(std::span<const NetworkFlow> flows);
int64_t highRiskFindingCount(std::span<const SecurityFinding> findings);

// The per-program and per-finding queries, each in the order of the list it reads.
std::vector<NetworkFlow> flowsFor(const ApplicationIdentity& application,
                                  std::span<const NetworkFlow> flows);
// Each program's flows by ApplicationIdentity::id(), in the order of `flows`. A program whose
// flows equal those in `previous` keeps the previous list itself, so a reader can tell an
// unchanged program by its pointer alone.
using ApplicationFlowIndex =
    std::unordered_map<std::string, std::shared_ptr<const std::vector<NetworkFlow>>>;
ApplicationFlowIndex indexFlowsByApplication(std::span<const NetworkFlow> flows,
                                             const ApplicationFlowIndex* previous);
// True when both hold the same programs with the same lists (by pointer).
bool sameApplicationFlows(const ApplicationFlowIndex& a, const ApplicationFlowIndex& b);
std::vector<SecurityFinding> findingsFor(const ApplicationIdentity& application,
                                         std::span<const SecurityFinding> findings);
std::vector<FileActivity> fileActivitiesFor(const ApplicationIdentity& application,
                                            std::span<const NetworkFlow> flows,
                                            std::span<const FileActivity> activities);
std::vector<FileNetworkCorrelation> fileNetworkCorrelationsFor(
    const ApplicationIdentity& application, std::span<const NetworkFlow> flows,
    std::span<const FileNetworkCorrelation> correlations);
std::vector<NetworkFlow> relatedFlows(const SecurityFinding& finding,
                                      std::span<const NetworkFlow> flows);
std::vector<FileActivity> relatedFileActivities(const SecurityFinding& finding,
                                                std::span<const FileActivity> activities);

}  // namespace velk::app::services
