#pragma once

// The overview for QML: whether the set-up checklist and the collection-stopped notice show,
// the five stat cards, the missing-data note, this device, the warnings, the recent risks
// with the row counts the column may show, the latest connections, and the fixed texts.

#include <QtQml/qqmlregistration.h>

#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include "app/screens/row_list_model.h"
#include "app/screens/screen_presenters.h"

namespace velk::app::screens {

class OverviewPresenter : public ScreenPresenter {
  Q_OBJECT
  QML_ELEMENT
  // Declared again so QML tools see it on the type itself.
  Q_PROPERTY(
      QObject* controller READ controllerObject WRITE setControllerObject NOTIFY controllerChanged)
  Q_PROPERTY(bool showsSetup READ showsSetup NOTIFY showsSetupChanged)
  Q_PROPERTY(QString notice READ notice NOTIFY noticeChanged)
  Q_PROPERTY(QVariantList statCards READ statCards NOTIFY statCardsChanged)
  Q_PROPERTY(QString missingNote READ missingNote NOTIFY missingNoteChanged)
  Q_PROPERTY(QString deviceName READ deviceName NOTIFY deviceChanged)
  Q_PROPERTY(QString deviceDetail READ deviceDetail NOTIFY deviceChanged)
  Q_PROPERTY(QString warnings READ warnings NOTIFY warningsChanged)
  Q_PROPERTY(QObject* risks READ risksObject CONSTANT)
  Q_PROPERTY(QVariantList riskChoices READ riskChoices NOTIFY riskChoicesChanged)
  Q_PROPERTY(int findingCount READ findingCount NOTIFY findingCountChanged)
  Q_PROPERTY(QString allFindings READ allFindings NOTIFY findingCountChanged)
  Q_PROPERTY(QVariantMap riskEmpty READ riskEmpty NOTIFY riskEmptyChanged)
  Q_PROPERTY(QObject* flows READ flowsObject CONSTANT)
  Q_PROPERTY(QVariantMap texts READ texts NOTIFY textsChanged)

 public:
  explicit OverviewPresenter(QObject* parent = nullptr) : ScreenPresenter(parent) {}

  bool showsSetup() const { return showsSetup_; }
  // "" without a core failure.
  const QString& notice() const { return notice_; }
  // [{title, value, detail, icon, swatch}], the rules' card last.
  const QVariantList& statCards() const { return statCards_; }
  const QString& missingNote() const { return missingNote_; }
  const QString& deviceName() const { return deviceName_; }
  const QString& deviceDetail() const { return deviceDetail_; }
  // "" while no warning applies.
  const QString& warnings() const { return warnings_; }
  // {id, title, subtitle, icon, swatch, level} of the first 15 findings, by id.
  RowListModel* risks() { return &risks_; }
  QObject* risksObject() { return &risks_; }
  // Row counts, largest first; empty without findings.
  const QVariantList& riskChoices() const { return riskChoices_; }
  int findingCount() const { return findingCount_; }
  // The link to every finding, shown under a choice that leaves some out.
  const QString& allFindings() const { return allFindings_; }
  // {icon, title, detail} of the risk column without findings.
  const QVariantMap& riskEmpty() const { return riskEmpty_; }
  // The first five flows' rows in the compact form, with `divider`, by id.
  RowListModel* flows() { return &flows_; }
  QObject* flowsObject() { return &flows_; }
  const QVariantMap& texts() const { return texts_; }

 signals:
  void showsSetupChanged();
  void noticeChanged();
  void statCardsChanged();
  void missingNoteChanged();
  void deviceChanged();
  void warningsChanged();
  void riskChoicesChanged();
  void findingCountChanged();
  void riskEmptyChanged();
  void textsChanged();

 private:
  void recompute() override;

  bool showsSetup_ = false;
  QString notice_;
  QVariantList statCards_;
  QString missingNote_;
  QString deviceName_;
  QString deviceDetail_;
  QString warnings_;
  RowListModel risks_{QStringLiteral("id")};
  QVariantList riskChoices_;
  int findingCount_ = 0;
  QString allFindings_;
  QVariantMap riskEmpty_;
  RowListModel flows_{QStringLiteral("id")};
  QVariantMap texts_;
};

}  // namespace velk::app::screens
