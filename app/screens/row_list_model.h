#pragma once

// A short list of rows for a repeater, each row one map of texts under the role "row", matched
// by one of its fields from one list to the next: a refresh redraws only the rows whose texts
// changed and keeps the delegates of the others.

#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <vector>

#include "app/screens/keyed_list_model.h"

namespace velk::app::screens {

class RowListModel : public KeyedListModel {
  Q_OBJECT
  Q_PROPERTY(int count READ count NOTIFY countChanged)

 public:
  // `keyField` names the field that tells rows apart; a list where it repeats is reset.
  explicit RowListModel(QString keyField, QObject* parent = nullptr);

  void setRows(const QVariantList& rows);
  int count() const { return static_cast<int>(rows_.size()); }
  const QVariantMap& rowAt(int row) const { return rows_.at(static_cast<size_t>(row)); }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

 signals:
  void countChanged();

 private:
  static constexpr int kRowRole = Qt::UserRole + 1;
  QString keyField_;
  std::vector<QVariantMap> rows_;
};

}  // namespace velk::app::screens
