#pragma once

// The applications list's rows for QML, matched by program id from one refresh to the next,
// so a refresh redraws only the rows whose texts changed and a click keeps the list's place.

#include <QString>
#include <QVariantMap>
#include <vector>

#include "app/screens/keyed_list_model.h"

namespace velk::app::screens {

class ApplicationListModel : public KeyedListModel {
  Q_OBJECT

 public:
  struct Row {
    QString id;
    QString name;
    QString bundle;
    QString statistics;
    QString standing;  // as standingName
    QVariantMap tint;  // {light, dark}
    bool selected = false;
    friend bool operator==(const Row&, const Row&) = default;
  };
  enum Role {
    kIdRole = Qt::UserRole + 1,
    kNameRole,
    kBundleRole,
    kStatisticsRole,
    kStandingRole,
    kTintRole,
    kSelectedRole,
  };

  explicit ApplicationListModel(QObject* parent = nullptr);

  // The rows in list order, one per program id.
  void setRows(std::vector<Row> rows);
  const std::vector<Row>& rows() const { return rows_; }
  int count() const { return static_cast<int>(rows_.size()); }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

 private:
  std::vector<Row> rows_;
};

}  // namespace velk::app::screens
