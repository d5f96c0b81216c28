#pragma once

// The rows the AI views list (assessment cards, send records, the provider choices), each a
// plain value with one named role per field, and the list model that shows them: a refresh
// redraws only the rows whose fields changed and keeps the delegates of the others (an open
// record's body, a card's sample sheet).

#include <QtQml/qqmlregistration.h>

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <utility>
#include <vector>

#include "app/screens/keyed_list_model.h"

namespace velk::app::screens {

// One stored assessment as its card shows it, with the state of its sample sheet.
struct AiCardRow {
  QString assessmentID;
  // The model that answered when known, else the one asked.
  QString modelName;
  QStringList benign;
  // The concerns and, in the same order, their evidence references joined by ", ".
  QStringList concerns;
  QStringList concernRefs;
  QStringList steps;
  bool feedbackRecorded = false;
  bool sampleOpen = false;
  QString sampleText;
  // Why the last save failed ("" while none did).
  QString exportError;
  // The save dialog is up (and no replace question waits).
  bool choosingFile = false;
  // The question before replacing a chosen file that exists ("" for none).
  QString replaceText;
  // Where the sample was last saved ("" for nowhere).
  QString savedText;
  // The fixed texts of every card and its sheet, in the language in force: with the row, a
  // card has them from its first binding on.
  QVariantMap texts;

  bool operator==(const AiCardRow&) const = default;
  const QString& key() const { return assessmentID; }
  static constexpr int kFieldCount = 14;
  static const char* fieldName(int field);
  QVariant field(int field) const;
};

// One send record of the last 24 hours.
struct AiRecordRow {
  QString recordID;
  QString recipient;
  // "<send time> · <status>"
  QString line;
  QString body;

  bool operator==(const AiRecordRow&) const = default;
  const QString& key() const { return recordID; }
  static constexpr int kFieldCount = 4;
  static const char* fieldName(int field);
  QVariant field(int field) const;
};

// One entry of the provider list: a preset (or "custom") and its name.
struct AiProviderRow {
  QString providerID;
  QString text;

  bool operator==(const AiProviderRow&) const = default;
  const QString& key() const { return providerID; }
  static constexpr int kFieldCount = 2;
  static const char* fieldName(int field);
  QVariant field(int field) const;
};

// What QML sees of every AI list: its rows under their roles, and how many there are.
class AiRowsModel : public KeyedListModel {
  Q_OBJECT
  QML_ANONYMOUS
  Q_PROPERTY(int count READ count NOTIFY countChanged)

 public:
  using KeyedListModel::KeyedListModel;
  virtual int count() const = 0;
  int rowCount(const QModelIndex& parent = QModelIndex()) const override {
    return parent.isValid() ? 0 : count();
  }

 signals:
  void countChanged();
};

// The rows of one kind; the roles are the row's fields in order, from Qt::UserRole + 1.
template <class Row>
class AiRowListModel final : public AiRowsModel {
 public:
  using AiRowsModel::AiRowsModel;

  void setRows(std::vector<Row> next) {
    const int before = count();
    replaceRows(
        rows_, std::move(next), [](const Row& row) { return row.key(); },
        [](const Row& old, const Row& now) {
          QList<int> roles;
          for (int field = 0; field < Row::kFieldCount; ++field) {
            if (old.field(field) != now.field(field)) roles.push_back(kFirstRole + field);
          }
          return roles;
        });
    if (count() != before) emit countChanged();
  }
  const std::vector<Row>& rows() const { return rows_; }
  int count() const override { return static_cast<int>(rows_.size()); }

  QVariant data(const QModelIndex& index, int role) const override {
    const int field = role - kFirstRole;
    if (!index.isValid() || index.row() < 0 || index.row() >= count() || field < 0 ||
        field >= Row::kFieldCount) {
      return {};
    }
    return rows_[static_cast<size_t>(index.row())].field(field);
  }
  QHash<int, QByteArray> roleNames() const override {
    QHash<int, QByteArray> names;
    for (int field = 0; field < Row::kFieldCount; ++field) {
      names.insert(kFirstRole + field, Row::fieldName(field));
    }
    return names;
  }

 private:
  static constexpr int kFirstRole = Qt::UserRole + 1;
  std::vector<Row> rows_;
};

using AiCardListModel = AiRowListModel<AiCardRow>;
using AiRecordListModel = AiRowListModel<AiRecordRow>;
using AiProviderListModel = AiRowListModel<AiProviderRow>;

}  // namespace velk::app::screens
