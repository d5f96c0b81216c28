#pragma once

// The overview for QML: whether the set-up checklist and the collection-stopped notice show,
// the five stat cards, the missing-data note, this device, the warnings, the recent risks
// with the row counts the column may show, the latest connections, and the fixed texts.

#include <QtQml/qqmlregistration.h>

#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include "app/screens/row_list_model.h"
#include "app/screens/screen_presenter.h"
#include "app/screens/screen_variants.h"

namespace velk::app::screens {

// The overview's fixed texts in the language in force.
class OverviewTexts {
  Q_GADGET
  QML_VALUE_TYPE(overviewTexts)
  Q_PROPERTY(QString device MEMBER device)
  Q_PROPERTY(QString filter MEMBER filter)
  Q_PROPERTY(QString rulesHelp MEMBER rulesHelp)
  Q_PROPERTY(QString warningsHelp MEMBER warningsHelp)
  Q_PROPERTY(QString viewLocalData MEMBER viewLocalData)
  Q_PROPERTY(QString recentRisks MEMBER recentRisks)
  Q_PROPERTY(QString riskHelp MEMBER riskHelp)
  Q_PROPERTY(QString latestConnections MEMBER latestConnections)
  Q_PROPERTY(QString noConnections MEMBER noConnections)
  Q_PROPERTY(QString noConnectionsDetail MEMBER noConnectionsDetail)

 public:
  QString device;
  QString filter;
  QString rulesHelp;
  QString warningsHelp;
  QString viewLocalData;
  QString recentRisks;
  QString riskHelp;
  QString latestConnections;
  QString noConnections;
  QString noConnectionsDetail;
  bool operator==(const OverviewTexts&) const = default;
};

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
  Q_PROPERTY(velk::app::screens::EmptyStateView riskEmpty READ riskEmpty NOTIFY riskEmptyChanged)
  Q_PROPERTY(QObject* flows READ flowsObject CONSTANT)
  Q_PROPERTY(velk::app::screens::OverviewTexts texts READ texts NOTIFY textsChanged)

 public:
  explicit OverviewPresenter(QObject* parent = nullptr);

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
  const EmptyStateView& riskEmpty() const { return riskEmpty_; }
  // The first five flows' rows in the compact form, with `divider`, by id.
  RowListModel* flows() { return &flows_; }
  QObject* flowsObject() { return &flows_; }
  const OverviewTexts& texts() const { return texts_; }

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
  RowListModel risks_{QStringLiteral("id"), {"id", "title", "subtitle", "icon", "swatch", "level"}};
  QVariantList riskChoices_;
  int findingCount_ = 0;
  QString allFindings_;
  EmptyStateView riskEmpty_{QStringLiteral("shieldCheck"), {}, {}};
  RowListModel flows_{QStringLiteral("id"), flowRowFields(true)};
  OverviewTexts texts_;
};

}  // namespace velk::app::screens
