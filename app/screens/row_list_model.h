#pragma once

// A short list of rows for a repeater, each row a map of values whose fields the list declares
// as its roles, one role per field (QML reads `model.title` or a required property `title`),
// matched by one of its fields from one list to the next: a refresh redraws only the rows
// whose values changed, and only in the roles that changed, and keeps the delegates of the
// others.

#include <QByteArray>
#include <QList>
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
  // `keyField` names the field that tells rows apart (a list where it repeats is reset);
  // `fields` are the roles, in role order: every row carries each of them and no other.
  RowListModel(QString keyField, QList<QByteArray> fields, QObject* parent = nullptr);

  // A row missing a declared field, or carrying one the list does not declare, is a presenter
  // fault: it is reported as a warning (the tests fail on any), and the field reads undefined.
  void setRows(const QVariantList& rows);
  int count() const { return static_cast<int>(rows_.size()); }
  const QVariantMap& rowAt(int row) const { return rows_.at(static_cast<size_t>(row)); }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

 signals:
  void countChanged();

 private:
  static constexpr int kFirstRole = Qt::UserRole + 1;
  QString keyField_;
  QList<QByteArray> fields_;
  // The same fields as map keys.
  QList<QString> keys_;
  std::vector<QVariantMap> rows_;
};

}  // namespace velk::app::screens
