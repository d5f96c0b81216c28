#pragma once

// The connections table for QML: a list model over the screen's rows whose texts are built
// only when the list view asks for a row in view, so 10,000 connections cost one filtering
// pass and nothing per frame.

#include <QAbstractListModel>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/model/findings.h"
#include "app/model/network_flow.h"
#include "app/screens/connections.h"
#include "app/services/application_summary.h"

namespace velk::app::screens {

class ConnectionTableModel : public QAbstractListModel {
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

  // A new snapshot of the view model's lists; the rows are filtered again at once.
  void setSnapshot(std::shared_ptr<const std::vector<NetworkFlow>> flows,
                   std::vector<SecurityFinding> findings,
                   std::span<const services::ApplicationSummary> summaries);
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
  void refilter();
  const ConnectionRowPresentation& rowTexts(int row) const;

  std::shared_ptr<const std::vector<NetworkFlow>> flows_;
  std::vector<SecurityFinding> findings_;
  std::unordered_map<std::string, RiskStanding> standings_;
  ConnectionFilter filter_ = ConnectionFilter::kAll;
  std::string search_;
  std::optional<Uuid> selected_;
  std::vector<size_t> rows_;
  // Texts of the rows built so far: a list view asks for every role of a row at once and
  // asks again for rows that scroll back into view, and formatting a time is the costly part.
  // Bounded; emptied when it fills and whenever the rows change.
  mutable std::unordered_map<int, ConnectionRowPresentation> built_;
};

// "", "acknowledged" or the level's raw text.
std::string standingName(const std::optional<RiskStanding>& standing);

}  // namespace velk::app::screens
