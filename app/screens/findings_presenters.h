#pragma once

// The presenters of the findings screen, the finding sheet and the alert banner: the plain
// presentations of findings.h as typed properties, read afresh from the dashboard state after
// each change and announced only when their values moved.

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include "app/screens/row_list_model.h"
#include "app/screens/screen_presenters.h"

namespace velk::app::screens {

// The findings section: coverage, the severity filter with its counts, the note on findings the
// user's approvals hide, and one card per shown finding, or the empty state.
class FindingsPresenter : public ScreenPresenter {
  Q_OBJECT
  QML_ELEMENT
  // Declared again so QML tools see it on the type itself.
  Q_PROPERTY(
      QObject* controller READ controllerObject WRITE setControllerObject NOTIFY controllerChanged)
  // "" for every level, else the level's raw text ("critical" .. "low").
  Q_PROPERTY(QString severityFilter READ severityFilter WRITE setSeverityFilter NOTIFY
                 severityFilterChanged)
  Q_PROPERTY(QVariantList filterOptions READ filterOptions NOTIFY filterOptionsChanged)
  Q_PROPERTY(QString hiddenNote READ hiddenNote NOTIFY hiddenNoteChanged)
  Q_PROPERTY(QString coverageTitle READ coverageTitle NOTIFY coverageTitleChanged)
  Q_PROPERTY(QVariantList coverageCells READ coverageCells NOTIFY coverageCellsChanged)
  Q_PROPERTY(QString coverageExplanation READ coverageExplanation NOTIFY coverageExplanationChanged)
  Q_PROPERTY(QObject* cards READ cardsObject CONSTANT)
  Q_PROPERTY(bool empty READ empty NOTIFY emptyChanged)
  Q_PROPERTY(QString emptyTitle READ emptyTitle NOTIFY emptyTitleChanged)
  Q_PROPERTY(QString emptyDetail READ emptyDetail NOTIFY emptyDetailChanged)
  Q_PROPERTY(QString viewDetail READ viewDetail NOTIFY viewDetailChanged)

 public:
  explicit FindingsPresenter(QObject* parent = nullptr) : ScreenPresenter(parent) {}

  const QString& severityFilter() const { return severityFilter_; }
  void setSeverityFilter(const QString& value);
  // [{value, title}]
  const QVariantList& filterOptions() const { return filterOptions_; }
  const QString& hiddenNote() const { return hiddenNote_; }
  const QString& coverageTitle() const { return coverageTitle_; }
  // [{name, text, available}]
  const QVariantList& coverageCells() const { return coverageCells_; }
  const QString& coverageExplanation() const { return coverageExplanation_; }
  // {id, level, icon, swatch, title, summary, subject, ruleID, detected, recommendation} by id.
  RowListModel* cards() { return &cards_; }
  QObject* cardsObject() { return &cards_; }
  bool empty() const { return empty_; }
  const QString& emptyTitle() const { return emptyTitle_; }
  const QString& emptyDetail() const { return emptyDetail_; }
  const QString& viewDetail() const { return viewDetail_; }

 signals:
  void severityFilterChanged();
  void filterOptionsChanged();
  void hiddenNoteChanged();
  void coverageTitleChanged();
  void coverageCellsChanged();
  void coverageExplanationChanged();
  void emptyChanged();
  void emptyTitleChanged();
  void emptyDetailChanged();
  void viewDetailChanged();

 private:
  void recompute() override;

  QString severityFilter_;
  QVariantList filterOptions_;
  QString hiddenNote_;
  QString coverageTitle_;
  QVariantList coverageCells_;
  QString coverageExplanation_;
  RowListModel cards_{QStringLiteral("id")};
  bool empty_ = false;
  QString emptyTitle_;
  QString emptyDetail_;
  QString viewDetail_;
};

// The sheet of the presented finding: header, basis, evidence, related connections and file
// activity, recommendation, and the block and approval decisions with their confirmations.
class FindingDetailPresenter : public ScreenPresenter {
  Q_OBJECT
  QML_ELEMENT
  // Declared again so QML tools see it on the type itself.
  Q_PROPERTY(
      QObject* controller READ controllerObject WRITE setControllerObject NOTIFY controllerChanged)
  Q_PROPERTY(bool present READ present NOTIFY contentChanged)
  Q_PROPERTY(QString findingID READ findingID NOTIFY contentChanged)
  Q_PROPERTY(QVariantMap header READ header NOTIFY contentChanged)
  Q_PROPERTY(QString summary READ summary NOTIFY contentChanged)
  Q_PROPERTY(QStringList evidence READ evidence NOTIFY contentChanged)
  Q_PROPERTY(QString evidenceNote READ evidenceNote NOTIFY contentChanged)
  Q_PROPERTY(QString flowsTitle READ flowsTitle NOTIFY contentChanged)
  Q_PROPERTY(QObject* flows READ flowsObject CONSTANT)
  Q_PROPERTY(QString cutNote READ cutNote NOTIFY contentChanged)
  Q_PROPERTY(QString filesTitle READ filesTitle NOTIFY contentChanged)
  Q_PROPERTY(QVariantList files READ files NOTIFY contentChanged)
  Q_PROPERTY(QString recommendation READ recommendation NOTIFY contentChanged)
  Q_PROPERTY(QVariantMap block READ block NOTIFY contentChanged)
  Q_PROPERTY(QVariantMap approval READ approval NOTIFY contentChanged)
  Q_PROPERTY(QVariantMap blockConfirmation READ blockConfirmation NOTIFY contentChanged)
  Q_PROPERTY(QVariantMap approvalConfirmation READ approvalConfirmation NOTIFY contentChanged)
  Q_PROPERTY(QVariantMap texts READ texts NOTIFY contentChanged)

 public:
  explicit FindingDetailPresenter(QObject* parent = nullptr) : ScreenPresenter(parent) {}

  // False while no finding is presented.
  bool present() const { return present_; }
  // The presented finding's id; "" while none is presented.
  const QString& findingID() const { return findingID_; }
  // {id, level, icon, swatch, title, subject, ruleID, detected}
  const QVariantMap& header() const { return header_; }
  const QString& summary() const { return summary_; }
  const QStringList& evidence() const { return evidence_; }
  const QString& evidenceNote() const { return evidenceNote_; }
  // "" without related connections.
  const QString& flowsTitle() const { return flowsTitle_; }
  // Flow rows by id, newest first, at most 50; `divider` on every row but the last.
  RowListModel* flows() { return &flows_; }
  QObject* flowsObject() { return &flows_; }
  const QString& cutNote() const { return cutNote_; }
  // "" without related file activity.
  const QString& filesTitle() const { return filesTitle_; }
  // [{path, time}]
  const QVariantList& files() const { return files_; }
  const QString& recommendation() const { return recommendation_; }
  // {kind: "none"|"button"|"blocked", path, attempts, status, error, note}
  const QVariantMap& block() const { return block_; }
  // {approvable, text, rows, pathOnlyWarning, error, note}
  const QVariantMap& approval() const { return approval_; }
  // {title, message, confirm, cancel}
  const QVariantMap& blockConfirmation() const { return blockConfirmation_; }
  const QVariantMap& approvalConfirmation() const { return approvalConfirmation_; }
  // The sheet's fixed texts in the language in force.
  const QVariantMap& texts() const { return texts_; }

 signals:
  void contentChanged();

 private:
  void recompute() override;

  bool present_ = false;
  QString findingID_;
  QVariantMap header_;
  QString summary_;
  QStringList evidence_;
  QString evidenceNote_;
  QString flowsTitle_;
  RowListModel flows_{QStringLiteral("id")};
  QString cutNote_;
  QString filesTitle_;
  QVariantList files_;
  QString recommendation_;
  QVariantMap block_;
  QVariantMap approval_;
  QVariantMap blockConfirmation_;
  QVariantMap approvalConfirmation_;
  QVariantMap texts_;
};

// The in-window alert for the finding the state announces.
class FindingBannerPresenter : public ScreenPresenter {
  Q_OBJECT
  QML_ELEMENT
  // Declared again so QML tools see it on the type itself.
  Q_PROPERTY(
      QObject* controller READ controllerObject WRITE setControllerObject NOTIFY controllerChanged)
  Q_PROPERTY(bool present READ present NOTIFY contentChanged)
  Q_PROPERTY(QString icon READ icon NOTIFY contentChanged)
  Q_PROPERTY(QString swatch READ swatch NOTIFY contentChanged)
  Q_PROPERTY(QString headline READ headline NOTIFY contentChanged)
  Q_PROPERTY(QString subject READ subject NOTIFY contentChanged)
  Q_PROPERTY(QString view READ view NOTIFY contentChanged)
  Q_PROPERTY(QString dismiss READ dismiss NOTIFY contentChanged)

 public:
  explicit FindingBannerPresenter(QObject* parent = nullptr) : ScreenPresenter(parent) {}

  bool present() const { return present_; }
  const QString& icon() const { return icon_; }
  const QString& swatch() const { return swatch_; }
  const QString& headline() const { return headline_; }
  const QString& subject() const { return subject_; }
  const QString& view() const { return view_; }
  // The close button's help text and accessible name.
  const QString& dismiss() const { return dismiss_; }

 signals:
  void contentChanged();

 private:
  void recompute() override;

  bool present_ = false;
  QString icon_;
  QString swatch_;
  QString headline_;
  QString subject_;
  QString view_;
  QString dismiss_;
};

}  // namespace velk::app::screens
