#pragma once

// The connections table for QML: a list model over the screen's rows whose texts are built
// only when the list view asks for a row in view, so 10,000 connections cost one filtering
// pass and nothing per frame. With a worker the filtering pass runs there, over lists no one
// changes any more, and hands back the finished rows; the GUI thread only applies them. A new
// snapshot reaches the view as the rows it adds, removes, moves and changes (matched by flow
// id), so the rows that stay keep their delegates.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/model/findings.h"
#include "app/model/network_flow.h"
#include "app/screens/connections/connections.h"
#include "app/screens/keyed_list_model.h"
#include "app/services/application_summary.h"
#include "platform/exec/executor.h"

namespace velk::app::screens {

class ConnectionTableModel : public KeyedListModel {
  Q_OBJECT
  Q_PROPERTY(int count READ count NOTIFY rowsChanged)

 public:
  enum Role {
    kIdRole = Qt::UserRole + 1,
    kProgramRole,
    kStandingRole,  // "", "acknowledged", "low", "medium", "high", "critical"
    kHostRole,
    kAddressRole,  // "" without a domain
    kExplanationRole,
    kProtocolRole,
    kStateRole,
    kStateFailedRole,
    kSentRole,
    kReceivedRole,
    kTimeRole,
    kSelectedRole,
    kDirectionRole,  // "outbound" or "inbound"
  };

  explicit ConnectionTableModel(QObject* parent = nullptr);
  ~ConnectionTableModel() override;

  // Where the filtering passes run and where their rows come back to (the GUI thread's
  // executor). Unset: each pass runs at once, on the caller's thread. Both must outlive the
  // model's last pass; a pass that comes back after a newer one was asked for is dropped.
  void setExecutors(platform::Executor* worker, platform::Executor* main);

  // A new snapshot of the view model's lists, never changed once handed in (a worker may
  // build it); the rows are filtered again at once, or on the worker when there is one.
  // A new snapshot of the view model's lists, never changed once handed in (a worker may
  // build it); the rows are filtered again at once, or on the worker when there is one. Null
  // lists count as empty.
  void setSnapshot(std::shared_ptr<const std::vector<NetworkFlow>> flows,
                   std::shared_ptr<const std::vector<SecurityFinding>> findings,
                   std::span<const services::ApplicationSummary> summaries);
  // True when the rows were filtered from exactly these lists, so a new snapshot of them would
  // change nothing. Lists that are the very ones the model holds are not compared row by row.
  bool holds(const std::shared_ptr<const std::vector<NetworkFlow>>& flows,
             const std::shared_ptr<const std::vector<SecurityFinding>>& findings,
             std::span<const services::ApplicationSummary> summaries) const;
  void setFilter(ConnectionFilter filter);
  void setSearchText(const std::string& text);
  void setSelectedID(const std::optional<Uuid>& id);

  // Drops the built row texts, for a change of the interface language.
  void refreshTexts();

  int count() const { return static_cast<int>(rows_.size()); }
  // The flow of a row; null outside the rows.
  const NetworkFlow* flowAt(int row) const;
  std::vector<Uuid> rowIDs() const;
  bool viewModelHasFlows() const { return flows_ && !flows_->empty(); }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

 signals:
  void rowsChanged();

 private:
  // A row: its flow in the snapshot it came from, and that program's standing then.
  struct Row {
    const NetworkFlow* flow = nullptr;
    std::optional<RiskStanding> standing;
    // Whether the row differs from the one with its id in the pass shown before (found on
    // the worker, so the GUI thread compares no flows).
    bool changed = true;
  };
  struct Pass {
    std::shared_ptr<const std::vector<NetworkFlow>> flows;
    std::vector<Row> rows;
    // The steps from the rows of `base` (the pass shown when this one was asked for) to
    // `rows`, found with them; none when the pass resets anyway.
    std::optional<RowSteps> steps;
    std::weak_ptr<const Pass> base;
  };
  // Refilters against the current snapshot. A new snapshot keeps the rows that stay
  // (`keepRows`); another filter or search is a new list and resets.
  void refilter(bool keepRows);
  static std::shared_ptr<const Pass> filteredPass(
      std::shared_ptr<const std::vector<NetworkFlow>> flows,
      const std::vector<SecurityFinding>& findings,
      const std::unordered_map<std::string, RiskStanding>& standings, ConnectionFilter filter,
      const std::string& search, const std::shared_ptr<const Pass>& shown, bool keepRows);
  void applyPass(std::shared_ptr<const Pass> pass);
  static const Uuid& rowKey(const Row& row) { return row.flow->id; }
  static QList<int> changedRowRoles(const Row& old, const Row& row);
  const ConnectionRowPresentation& rowTexts(const Row& row) const;

  std::shared_ptr<const std::vector<NetworkFlow>> flows_;
  std::shared_ptr<const std::vector<SecurityFinding>> findings_;
  std::shared_ptr<const std::unordered_map<std::string, RiskStanding>> standings_;
  // The pass shown, whose snapshot the rows point into, kept until they are replaced.
  std::shared_ptr<const Pass> shownPass_;
  platform::Executor* worker_ = nullptr;
  platform::Executor* main_ = nullptr;
  // The newest pass asked for; only its rows are applied.
  uint64_t generation_ = 0;
  // A pass that resets was asked for and has not been applied yet.
  bool resetPending_ = false;
  // Cleared when the model goes, so a pass coming back late touches nothing.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  ConnectionFilter filter_ = ConnectionFilter::kAll;
  std::string search_;
  std::optional<Uuid> selected_;
  std::vector<Row> rows_;
  // Texts of the rows built so far, by flow: a list view asks for every role of a row at
  // once and asks again for rows that scroll back into view, and formatting a time is the
  // costly part. Bounded; emptied when it fills and whenever the rows change.
  mutable std::unordered_map<const NetworkFlow*, ConnectionRowPresentation> built_;
};

// "", "acknowledged" or the level's raw text.
std::string standingName(const std::optional<RiskStanding>& standing);

}  // namespace velk::app::screens
