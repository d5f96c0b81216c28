#pragma once

// The connections screen without its drawing: which flows are rows, the program standings,
// the column widths, how the selection follows the rows, and every text of a table row and
// of the detail panel.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/model/findings.h"
#include "app/model/network_flow.h"
#include "app/model/risk_standing.h"
#include "app/model/uuid.h"
#include "app/services/application_summary.h"
#include "app/viewmodel/location_database_status.h"

namespace velk::app::screens {

enum class ConnectionFilter { kAll, kOutbound, kInbound, kRisky };
std::span<const ConnectionFilter> allConnectionFilters();
// "全部", "出站", "入站", "有风险" in the language in force.
std::string connectionFilterTitle(ConnectionFilter filter);

// The ids named by the findings' connection lists.
std::unordered_set<Uuid> riskyFlowIDs(std::span<const SecurityFinding> findings);

// Whether a flow passes the search: program name, domain (else address), address, location.
bool flowMatchesSearch(const NetworkFlow& flow, std::string_view search_text);

// The indexes of the rows, in the view model's order. The risky set is built only for
// `kRisky`.
std::vector<size_t> filteredFlowIndexes(std::span<const NetworkFlow> flows,
                                        std::span<const SecurityFinding> findings,
                                        ConnectionFilter filter, std::string_view search_text);

// Application id -> standing; summaries without one get no entry; a later duplicate wins.
std::unordered_map<std::string, RiskStanding> applicationStandings(
    std::span<const services::ApplicationSummary> summaries);

// The time column holds a time of day with seconds and a day period ("10:47:27 AM") whole;
// the two flexible columns give way down to the table of the smallest window (628 points).
struct ConnectionColumns {
  double application = 130;
  double destination = 180;
  friend bool operator==(const ConnectionColumns&, const ConnectionColumns&) = default;
};
inline constexpr double kProtocolColumnWidth = 92;
inline constexpr double kTrafficColumnWidth = 120;
inline constexpr double kTimeColumnWidth = 100;
ConnectionColumns connectionColumns(double table_width);

// What the selection becomes for a list of row ids.
struct SelectionUpdate {
  enum class Kind { kSelect, kKeep, kClear };
  Kind kind = Kind::kKeep;
  Uuid id;  // only for kSelect
  friend bool operator==(const SelectionUpdate& a, const SelectionUpdate& b) {
    return a.kind == b.kind && (a.kind != Kind::kSelect || a.id == b.id);
  }
};
SelectionUpdate selectionUpdate(std::span<const Uuid> row_ids, const std::optional<Uuid>& selected);

// The screen's rule for applying the update: on first appearance only a select applies;
// afterwards a changed update applies (keep changes nothing, clear clears).
class ConnectionSelection {
 public:
  // Returns the selection after the redraw with these rows.
  std::optional<Uuid> redraw(std::span<const Uuid> row_ids);
  void select(const Uuid& id) { selected_ = id; }
  const std::optional<Uuid>& selected() const { return selected_; }

 private:
  std::optional<Uuid> selected_;
  std::optional<SelectionUpdate> previous_;
};

// "%@ 个连接" with the grouped row count.
std::string connectionCountText(size_t rows);

struct EmptyStateTexts {
  std::string title;
  std::string detail;
  friend bool operator==(const EmptyStateTexts&, const EmptyStateTexts&) = default;
};
// "暂无连接" when the view model holds none, else "没有匹配的连接".
EmptyStateTexts connectionsEmptyState(bool view_model_has_flows);
EmptyStateTexts connectionDetailPlaceholder();

// --- One table row ---

struct ConnectionRowPresentation {
  std::string program;
  std::optional<RiskStanding> standing;
  // The domain (else the address), ":" and the port; never bracketed.
  std::string host;
  // Only with a domain: the address.
  std::optional<std::string> address;
  // Protocol and port, with the port's role and the address scope when known.
  std::string explanation;
  std::string protocol;
  std::string state;
  bool stateIsFailure = false;
  std::string sent;      // "↑ 1.5 MB"
  std::string received;  // "↓ 200 bytes"
  std::string time;      // hours, minutes, seconds
};
ConnectionRowPresentation connectionRow(const NetworkFlow& flow,
                                        const std::optional<RiskStanding>& standing);

// --- The detail panel ---

// "出站 · TCP · 已连接".
std::string connectionStatusLine(const NetworkFlow& flow);
// The location row: the destination's location text, else the database state's text.
std::string connectionLocationValue(const Destination& destination,
                                    LocationDatabaseStatus database);
// The first finding, in the view model's order, whose connection list names the flow.
const SecurityFinding* relatedFinding(const NetworkFlow& flow,
                                      std::span<const SecurityFinding> findings);
// "在“应用”中查看 %@".
std::string viewInApplicationsText(const NetworkFlow& flow);

struct KeyValueRow {
  std::string key;
  std::string value;
  bool monospaced = false;
  friend bool operator==(const KeyValueRow&, const KeyValueRow&) = default;
};
std::vector<KeyValueRow> connectionDestinationRows(const NetworkFlow& flow,
                                                   LocationDatabaseStatus database);
std::vector<KeyValueRow> connectionTrafficRows(const NetworkFlow& flow);

}  // namespace velk::app::screens
