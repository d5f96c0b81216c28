#include "app/screens/connections/connection_table_model.h"

#include <algorithm>
#include <utility>

#include "platform/exec/executor.h"

namespace velk::app::screens {

namespace {
constexpr size_t kBuiltRowLimit = 512;
}  // namespace

std::string standingName(const std::optional<RiskStanding>& standing) {
  if (!standing) return {};
  if (standing->isAcknowledged()) return "acknowledged";
  return std::string(rawValue(*standing->severityLevel()));
}

ConnectionTableModel::ConnectionTableModel(QObject* parent)
    : KeyedListModel(parent),
      findings_(std::make_shared<const std::vector<SecurityFinding>>()),
      standings_(std::make_shared<const std::unordered_map<std::string, RiskStanding>>()) {}

ConnectionTableModel::~ConnectionTableModel() { *alive_ = false; }

void ConnectionTableModel::setExecutors(platform::Executor* worker, platform::Executor* main) {
  // Both or neither: rows built on a worker must come back to the GUI thread.
  worker_ = worker != nullptr && main != nullptr ? worker : nullptr;
  main_ = worker_ != nullptr ? main : nullptr;
}

void ConnectionTableModel::setSnapshot(std::shared_ptr<const std::vector<NetworkFlow>> flows,
                                       std::shared_ptr<const std::vector<SecurityFinding>> findings,
                                       std::span<const services::ApplicationSummary> summaries) {
  flows_ = std::move(flows);
  findings_ =
      findings ? std::move(findings) : std::make_shared<const std::vector<SecurityFinding>>();
  standings_ = std::make_shared<const std::unordered_map<std::string, RiskStanding>>(
      applicationStandings(summaries));
  refilter(true);
}

bool ConnectionTableModel::holds(
    const std::shared_ptr<const std::vector<NetworkFlow>>& flows,
    const std::shared_ptr<const std::vector<SecurityFinding>>& findings,
    std::span<const services::ApplicationSummary> summaries) const {
  if (!flows_ || !flows) return false;
  const auto same = [](const auto& held, const auto& given) {
    return held == given || (given ? *held == *given : held->empty());
  };
  return same(flows_, flows) && same(findings_, findings) &&
         *standings_ == applicationStandings(summaries);
}

void ConnectionTableModel::setFilter(ConnectionFilter filter) {
  if (filter == filter_) return;
  filter_ = filter;
  refilter(false);
}

void ConnectionTableModel::setSearchText(const std::string& text) {
  if (text == search_) return;
  search_ = text;
  refilter(false);
}

void ConnectionTableModel::setSelectedID(const std::optional<Uuid>& id) {
  if (id == selected_) return;
  const std::optional<Uuid> previous = selected_;
  selected_ = id;
  // Only the rows whose mark changes are redrawn.
  for (int row = 0; row < count(); ++row) {
    const Uuid& flow_id = rows_[static_cast<size_t>(row)].flow->id;
    if ((previous && flow_id == *previous) || (id && flow_id == *id)) {
      emit dataChanged(index(row), index(row), {kSelectedRole});
    }
  }
}

const NetworkFlow* ConnectionTableModel::flowAt(int row) const {
  if (row < 0 || static_cast<size_t>(row) >= rows_.size()) return nullptr;
  return rows_[static_cast<size_t>(row)].flow;
}

std::vector<Uuid> ConnectionTableModel::rowIDs() const {
  std::vector<Uuid> ids;
  ids.reserve(rows_.size());
  for (const Row& row : rows_) ids.push_back(row.flow->id);
  return ids;
}

void ConnectionTableModel::refreshTexts() {
  built_.clear();
  if (count() > 0) emit dataChanged(index(0), index(count() - 1));
}

const ConnectionRowPresentation& ConnectionTableModel::rowTexts(const Row& row) const {
  if (auto it = built_.find(row.flow); it != built_.end()) return it->second;
  if (built_.size() >= kBuiltRowLimit) built_.clear();
  return built_.emplace(row.flow, connectionRow(*row.flow, row.standing)).first->second;
}

QList<int> ConnectionTableModel::changedRowRoles(const Row&, const Row& row) {
  // The id is the key; the mark of the selection is kept apart from the snapshot.
  QList<int> roles;
  if (!row.changed) return roles;
  for (int role = kProgramRole; role <= kDirectionRole; ++role) {
    if (role != kSelectedRole) roles.push_back(role);
  }
  roles.push_back(Qt::DisplayRole);
  return roles;
}

// One filtering pass over lists no one changes any more: safe on any thread.
std::shared_ptr<const ConnectionTableModel::Pass> ConnectionTableModel::filteredPass(
    std::shared_ptr<const std::vector<NetworkFlow>> flows,
    const std::vector<SecurityFinding>& findings,
    const std::unordered_map<std::string, RiskStanding>& standings, ConnectionFilter filter,
    const std::string& search, const std::shared_ptr<const Pass>& shown, bool keepRows) {
  auto pass = std::make_shared<Pass>();
  pass->flows = std::move(flows);
  if (!pass->flows) return pass;
  const std::vector<NetworkFlow>& list = *pass->flows;
  std::unordered_map<Uuid, const Row*> before;
  if (shown) {
    before.reserve(shown->rows.size());
    for (const Row& row : shown->rows) before.emplace(row.flow->id, &row);
  }
  const std::vector<size_t> indexes = filteredFlowIndexes(list, findings, filter, search);
  pass->rows.reserve(indexes.size());
  for (size_t i : indexes) {
    const NetworkFlow& flow = list[i];
    const auto standing = standings.find(flow.application.id());
    Row row{&flow, standing == standings.end() ? std::nullopt
                                               : std::optional<RiskStanding>(standing->second)};
    const auto old = before.find(flow.id);
    row.changed = old == before.end() || old->second->standing != row.standing ||
                  (old->second->flow != &flow && !(*old->second->flow == flow));
    pass->rows.push_back(row);
  }
  if (keepRows) {
    // The rows shown are those of `shown`, so the steps between them are found here and the
    // GUI thread only replays them.
    static const std::vector<Row> kNone;
    pass->base = shown;
    pass->steps = rowSteps(shown ? shown->rows : kNone, pass->rows, rowKey, changedRowRoles);
  }
  return pass;
}

void ConnectionTableModel::refilter(bool keepRows) {
  const uint64_t generation = ++generation_;
  if (!keepRows) resetPending_ = true;
  // A pass that resets needs no steps; nor does one overtaking a reset not yet applied.
  const bool stepped = !resetPending_;
  if (worker_ == nullptr) {
    applyPass(filteredPass(flows_, *findings_, *standings_, filter_, search_, shownPass_, stepped));
    return;
  }
  // The pass holds its own references: the model may take a newer snapshot meanwhile. The
  // pass shown now is the one this pass replaces, as any pass asked for in between is dropped.
  worker_->post([flows = flows_, findings = findings_, standings = standings_, filter = filter_,
                 search = search_, shown = shownPass_, main = main_,
                 alive = std::weak_ptr<bool>(alive_), generation, stepped, self = this]() mutable {
    std::shared_ptr<const Pass> pass =
        filteredPass(std::move(flows), *findings, *standings, filter, search, shown, stepped);
    shown.reset();
    main->post([pass = std::move(pass), alive = std::move(alive), generation, self]() mutable {
      const std::shared_ptr<bool> living = alive.lock();
      if (!living || !*living || generation != self->generation_) return;
      self->applyPass(std::move(pass));
    });
  });
}

void ConnectionTableModel::applyPass(std::shared_ptr<const Pass> pass) {
  // The steps hold only from the rows they were found against: when other rows were applied
  // since, the pass is shown by a reset.
  const bool reset =
      std::exchange(resetPending_, false) || !pass->steps || pass->base.lock() != shownPass_;
  // The rows shown until now point into the old pass's snapshot: it goes only once they are
  // replaced.
  std::shared_ptr<const Pass> previous = std::exchange(shownPass_, std::move(pass));
  std::vector<Row> next = shownPass_->rows;
  // Texts built while the rows change are keyed by flows of either snapshot; none outlives it.
  built_.clear();
  if (reset) {
    resetRows(rows_, std::move(next));
  } else {
    replayRows(rows_, std::move(next), *shownPass_->steps);
  }
  built_.clear();
  // The old pass may hold the last reference to its snapshot's flows: freed on the worker.
  platform::releaseOn(worker_, std::move(previous));
  emit rowsChanged();
}

int ConnectionTableModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : count();
}

QVariant ConnectionTableModel::data(const QModelIndex& index, int role) const {
  const NetworkFlow* flow = flowAt(index.row());
  if (flow == nullptr || index.column() != 0) return {};
  const auto q = [](const std::string& s) { return QString::fromStdString(s); };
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
  const ConnectionRowPresentation& row = rowTexts(rows_[static_cast<size_t>(index.row())]);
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
