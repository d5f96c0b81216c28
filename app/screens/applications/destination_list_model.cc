#include "app/screens/applications/destination_list_model.h"

#include <utility>

namespace velk::app::screens {

namespace {
constexpr size_t kBuiltRowLimit = 256;
}  // namespace

DestinationListModel::DestinationListModel(Build build, QList<QByteArray> fields, QObject* parent)
    : KeyedListModel(parent),
      build_(std::move(build)),
      fields_(std::move(fields)),
      entries_(std::make_shared<const std::vector<DestinationActivity>>()) {
  for (qsizetype i = 0; i < fields_.size(); ++i) {
    fieldRoles_.push_back(kFirstFieldRole + static_cast<int>(i));
  }
}

void DestinationListModel::setEntries(std::vector<DestinationActivity> entries) {
  auto next = std::make_shared<const std::vector<DestinationActivity>>(std::move(entries));
  std::vector<Row> rows;
  rows.reserve(next->size());
  for (const DestinationActivity& entry : *next) {
    rows.push_back({QString::fromStdString(entry.id()), &entry});
  }
  const int before = count();
  // Texts built while the rows change are keyed by entries of either list; none outlives it.
  built_.clear();
  const UILanguage language = currentLanguage();
  if (std::exchange(language_, language) != language) {
    resetRows(rows_, std::move(rows));
  } else {
    // A row whose entry holds the same destination and flows shows the same texts.
    replaceRows(
        rows_, std::move(rows), [](const Row& row) { return row.key.toStdString(); },
        [this](const Row& old, const Row& row) {
          const bool same = old.entry->destination == row.entry->destination &&
                            old.entry->flows == row.entry->flows;
          return same ? QList<int>() : fieldRoles_;
        });
  }
  built_.clear();
  // The old entries go only once no row points into them.
  entries_ = std::move(next);
  if (count() != before) emit countChanged();
}

QVariantMap DestinationListModel::rowAt(int row) const {
  if (row < 0 || row >= count()) return {};
  const DestinationActivity* entry = rows_[static_cast<size_t>(row)].entry;
  if (auto it = built_.find(entry); it != built_.end()) return it->second;
  if (built_.size() >= kBuiltRowLimit) built_.clear();
  return built_.emplace(entry, build_(*entry)).first->second;
}

int DestinationListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : count();
}

QVariant DestinationListModel::data(const QModelIndex& index, int role) const {
  if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
    return {};
  }
  const qsizetype field = role - kFirstFieldRole;
  if (field < 0 || field >= fields_.size()) return {};
  return rowAt(index.row()).value(QString::fromUtf8(fields_[field]));
}

QHash<int, QByteArray> DestinationListModel::roleNames() const {
  QHash<int, QByteArray> names;
  for (qsizetype i = 0; i < fields_.size(); ++i) {
    names.insert(kFirstFieldRole + static_cast<int>(i), fields_[i]);
  }
  return names;
}

}  // namespace velk::app::screens
