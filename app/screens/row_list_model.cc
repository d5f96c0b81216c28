#include "app/screens/row_list_model.h"

#include <string>
#include <utility>

namespace velk::app::screens {

RowListModel::RowListModel(QString keyField, QObject* parent)
    : KeyedListModel(parent), keyField_(std::move(keyField)) {}

void RowListModel::setRows(const QVariantList& rows) {
  std::vector<QVariantMap> next;
  next.reserve(static_cast<size_t>(rows.size()));
  for (const QVariant& row : rows) next.push_back(row.toMap());
  const int before = count();
  replaceRows(
      rows_, std::move(next),
      [this](const QVariantMap& row) { return row.value(keyField_).toString().toStdString(); },
      [](const QVariantMap& old, const QVariantMap& row) {
        return old == row ? QList<int>() : QList<int>{kRowRole};
      });
  if (count() != before) emit countChanged();
}

int RowListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : count();
}

QVariant RowListModel::data(const QModelIndex& index, int role) const {
  if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid) ||
      role != kRowRole) {
    return {};
  }
  return rows_[static_cast<size_t>(index.row())];
}

QHash<int, QByteArray> RowListModel::roleNames() const { return {{kRowRole, "row"}}; }

}  // namespace velk::app::screens
