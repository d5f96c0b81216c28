/*
 * Holds the rows and hands each new list to the inherited replaceRows, together with two
 * callbacks: one reads a row's key, the other lists the roles whose values differ. A field's
 * position in the declared list is its offset from kFirstRole, and setRows, data and roleNames
 * share that numbering.
 */
#include "app/screens/row_list_model.h"

#include <QtGlobal>
#include <string>
#include <utility>

namespace velk::app::screens {

RowListModel::RowListModel(QString keyField, QList<QByteArray> fields, QObject* parent)
    : KeyedListModel(parent), keyField_(std::move(keyField)), fields_(std::move(fields)) {
  // keys_ runs parallel to fields_: index i is the same field in both, as bytes for roleNames and
  // as the QString that map lookups take. It is built from the member because the parameter has
  // been moved from.
  for (const QByteArray& field : fields_) keys_.push_back(QString::fromLatin1(field));
}

void RowListModel::setRows(const QVariantList& rows) {
  std::vector<QVariantMap> next;
  next.reserve(static_cast<size_t>(rows.size()));
  for (const QVariant& row : rows) {
    QVariantMap map = row.toMap();
    // The size check catches an extra field and the loop below a missing one; one of each leaves
    // the size equal, so only the loop warns. The row is kept either way.
    if (map.size() != fields_.size()) {
      qWarning("RowListModel: a row of %lld fields where the list declares %lld",
               static_cast<long long>(map.size()), static_cast<long long>(fields_.size()));
    }
    for (qsizetype i = 0; i < keys_.size(); ++i) {
      if (!map.contains(keys_[i])) {
        qWarning("RowListModel: a row without its field \"%s\"", fields_[i].constData());
      }
    }
    next.push_back(std::move(map));
  }
  const int before = count();
  replaceRows(
      rows_, std::move(next),
      [this](const QVariantMap& row) { return row.value(keyField_).toString().toStdString(); },
      [this](const QVariantMap& old, const QVariantMap& row) {
        QList<int> roles;
        for (qsizetype i = 0; i < keys_.size(); ++i) {
          // A field absent from both maps compares equal, as two invalid variants. If only the
          // third field differs, the result is kFirstRole + 2.
          if (old.value(keys_[i]) != row.value(keys_[i])) {
            roles.push_back(kFirstRole + static_cast<int>(i));
          }
        }
        return roles;
      });
  if (count() != before) emit countChanged();
}

int RowListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : count();
}

QVariant RowListModel::data(const QModelIndex& index, int role) const {
  // Roles below kFirstRole, such as Qt::DisplayRole, come out negative and get an invalid variant.
  const qsizetype field = role - kFirstRole;
  if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid) ||
      field < 0 || field >= fields_.size()) {
    return {};
  }
  return rows_[static_cast<size_t>(index.row())].value(keys_[field]);
}

QHash<int, QByteArray> RowListModel::roleNames() const {
  QHash<int, QByteArray> names;
  for (qsizetype i = 0; i < fields_.size(); ++i)
    names.insert(kFirstRole + static_cast<int>(i), fields_[i]);
  return names;
}

}  // namespace velk::app::screens
