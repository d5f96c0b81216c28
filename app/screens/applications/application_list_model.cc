/*
 * Holds the applications list as a flat vector of rows and answers Qt's view queries from it. New
 * rows enter through setRows, which hands the base class a key and a comparison; data then reads
 * the stored vector by role, under the names that roleNames gives to QML.
 */
#include "app/screens/applications/application_list_model.h"

namespace velk::app::screens {

ApplicationListModel::ApplicationListModel(QObject* parent) : KeyedListModel(parent) {}

void ApplicationListModel::setRows(std::vector<Row> rows) {
  replaceRows(
      rows_, std::move(rows), [](const Row& row) { return row.id.toStdString(); },
      [](const Row& old, const Row& row) {
        // Collects just the roles whose values differ, so a row that only gained the selection
        // yields kSelectedRole alone. The id is not compared because it is the key by which old
        // and new rows are paired.
        QList<int> roles;
        if (old.name != row.name) roles.push_back(kNameRole);
        if (old.bundle != row.bundle) roles.push_back(kBundleRole);
        if (old.statistics != row.statistics) roles.push_back(kStatisticsRole);
        if (old.standing != row.standing) roles.push_back(kStandingRole);
        if (old.tint != row.tint) roles.push_back(kTintRole);
        if (old.selected != row.selected) roles.push_back(kSelectedRole);
        return roles;
      });
}

int ApplicationListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : count();
}

QVariant ApplicationListModel::data(const QModelIndex& index, int role) const {
  // Rejects invalid and child indexes first, which keeps the unchecked subscript below within
  // rows_.
  if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
    return {};
  }
  const Row& row = rows_[static_cast<size_t>(index.row())];
  switch (role) {
    case kIdRole:
      return row.id;
    case Qt::DisplayRole:
    case kNameRole:
      return row.name;
    case kBundleRole:
      return row.bundle;
    case kStatisticsRole:
      return row.statistics;
    case kStandingRole:
      return row.standing;
    case kTintRole:
      return row.tint;
    case kSelectedRole:
      return row.selected;
    default:
      return {};
  }
}

QHash<int, QByteArray> ApplicationListModel::roleNames() const {
  return {{kIdRole, "applicationId"},      {kNameRole, "name"},         {kBundleRole, "bundle"},
          {kStatisticsRole, "statistics"}, {kStandingRole, "standing"}, {kTintRole, "tint"},
          {kSelectedRole, "selected"}};
}

}  // namespace velk::app::screens
