/*
 * Turns flows, findings and trust decisions into one summary row for each application id, and
 * filters the same lists for a single application or finding. computeApplicationSummaries()
 * indexes findings by id and approvals by executable path, groups the flows, builds a row from
 * each group, adds rows for programs to keep without flows, and sorts last.
 * recomputeApplicationSummaries() wraps this and replaces the published list only on a change. The
 * flow index reuses unchanged lists by pointer, which makes comparing two indexes cheap.
 */
#include "app/services/application_summary.h"

#include <QString>
#include <algorithm>
#include <filesystem>
#include <limits>
#include <unordered_set>

namespace velk::app::services {
namespace {

// Shared by the rows' connection counts and activeApplicationCount(), so both mean the same states
// by active.
bool isActive(const NetworkFlow& flow) {
  return flow.state == ConnectionState::kConnecting || flow.state == ConnectionState::kEstablished;
}

// critical 0 .. low 3, acknowledged 4, none 5.
int rank(const ApplicationSummary& s) {
  // The level's numeric value rises with severity, so subtracting from 3 puts the most severe
  // first: critical is 3 and ranks 0, low is 0 and ranks 3.
  if (s.riskLevel) return 3 - static_cast<int>(*s.riskLevel);
  return s.acknowledgedFindingCount >= 1 ? 4 : 5;
}

// A row's findings' standing: their highest severity and their count.
void countFindings(ApplicationSummary& s, std::span<const SecurityFinding* const> findings) {
  for (const SecurityFinding* finding : findings) {
    // Without findings the level stays unset, which rank() places behind every severity.
    if (!s.riskLevel || finding->severity > *s.riskLevel) s.riskLevel = finding->severity;
  }
  s.findingCount = static_cast<int64_t>(findings.size());
}

// A row for a program the list of flows no longer holds: its identity and last activity, no
// counts of flows, its findings' standing and its approvals' count as for any row.
ApplicationSummary retainedRow(
    ApplicationIdentity application, Date last_seen,
    const std::unordered_map<std::string, std::vector<const SecurityFinding*>>& findings_by_app,
    const std::unordered_map<std::string, int64_t>& acknowledged) {
  ApplicationSummary s;
  s.application = std::move(application);
  s.lastSeenAt = last_seen;
  // Findings are looked up by application id but approvals by executable path, so a program
  // without a path can have findings here and no acknowledged count.
  if (auto it = findings_by_app.find(s.application.id()); it != findings_by_app.end()) {
    countFindings(s, it->second);
  }
  if (s.application.executablePath) {
    if (auto it = acknowledged.find(*s.application.executablePath); it != acknowledged.end()) {
      s.acknowledgedFindingCount = it->second;
    }
  }
  return s;
}

// Adds rows for programs that no group of flows produced, in two passes. The first carries over
// earlier rows that are selected or have a decision on their path; the second makes new rows for
// decided paths that are still unlisted. `ids` and `listed_paths` grow with every added row, so
// the second pass sees what the first one kept and no id is added twice.
void keepRetained(
    std::vector<ApplicationSummary>& rows, const SummaryRetention& retention,
    std::span<const TrustedBehavior> trusted,
    const std::unordered_map<std::string, std::vector<const SecurityFinding*>>& findings_by_app,
    const std::unordered_map<std::string, int64_t>& acknowledged) {
  // Paths whose decisions keep a program listed, in the order the decisions come.
  std::vector<std::string> decided;
  // The set drops repeated paths, while the vector beside it keeps their order, so the added rows
  // don't depend on hash order.
  std::unordered_set<std::string> decided_set;
  const auto decide = [&](const std::string& path) {
    if (!path.empty() && decided_set.insert(path).second) decided.push_back(path);
  };
  for (const BlockedProgram& p : retention.blocked) decide(p.executablePath);
  for (const TrustedBehavior& b : trusted) decide(b.subject.executablePath);
  // With nothing to keep, the sets over all rows needn't be built.
  if (!retention.selected && decided.empty()) return;
  std::unordered_set<std::string> ids;
  std::unordered_set<std::string> listed_paths;
  for (const ApplicationSummary& row : rows) {
    ids.insert(row.id());
    if (row.application.executablePath) listed_paths.insert(*row.application.executablePath);
  }
  for (const ApplicationSummary& before : retention.previous) {
    const std::string id = before.id();
    if (ids.contains(id)) continue;
    const std::optional<std::string>& path = before.application.executablePath;
    const bool selected = retention.selected && *retention.selected == id;
    // One row is enough to show a decision. If two earlier rows with different ids share a blocked
    // path and neither has flows, the first is kept and lists the path, and the second is dropped
    // unless it is the selected one.
    const bool kept_by_decision =
        path && decided_set.contains(*path) && !listed_paths.contains(*path);
    if (!selected && !kept_by_decision) continue;
    // Only the identity and the last activity carry over; the standing is counted again from the
    // current findings and approvals.
    rows.push_back(
        retainedRow(before.application, before.lastSeenAt, findings_by_app, acknowledged));
    ids.insert(id);
    if (path) listed_paths.insert(*path);
  }
  for (const std::string& path : decided) {
    if (listed_paths.contains(path)) continue;
    ApplicationIdentity identity;
    identity.executablePath = path;
    identity.name = std::filesystem::path(path).filename().string();
    // A path that ends in a slash has an empty file name: "/opt/tool/" is then named by the whole
    // path.
    if (identity.name.empty()) identity.name = path;
    // The id can be taken even though the path is unlisted; insert() checks and records it in one
    // step.
    if (!ids.insert(identity.id()).second) continue;
    // No flow or earlier row tells when this program was last active, so the date is a default
    // one.
    rows.push_back(retainedRow(std::move(identity), Date{}, findings_by_app, acknowledged));
    listed_paths.insert(path);
  }
}

}  // namespace

std::optional<RiskStanding> ApplicationSummary::standing() const {
  // Open findings outweigh approvals, in the same precedence as rank(); the two must change
  // together or rows would sort by another standing than they show.
  if (riskLevel) return RiskStanding::severity(*riskLevel);
  if (acknowledgedFindingCount >= 1) return RiskStanding::acknowledged();
  return std::nullopt;
}

int64_t saturatingAdd(int64_t a, int64_t b) {
  int64_t sum = 0;
  // A sum can overflow only when both numbers have the same sign, so the sign of `b` tells which
  // limit was passed: the maximum plus 1 stays the maximum, the minimum minus 1 stays the minimum.
  if (__builtin_add_overflow(a, b, &sum)) {
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  return sum;
}

SummaryOrder::SummaryOrder(const QLocale& locale) : collator_(locale) {
  // Runs of digits compare by value, so "tool2" comes before "tool10".
  collator_.setNumericMode(true);
  collator_.setCaseSensitivity(Qt::CaseInsensitive);
}

int SummaryOrder::compareNames(const std::string& a, const std::string& b) const {
  return collator_.compare(QString::fromStdString(a), QString::fromStdString(b));
}

bool SummaryOrder::precedes(const ApplicationSummary& a, const ApplicationSummary& b) const {
  const int ra = rank(a);
  const int rb = rank(b);
  if (ra != rb) return ra < rb;
  const int names =
      compareNames(applicationDisplayName(a.application), applicationDisplayName(b.application));
  if (names != 0) return names < 0;
  // Names can collate as equal, for instance when they differ only in letter case. The id then
  // decides, so the order of such rows doesn't depend on the order they arrive in.
  return a.application.id() < b.application.id();
}

std::optional<ApplicationSummary> makeApplicationSummary(
    std::span<const NetworkFlow* const> flows, std::span<const SecurityFinding* const> findings,
    const std::unordered_map<std::string, int64_t>& acknowledged_counts) {
  // The latest flow supplies the row's identity and time, so there is no row to build without at
  // least one.
  if (flows.empty()) return std::nullopt;
  ApplicationSummary s;
  const NetworkFlow* latest = flows.front();
  std::unordered_set<std::string> paths;
  std::unordered_set<std::string> destinations;
  for (const NetworkFlow* flow : flows) {
    // Only a strictly later flow takes over, so among equal timestamps the first one supplies the
    // identity.
    if (flow->timestamp.secondsSince1970 > latest->timestamp.secondsSince1970) latest = flow;
    if (flow->application.executablePath) paths.insert(*flow->application.executablePath);
    if (isActive(*flow)) ++s.activeConnectionCount;
    // The domain stands for the host when it is known, so one domain reached at two addresses on
    // port 443 is one destination, while the same domain on ports 80 and 443 is two.
    const std::string& host =
        flow->destination.domain ? *flow->destination.domain : flow->destination.ipAddress;
    destinations.insert(host + ":" + std::to_string(flow->destination.port));
    // Both byte totals stop at the int64 limit, since a signed overflow would be undefined
    // behavior.
    s.totalBytesSent = saturatingAdd(s.totalBytesSent, flow->bytesSent);
    s.totalBytesReceived = saturatingAdd(s.totalBytesReceived, flow->bytesReceived);
  }
  s.application = latest->application;
  s.lastSeenAt = latest->timestamp;
  s.connectionCount = static_cast<int64_t>(flows.size());
  s.uniqueDestinationCount = static_cast<int64_t>(destinations.size());
  countFindings(s, findings);
  // Flows under one id may name several executables, and the approvals of each count once: paths
  // with 2 and 3 acknowledged findings give 5, however many flows name them.
  for (const std::string& path : paths) {
    if (auto it = acknowledged_counts.find(path); it != acknowledged_counts.end()) {
      s.acknowledgedFindingCount = saturatingAdd(s.acknowledgedFindingCount, it->second);
    }
  }
  return s;
}

std::vector<ApplicationSummary> computeApplicationSummaries(
    std::span<const NetworkFlow> flows, std::span<const SecurityFinding> findings,
    std::span<const TrustedBehavior> trusted_behaviors, const SummaryOrder& order) {
  // Even with this default retention, the paths in `trusted_behaviors` still get rows when they
  // have no flows.
  return computeApplicationSummaries(flows, findings, trusted_behaviors, order, SummaryRetention{});
}

// A row built from flows counts at least one connection, because makeApplicationSummary() returns
// nothing for an empty group; zero therefore marks a row added by keepRetained().
bool isRetainedSummary(const ApplicationSummary& summary) { return summary.connectionCount == 0; }

std::vector<ApplicationSummary> computeApplicationSummaries(
    std::span<const NetworkFlow> flows, std::span<const SecurityFinding> findings,
    std::span<const TrustedBehavior> trusted_behaviors, const SummaryOrder& order,
    const SummaryRetention& retention) {
  // Holds pointers into the caller's span, as the flow groups below do, so the elements must stay
  // in place until the rows are built.
  std::unordered_map<std::string, std::vector<const SecurityFinding*>> findings_by_app;
  for (const SecurityFinding& finding : findings) {
    findings_by_app[finding.application.id()].push_back(&finding);
  }
  std::unordered_map<std::string, int64_t> acknowledged;
  for (const TrustedBehavior& trusted : trusted_behaviors) {
    int64_t& count = acknowledged[trusted.subject.executablePath];
    // Several decisions on one executable add up; a path seen for the first time starts at zero.
    count = saturatingAdd(count, trusted.suppressedFindings);
  }
  // Groups keep the order in which programs first appear, so the work does not depend on
  // hash order; the final sort is total anyway.
  std::unordered_map<std::string, size_t> group_of;
  std::vector<std::pair<std::string, std::vector<const NetworkFlow*>>> groups;
  for (const NetworkFlow& flow : flows) {
    std::string id = flow.application.id();
    // groups.size() is the index the new group is about to get, so this has to come before the
    // group is added. Flows of a, b and a again go to groups 0, 1 and 0.
    auto [it, inserted] = group_of.try_emplace(id, groups.size());
    if (inserted) groups.emplace_back(std::move(id), std::vector<const NetworkFlow*>{});
    groups[it->second].second.push_back(&flow);
  }
  std::vector<ApplicationSummary> summaries;
  summaries.reserve(groups.size());
  // Gives the reference below something to bind to when an application has no findings, without a
  // temporary copy of a list that exists.
  static const std::vector<const SecurityFinding*> kNone;
  for (const auto& [id, group] : groups) {
    auto it = findings_by_app.find(id);
    const auto& own = it == findings_by_app.end() ? kNone : it->second;
    if (auto s = makeApplicationSummary(group, own, acknowledged)) summaries.push_back(*s);
  }
  // Has to follow the rows from flows, to know what is listed already, and precede the sort, so
  // that kept rows take their place among the others.
  keepRetained(summaries, retention, trusted_behaviors, findings_by_app, acknowledged);
  std::sort(summaries.begin(), summaries.end(),
            [&](const ApplicationSummary& a, const ApplicationSummary& b) {
              return order.precedes(a, b);
            });
  return summaries;
}

bool recomputeApplicationSummaries(std::vector<ApplicationSummary>& published,
                                   std::span<const NetworkFlow> flows,
                                   std::span<const SecurityFinding> findings,
                                   std::span<const TrustedBehavior> trusted_behaviors,
                                   const SummaryOrder& order, const SummaryRetention& retention) {
  auto rows = computeApplicationSummaries(flows, findings, trusted_behaviors, order, retention);
  // Rows are sorted by a total order, so the comparison isn't misled by a mere change in the order
  // of flows between applications. On false the published vector and references into it stay as
  // they were.
  if (rows == published) return false;
  published = std::move(rows);
  return true;
}

int64_t activeApplicationCount(std::span<const NetworkFlow> flows) {
  // A set, so an application with many active flows counts once.
  std::unordered_set<std::string> ids;
  for (const NetworkFlow& flow : flows) {
    if (isActive(flow)) ids.insert(flow.application.id());
  }
  return static_cast<int64_t>(ids.size());
}

int64_t highRiskFindingCount(std::span<const SecurityFinding> findings) {
  return std::count_if(findings.begin(), findings.end(), [](const SecurityFinding& f) {
    return f.severity == RiskLevel::kHigh || f.severity == RiskLevel::kCritical;
  });
}

std::vector<NetworkFlow> flowsFor(const ApplicationIdentity& application,
                                  std::span<const NetworkFlow> flows) {
  const std::string id = application.id();
  std::vector<NetworkFlow> out;
  for (const NetworkFlow& flow : flows) {
    if (flow.application.id() == id) out.push_back(flow);
  }
  return out;
}

ApplicationFlowIndex indexFlowsByApplication(std::span<const NetworkFlow> flows,
                                             const ApplicationFlowIndex* previous) {
  // Grouped by reference first: a program whose flows equal its previous list keeps that list
  // without a copy of its flows being made.
  std::unordered_map<std::string, std::vector<const NetworkFlow*>> lists;
  for (const NetworkFlow& flow : flows) lists[flow.application.id()].push_back(&flow);
  ApplicationFlowIndex index;
  index.reserve(lists.size());
  for (auto& [id, list] : lists) {
    if (previous) {
      const auto it = previous->find(id);
      // The sizes must be compared first: this form of std::equal reads as many elements from the
      // earlier list as the new one has, and would run past the end of a shorter one. The same
      // flows in another order count as changed.
      if (it != previous->end() && it->second->size() == list.size() &&
          std::equal(
              list.begin(), list.end(), it->second->begin(),
              [](const NetworkFlow* now, const NetworkFlow& before) { return *now == before; })) {
        // Both indexes now own the same list, so it outlives the earlier index, and
        // sameApplicationFlows() recognizes it by its pointer.
        index.emplace(id, it->second);
        continue;
      }
    }
    std::vector<NetworkFlow> own;
    own.reserve(list.size());
    for (const NetworkFlow* flow : list) own.push_back(*flow);
    index.emplace(id, std::make_shared<const std::vector<NetworkFlow>>(std::move(own)));
  }
  return index;
}

bool sameApplicationFlows(const ApplicationFlowIndex& a, const ApplicationFlowIndex& b) {
  // With equal sizes, finding every id of `a` in `b` also proves that `b` has no others.
  if (a.size() != b.size()) return false;
  for (const auto& [id, list] : a) {
    const auto it = b.find(id);
    // Compares the pointers and not the flows. Two indexes built independently from the same flows
    // therefore differ; the result is meaningful when one was built with the other as `previous`.
    if (it == b.end() || it->second != list) return false;
  }
  return true;
}

std::vector<SecurityFinding> findingsFor(const ApplicationIdentity& application,
                                         std::span<const SecurityFinding> findings) {
  const std::string id = application.id();
  std::vector<SecurityFinding> out;
  for (const SecurityFinding& finding : findings) {
    if (finding.application.id() == id) out.push_back(finding);
  }
  return out;
}

std::vector<FileActivity> fileActivitiesFor(const ApplicationIdentity& application,
                                            std::span<const NetworkFlow> flows,
                                            std::span<const FileActivity> activities) {
  std::unordered_set<std::string> instances;
  std::unordered_set<int64_t> process_ids;
  const std::string id = application.id();
  // Read in place: a program may hold thousands of flows, and none needs copying here.
  for (const NetworkFlow& flow : flows) {
    if (flow.application.id() != id) continue;
    if (flow.application.processInstanceID) instances.insert(*flow.application.processInstanceID);
    if (flow.application.processID) process_ids.insert(*flow.application.processID);
  }
  std::vector<FileActivity> out;
  for (const FileActivity& activity : activities) {
    // An instance is the process id and its version, as in "412:3", which tells apart processes
    // that had the same id one after another. As soon as one flow carries an instance, bare
    // process ids are no longer used: version 4 of process 412 doesn't match, nor does a process
    // known only by its id.
    const bool match = instances.empty()
                           ? process_ids.contains(activity.processID)
                           : instances.contains(std::to_string(activity.processID) + ":" +
                                                std::to_string(activity.processVersion));
    if (match) out.push_back(activity);
  }
  return out;
}

std::vector<FileNetworkCorrelation> fileNetworkCorrelationsFor(
    const ApplicationIdentity& application, std::span<const NetworkFlow> flows,
    std::span<const FileNetworkCorrelation> correlations) {
  // A correlation names a flow and not an application, so the flows are the link between them; a
  // correlation whose flow isn't in `flows` is left out.
  std::unordered_set<Uuid> ids;
  const std::string id = application.id();
  for (const NetworkFlow& flow : flows) {
    if (flow.application.id() == id) ids.insert(flow.id);
  }
  std::vector<FileNetworkCorrelation> out;
  for (const FileNetworkCorrelation& c : correlations) {
    if (ids.contains(c.flowID)) out.push_back(c);
  }
  return out;
}

std::vector<NetworkFlow> relatedFlows(const SecurityFinding& finding,
                                      std::span<const NetworkFlow> flows) {
  // The result follows the order of `flows`, not that of the finding's ids, and ids without a flow
  // in the list are passed over.
  const std::unordered_set<Uuid> ids(finding.connectionIDs.begin(), finding.connectionIDs.end());
  std::vector<NetworkFlow> out;
  for (const NetworkFlow& flow : flows) {
    if (ids.contains(flow.id)) out.push_back(flow);
  }
  return out;
}

std::vector<FileActivity> relatedFileActivities(const SecurityFinding& finding,
                                                std::span<const FileActivity> activities) {
  // The set makes each lookup constant time on average, so the cost doesn't grow with ids times
  // activities.
  const std::unordered_set<Uuid> ids(finding.fileActivityIDs.begin(),
                                     finding.fileActivityIDs.end());
  std::vector<FileActivity> out;
  for (const FileActivity& a : activities) {
    if (ids.contains(a.id)) out.push_back(a);
  }
  return out;
}

}  // namespace velk::app::services
