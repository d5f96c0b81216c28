/*
 * Presents a shared, immutable list of flows to a view as filtered rows. Rows are positions in
 * that list, so they mean something only together with the snapshot they were computed from. A new
 * snapshot, filter or search text leads to refilter, which recomputes the positions inside a model
 * reset; a selection change only marks rows as changed. Reads go from data through flowAt to the
 * flow, and on to rowTexts when formatted text is needed.
 */
#include "app/screens/connection_table_model.h"

namespace velk::app::screens {

namespace {
// Caps the cached row texts, so scrolling through a long list does not keep a text for every row
// passed.
constexpr size_t kBuiltRowLimit = 512;
}  // namespace

std::string standingName(const std::optional<RiskStanding>& standing) {
  if (!standing) return {};
  // The next line dereferences the severity level, so an acknowledged standing has to leave here
  // first.
  if (standing->isAcknowledged()) return "acknowledged";
  return std::string(rawValue(*standing->severityLevel()));
}

ConnectionTableModel::ConnectionTableModel(QObject* parent) : QAbstractListModel(parent) {}

void ConnectionTableModel::setSnapshot(std::shared_ptr<const std::vector<NetworkFlow>> flows,
                                       std::vector<SecurityFinding> findings,
                                       std::span<const services::ApplicationSummary> summaries) {
  flows_ = std::move(flows);
  findings_ = std::move(findings);
  standings_ = applicationStandings(summaries);
  // Until this runs, rows_ still holds positions in the previous list, so it must follow in the
  // same call.
  refilter();
}

void ConnectionTableModel::setFilter(ConnectionFilter filter) {
  // A reset makes the view rebuild its rows, so an unchanged value stops here.
  if (filter == filter_) return;
  filter_ = filter;
  refilter();
}

void ConnectionTableModel::setSearchText(const std::string& text) {
  if (text == search_) return;
  search_ = text;
  refilter();
}

void ConnectionTableModel::setSelectedID(const std::optional<Uuid>& id) {
  if (id == selected_) return;
  // The old id is kept because its row must lose the mark: moving from row 3 to row 7 signals both
  // rows.
  const std::optional<Uuid> previous = selected_;
  selected_ = id;
  // Only the rows whose mark changes are redrawn.
  for (int row = 0; row < count(); ++row) {
    // An id that the filter hides matches no row and causes no signal, but it stays selected and
    // is marked if its row returns.
    const Uuid& flow_id = (*flows_)[rows_[static_cast<size_t>(row)]].id;
    if ((previous && flow_id == *previous) || (id && flow_id == *id)) {
      emit dataChanged(index(row), index(row), {kSelectedRole});
    }
  }
}

// The pointer leads into the current snapshot, so callers must not hold it past the next
// setSnapshot.
const NetworkFlow* ConnectionTableModel::flowAt(int row) const {
  if (row < 0 || static_cast<size_t>(row) >= rows_.size()) return nullptr;
  return &(*flows_)[rows_[static_cast<size_t>(row)]];
}

std::vector<Uuid> ConnectionTableModel::rowIDs() const {
  std::vector<Uuid> ids;
  ids.reserve(rows_.size());
  for (size_t i : rows_) ids.push_back((*flows_)[i].id);
  return ids;
}

void ConnectionTableModel::refreshTexts() {
  built_.clear();
  // The rows stay the same, so no reset is needed. Naming no roles means that all may have
  // changed, and the guard avoids signalling an invalid range.
  if (count() > 0) emit dataChanged(index(0), index(count() - 1));
}

// The row must be in range, as flowAt is dereferenced unchecked. The returned reference holds only
// until built_ is next cleared.
const ConnectionRowPresentation& ConnectionTableModel::rowTexts(int row) const {
  if (auto it = built_.find(row); it != built_.end()) return it->second;
  // The whole cache goes at once: with 512 texts held, the next new row empties it and becomes its
  // only entry.
  if (built_.size() >= kBuiltRowLimit) built_.clear();
  const NetworkFlow& flow = *flowAt(row);
  const auto standing = standings_.find(flow.application.id());
  return built_
      .emplace(row, connectionRow(flow, standing == standings_.end()
                                            ? std::nullopt
                                            : std::optional<RiskStanding>(standing->second)))
      .first->second;
}

void ConnectionTableModel::refilter() {
  beginResetModel();
  // Texts are keyed by row number, and after filtering the same number may belong to another flow.
  built_.clear();
  if (flows_) {
    rows_ = filteredFlowIndexes(*flows_, findings_, filter_, search_);
  } else {
    rows_.clear();
  }
  endResetModel();
  // Sent after the reset has ended, so a listener reading count gets the new rows.
  emit rowsChanged();
}

int ConnectionTableModel::rowCount(const QModelIndex& parent) const {
  // The list is flat: a valid parent is a row, and rows have no children.
  return parent.isValid() ? 0 : count();
}

QVariant ConnectionTableModel::data(const QModelIndex& index, int role) const {
  const NetworkFlow* flow = flowAt(index.row());
  if (flow == nullptr || index.column() != 0) return {};
  const auto q = [](const std::string& s) { return QString::fromStdString(s); };
  // These roles come straight from the flow, so asking for them formats no text. It also keeps the
  // selection out of the cached texts.
  switch (role) {
    case kIdRole:
      return q(uuidString(flow->id));
    case kSelectedRole:
      return selected_.has_value() && *selected_ == flow->id;
    case kDirectionRole:
      return flow->direction == FlowDirection::kInbound ? QStringLiteral("inbound")
                                                        : QStringLiteral("outbound");
    default:
      break;
  }
  const ConnectionRowPresentation& row = rowTexts(index.row());
  switch (role) {
    case Qt::DisplayRole:
    case kProgramRole:
      return q(row.program);
    case kStandingRole:
      return q(standingName(row.standing));
    case kHostRole:
      return q(row.host);
    case kAddressRole:
      return q(row.address.value_or(""));
    case kExplanationRole:
      return q(row.explanation);
    case kProtocolRole:
      return q(row.protocol);
    case kStateRole:
      return q(row.state);
    case kStateFailedRole:
      return row.stateIsFailure;
    case kSentRole:
      return q(row.sent);
    case kReceivedRole:
      return q(row.received);
    case kTimeRole:
      return q(row.time);
    default:
      return {};
  }
}

QHash<int, QByteArray> ConnectionTableModel::roleNames() const {
  return {
      {kIdRole, "flowId"},         {kProgramRole, "program"},     {kStandingRole, "standing"},
      {kHostRole, "host"},         {kAddressRole, "address"},     {kExplanationRole, "explanation"},
      {kProtocolRole, "protocol"}, {kStateRole, "stateText"},     {kStateFailedRole, "stateFailed"},
      {kSentRole, "sent"},         {kReceivedRole, "received"},   {kTimeRole, "time"},
      {kSelectedRole, "selected"}, {kDirectionRole, "direction"},
  };
}

}  // namespace velk::app::screens
