/*
 * Turns recorded flows, security findings and program summaries into the rows, filters, texts and
 * selection of the connections screen. Filtering yields indexes into the caller's flows, and a
 * row's texts are built separately, one flow at a time, so a long list can be filtered without
 * formatting anything. Standings are worked out per program beforehand and handed to the row
 * builder. ConnectionSelection alone carries state from one call to the next; the free functions
 * work from their arguments and the current interface language.
 */
#include "app/screens/connections/connections.h"

#include <algorithm>
#include <array>

#include "app/model/destination_context_presentation.h"
#include "app/model/localization.h"
#include "app/model/localized_date.h"
#include "app/screens/text_search.h"
#include "app/ui/flow_row.h"
#include "platform/parsers/public_address.h"

namespace velk::app::screens {

namespace {

constexpr std::array kFilters = {ConnectionFilter::kAll, ConnectionFilter::kOutbound,
                                 ConnectionFilter::kInbound, ConnectionFilter::kRisky};

// An empty search matches every flow. Otherwise one hit in the program name, domain, IP address or
// location is enough.
bool matches(const NetworkFlow& flow, const SearchText& search) {
  if (search.empty()) return true;
  const Destination& d = flow.destination;
  if (search.foundIn(applicationDisplayName(flow.application))) return true;
  if (search.foundIn(d.domain ? *d.domain : d.ipAddress)) return true;
  // With a domain the line above looked only at the domain, so this one lets a search for the
  // address find the flow too.
  if (search.foundIn(d.ipAddress)) return true;
  return search.foundIn(d.locationText());
}

std::string hostText(const Destination& d) {
  return (d.domain ? *d.domain : d.ipAddress) + ":" + std::to_string(d.port);
}

}  // namespace

std::span<const ConnectionFilter> allConnectionFilters() { return kFilters; }

std::string connectionFilterTitle(ConnectionFilter filter) {
  switch (filter) {
    case ConnectionFilter::kAll:
      return localize("全部");
    case ConnectionFilter::kOutbound:
      return localize("出站");
    case ConnectionFilter::kInbound:
      return localize("入站");
    case ConnectionFilter::kRisky:
      break;
  }
  return localize("有风险");
}

// An ID named by several findings is kept once. IDs of flows that are no longer in the list may be
// included, which does no harm because the set is only used for lookups.
std::unordered_set<Uuid> riskyFlowIDs(std::span<const SecurityFinding> findings) {
  std::unordered_set<Uuid> ids;
  for (const SecurityFinding& finding : findings) {
    ids.insert(finding.connectionIDs.begin(), finding.connectionIDs.end());
  }
  return ids;
}

// Prepares the search text anew on each call; for a whole list, filteredFlowIndexes prepares it
// once.
bool flowMatchesSearch(const NetworkFlow& flow, std::string_view search_text) {
  return matches(flow, SearchText(search_text));
}

// Returns positions in `flows`, in ascending order, so they only mean something together with that
// same list. A flow must pass both the filter and the search.
std::vector<size_t> filteredFlowIndexes(std::span<const NetworkFlow> flows,
                                        std::span<const SecurityFinding> findings,
                                        ConnectionFilter filter, std::string_view search_text) {
  // The set is built only for the risky filter; the other filters never read the findings.
  const std::unordered_set<Uuid> risky =
      filter == ConnectionFilter::kRisky ? riskyFlowIDs(findings) : std::unordered_set<Uuid>{};
  const SearchText search(search_text);
  std::vector<size_t> rows;
  rows.reserve(flows.size());
  for (size_t i = 0; i < flows.size(); ++i) {
    const NetworkFlow& flow = flows[i];
    bool passes = true;
    switch (filter) {
      case ConnectionFilter::kAll:
        break;
      case ConnectionFilter::kOutbound:
        passes = flow.direction == FlowDirection::kOutbound;
        break;
      case ConnectionFilter::kInbound:
        passes = flow.direction == FlowDirection::kInbound;
        break;
      case ConnectionFilter::kRisky:
        passes = risky.count(flow.id) != 0;
        break;
    }
    // The filter is tested first, so flows it rejects cost no text search.
    if (passes && matches(flow, search)) rows.push_back(i);
  }
  return rows;
}

// Keyed by application ID. A program without a standing gets no entry, so a failed lookup means
// "no standing". If an ID occurs twice, the later summary that has a standing wins.
std::unordered_map<std::string, RiskStanding> applicationStandings(
    std::span<const services::ApplicationSummary> summaries) {
  std::unordered_map<std::string, RiskStanding> standings;
  for (const auto& summary : summaries) {
    const auto standing =
        riskStanding(summary.riskLevel, summary.acknowledgedFindingCount > 0 ? 1 : 0);
    if (standing) standings.insert_or_assign(summary.application.id(), *standing);
  }
  return standings;
}

ConnectionColumns connectionColumns(double table_width) {
  double available = table_width - kProtocolColumnWidth - kTrafficColumnWidth - kTimeColumnWidth;
  // Written as a negation so that NaN also ends up as 0, as does a table narrower than its fixed
  // columns.
  if (!(available > 0)) available = 0;
  ConnectionColumns columns;
  const ConnectionColumns least;
  // The program column takes 1.1 parts of 2.7 and the destination the rest: 540 available gives
  // 220 and 320, if both exceed their minimums. The minimums are the defaults of
  // ConnectionColumns, and in a narrow table they can add up to more than is available.
  columns.application = std::max(available * 1.1 / 2.7, least.application);
  columns.destination = std::max(available - columns.application, least.destination);
  return columns;
}

// Keeps a selection that is still among the rows, otherwise picks the first row, or clears when
// there are no rows.
SelectionUpdate selectionUpdate(std::span<const Uuid> row_ids,
                                const std::optional<Uuid>& selected) {
  if (selected && std::find(row_ids.begin(), row_ids.end(), *selected) != row_ids.end()) {
    return {SelectionUpdate::Kind::kKeep, {}};
  }
  if (row_ids.empty()) return {SelectionUpdate::Kind::kClear, {}};
  return {SelectionUpdate::Kind::kSelect, row_ids.front()};
}

// Applies an update only when it differs from that of the previous redraw. With rows A and B and
// nothing selected, the first call selects A and the second yields "keep"; if a filter then leaves
// only B, the update becomes "select B" and is applied.
std::optional<Uuid> ConnectionSelection::redraw(std::span<const Uuid> row_ids) {
  const SelectionUpdate update = selectionUpdate(row_ids, selected_);
  const bool first = !previous_.has_value();
  if (first) {
    // A clear is not applied on the first redraw, so a selection made before any rows arrived
    // survives an empty list and is kept once its row appears.
    if (update.kind == SelectionUpdate::Kind::kSelect) selected_ = update.id;
  } else if (!(update == *previous_)) {
    if (update.kind == SelectionUpdate::Kind::kSelect) selected_ = update.id;
    if (update.kind == SelectionUpdate::Kind::kClear) selected_.reset();
  }
  previous_ = update;
  return selected_;
}

std::string connectionCountText(size_t rows) {
  return format(localizeCount("%@ 个连接", static_cast<int64_t>(rows)),
                {FormatArg(groupedInteger(static_cast<int64_t>(rows)))});
}

// Tells an empty capture from a filter or search that hides everything, so the flag must describe
// the unfiltered flows.
EmptyStateTexts connectionsEmptyState(bool view_model_has_flows) {
  if (!view_model_has_flows) {
    return {localize("暂无连接"), localize("开始采集后，真实连接会显示在这里。")};
  }
  return {localize("没有匹配的连接"), localize("换个关键词或筛选条件试试。")};
}

EmptyStateTexts connectionDetailPlaceholder() {
  return {localize("选择一个连接"), localize("查看目的地、端口用途和流量。")};
}

ConnectionRowPresentation connectionRow(const NetworkFlow& flow,
                                        const std::optional<RiskStanding>& standing) {
  ConnectionRowPresentation row;
  const Destination& d = flow.destination;
  row.program = applicationDisplayName(flow.application);
  row.standing = standing;
  row.host = hostText(d);
  // Without a domain the host text already shows the IP address, so the address stays empty rather
  // than repeating it.
  if (d.domain) row.address = d.ipAddress;
  row.protocol = ui::transportText(flow.transportProtocol);
  // Uses the protocol text, which must therefore be set before this.
  row.explanation =
      DestinationContextPresentation::summary(row.protocol, d.port, flow.destinationContext);
  row.state = ui::connectionStateText(flow.state);
  row.stateIsFailure = flow.state == ConnectionState::kFailed;
  row.sent = "\u2191 " + ui::byteCountText(flow.bytesSent);
  row.received = "\u2193 " + ui::byteCountText(flow.bytesReceived);
  row.time = localizedText(flow.timestamp, DateStyle::kOmitted, TimeStyle::kStandard);
  return row;
}

std::string connectionStatusLine(const NetworkFlow& flow) {
  return localize(flow.direction == FlowDirection::kInbound ? "入站" : "出站") + " · " +
         ui::transportText(flow.transportProtocol) + " · " + ui::connectionStateText(flow.state);
}

std::string connectionLocationValue(const Destination& destination,
                                    LocationDatabaseStatus database) {
  if (auto text = destination.locationText()) return *text;
  switch (database) {
    case LocationDatabaseStatus::kOpening:
      return localize("正在打开 IP 位置数据库");
    case LocationDatabaseStatus::kMissing:
      return localize("没有 IP 位置数据库");
    case LocationDatabaseStatus::kFailed:
      return localize("IP 位置数据库打开失败");
    case LocationDatabaseStatus::kAvailable:
      break;
  }
  return platform::is_public_ip_address(destination.ipAddress) ? localize("暂无结果")
                                                               : localize("非公网地址，没有位置");
}

// Returns the first match in the order of `findings`, or null. The pointer refers into the
// caller's list and is valid only as long as that list is.
const SecurityFinding* relatedFinding(const NetworkFlow& flow,
                                      std::span<const SecurityFinding> findings) {
  for (const SecurityFinding& finding : findings) {
    for (const Uuid& id : finding.connectionIDs) {
      if (id == flow.id) return &finding;
    }
  }
  return nullptr;
}

std::string viewInApplicationsText(const NetworkFlow& flow) {
  return format(localize("在“应用”中查看 %@"),
                {FormatArg(applicationDisplayName(flow.application))});
}

std::vector<KeyValueRow> connectionDestinationRows(const NetworkFlow& flow,
                                                   LocationDatabaseStatus database) {
  const Destination& d = flow.destination;
  // The domain row's flag follows whether there is a domain, so the placeholder text is not marked
  // like a real value.
  return {
      {localize("域名"), d.domain ? *d.domain : localize("无（直接连 IP）"), d.domain.has_value()},
      {"IP", d.ipAddress, true},
      {localize("端口"), std::to_string(d.port), true},
      {localize("位置"), connectionLocationValue(d, database), false},
  };
}

// The start is when the flow was first seen, with its date, whereas the table row shows the flow's
// timestamp as a time alone.
std::vector<KeyValueRow> connectionTrafficRows(const NetworkFlow& flow) {
  return {
      {localize("上传"), ui::byteCountText(flow.bytesSent), true},
      {localize("下载"), ui::byteCountText(flow.bytesReceived), true},
      {localize("开始"),
       localizedText(flow.firstSeen, DateStyle::kAbbreviated, TimeStyle::kStandard), true},
  };
}

}  // namespace velk::app::screens
