#pragma once

// The destinations of a program's pane for QML: one row per destination entry, matched by the
// destination's identity from one refresh to the next. A program may have reached thousands
// of destinations while the list shows a dozen of them: a row's texts are built only when the
// view asks for that row, so selecting such a program costs one grouping pass, not thousands
// of rows of texts built and compared.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "app/model/localization.h"
#include "app/screens/applications/activity.h"
#include "app/screens/keyed_list_model.h"

namespace velk::app::screens {

class DestinationListModel : public KeyedListModel {
  Q_OBJECT
  Q_PROPERTY(int count READ count NOTIFY countChanged)

 public:
  // `build` makes the texts of one row; each of the fields named in `fields` is a role of that
  // name.
  using Build = std::function<QVariantMap(const DestinationActivity&)>;
  DestinationListModel(Build build, QList<QByteArray> fields, QObject* parent = nullptr);

  // The entries in list order, one per destination identity (a repeated one resets).
  void setEntries(std::vector<DestinationActivity> entries);
  int count() const { return static_cast<int>(rows_.size()); }
  // The texts of a row, built when first read.
  QVariantMap rowAt(int row) const;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

 signals:
  void countChanged();

 private:
  static constexpr int kFirstFieldRole = Qt::UserRole + 1;
  struct Row {
    QString key;
    const DestinationActivity* entry = nullptr;
  };

  Build build_;
  QList<QByteArray> fields_;
  // Every field's role: what a changed row redraws.
  QList<int> fieldRoles_;
  // The entries the rows point into, kept until the rows are replaced.
  std::shared_ptr<const std::vector<DestinationActivity>> entries_;
  std::vector<Row> rows_;
  // The language the rows' texts were made in: another one shows every row anew.
  UILanguage language_ = currentLanguage();
  // Texts of the rows built so far, by entry. Bounded; emptied when it fills and whenever the
  // rows change.
  mutable std::unordered_map<const DestinationActivity*, QVariantMap> built_;
};

}  // namespace velk::app::screens
