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
#include "app/screens/screen_presenter.h"
#include "app/screens/screen_variants.h"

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
  RowListModel cards_{QStringLiteral("id"),
                      {"level", "icon", "swatch", "id", "title", "summary", "subject", "ruleID",
                       "detected", "recommendation"}};
  bool empty_ = false;
  QString emptyTitle_;
  QString emptyDetail_;
  QString viewDetail_;
};

// The values of the finding sheet, each a plain value with one property per field, every
// field always there. Before any finding is presented they hold what the sheet shows empty.

// The sheet's head: the finding's id, raw level, level icon and swatch names, title, subject,
// rule and detection time.
class FindingHeader {
  Q_GADGET
  QML_VALUE_TYPE(findingHeader)
  Q_PROPERTY(QString id MEMBER id)
  Q_PROPERTY(QString level MEMBER level)
  Q_PROPERTY(QString icon MEMBER icon)
  Q_PROPERTY(QString swatch MEMBER swatch)
  Q_PROPERTY(QString title MEMBER title)
  Q_PROPERTY(QString subject MEMBER subject)
  Q_PROPERTY(QString ruleID MEMBER ruleID)
  Q_PROPERTY(QString detected MEMBER detected)

 public:
  QString id;
  QString level;
  QString icon = QStringLiteral("info");
  QString swatch = QStringLiteral("blue");
  QString title;
  QString subject;
  QString ruleID;
  QString detected;
  bool operator==(const FindingHeader&) const = default;
};

// The block decision: `kind` "none", "button" or "blocked"; the program's path, its blocked
// attempts, the enforcement line, an update error ("" for none) and the note.
class FindingBlock {
  Q_GADGET
  QML_VALUE_TYPE(findingBlock)
  Q_PROPERTY(QString kind MEMBER kind)
  Q_PROPERTY(QString path MEMBER path)
  Q_PROPERTY(QString attempts MEMBER attempts)
  Q_PROPERTY(velk::app::screens::StatusLine status MEMBER status)
  Q_PROPERTY(QString error MEMBER error)
  Q_PROPERTY(QString note MEMBER note)

 public:
  QString kind = QStringLiteral("none");
  QString path;
  QString attempts;
  StatusLine status;
  QString error;
  QString note;
  bool operator==(const FindingBlock&) const = default;
};

// The approval decision: whether it may be approved, its text, the program and signature rows
// ({key, value, monospaced}), whether only the path would be trusted, an update error ("" for
// none) and the note.
class FindingApproval {
  Q_GADGET
  QML_VALUE_TYPE(findingApproval)
  Q_PROPERTY(bool approvable MEMBER approvable)
  Q_PROPERTY(QString text MEMBER text)
  Q_PROPERTY(QVariantList rows MEMBER rows)
  Q_PROPERTY(bool pathOnlyWarning MEMBER pathOnlyWarning)
  Q_PROPERTY(QString error MEMBER error)
  Q_PROPERTY(QString note MEMBER note)

 public:
  bool approvable = false;
  QString text;
  QVariantList rows;
  bool pathOnlyWarning = false;
  QString error;
  QString note;
  bool operator==(const FindingApproval&) const = default;
};

// A confirmation dialog's texts.
class ConfirmationDialogTexts {
  Q_GADGET
  QML_VALUE_TYPE(confirmationDialogTexts)
  Q_PROPERTY(QString title MEMBER title)
  Q_PROPERTY(QString message MEMBER message)
  Q_PROPERTY(QString confirm MEMBER confirm)
  Q_PROPERTY(QString cancel MEMBER cancel)

 public:
  QString title;
  QString message;
  QString confirm;
  QString cancel;
  bool operator==(const ConfirmationDialogTexts&) const = default;
};

// The sheet's fixed texts in the language in force.
class FindingSheetTexts {
  Q_GADGET
  QML_VALUE_TYPE(findingSheetTexts)
  Q_PROPERTY(QString done MEMBER done)
  Q_PROPERTY(QString basis MEMBER basis)
  Q_PROPERTY(QString evidence MEMBER evidence)
  Q_PROPERTY(QString fileNote MEMBER fileNote)
  Q_PROPERTY(QString recommendation MEMBER recommendation)
  Q_PROPERTY(QString block MEMBER block)
  Q_PROPERTY(QString approve MEMBER approve)
  Q_PROPERTY(QString blockButton MEMBER blockButton)
  Q_PROPERTY(QString blocked MEMBER blocked)
  Q_PROPERTY(QString unblock MEMBER unblock)
  Q_PROPERTY(QString approveButton MEMBER approveButton)

 public:
  QString done;
  QString basis;
  QString evidence;
  QString fileNote;
  QString recommendation;
  QString block;
  QString approve;
  QString blockButton;
  QString blocked;
  QString unblock;
  QString approveButton;
  bool operator==(const FindingSheetTexts&) const = default;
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
  Q_PROPERTY(velk::app::screens::FindingHeader header READ header NOTIFY headerChanged)
  Q_PROPERTY(QString summary READ summary NOTIFY contentChanged)
  Q_PROPERTY(QStringList evidence READ evidence NOTIFY contentChanged)
  Q_PROPERTY(QString evidenceNote READ evidenceNote NOTIFY contentChanged)
  Q_PROPERTY(QString flowsTitle READ flowsTitle NOTIFY contentChanged)
  Q_PROPERTY(QObject* flows READ flowsObject CONSTANT)
  Q_PROPERTY(QString cutNote READ cutNote NOTIFY contentChanged)
  Q_PROPERTY(QString filesTitle READ filesTitle NOTIFY contentChanged)
  Q_PROPERTY(QVariantList files READ files NOTIFY contentChanged)
  Q_PROPERTY(QString recommendation READ recommendation NOTIFY contentChanged)
  Q_PROPERTY(velk::app::screens::FindingBlock block READ block NOTIFY blockChanged)
  Q_PROPERTY(velk::app::screens::FindingApproval approval READ approval NOTIFY approvalChanged)
  Q_PROPERTY(velk::app::screens::ConfirmationDialogTexts blockConfirmation READ blockConfirmation
                 NOTIFY blockConfirmationChanged)
  Q_PROPERTY(velk::app::screens::ConfirmationDialogTexts approvalConfirmation READ
                 approvalConfirmation NOTIFY approvalConfirmationChanged)
  Q_PROPERTY(velk::app::screens::FindingSheetTexts texts READ texts NOTIFY textsChanged)

 public:
  explicit FindingDetailPresenter(QObject* parent = nullptr) : ScreenPresenter(parent) {}

  // False while no finding is presented.
  bool present() const { return present_; }
  // The presented finding's id; "" while none is presented.
  const QString& findingID() const { return findingID_; }
  const FindingHeader& header() const { return header_; }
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
  const FindingBlock& block() const { return block_; }
  const FindingApproval& approval() const { return approval_; }
  const ConfirmationDialogTexts& blockConfirmation() const { return blockConfirmation_; }
  const ConfirmationDialogTexts& approvalConfirmation() const { return approvalConfirmation_; }
  const FindingSheetTexts& texts() const { return texts_; }

 signals:
  // The finding, its texts, flows and files; each decision and text group has its own signal.
  void contentChanged();
  void headerChanged();
  void blockChanged();
  void approvalChanged();
  void blockConfirmationChanged();
  void approvalConfirmationChanged();
  void textsChanged();

 private:
  void recompute() override;

  bool present_ = false;
  QString findingID_;
  FindingHeader header_;
  QString summary_;
  QStringList evidence_;
  QString evidenceNote_;
  QString flowsTitle_;
  RowListModel flows_{QStringLiteral("id"), flowRowFields(true)};
  QString cutNote_;
  QString filesTitle_;
  QVariantList files_;
  QString recommendation_;
  FindingBlock block_;
  FindingApproval approval_;
  ConfirmationDialogTexts blockConfirmation_;
  ConfirmationDialogTexts approvalConfirmation_;
  FindingSheetTexts texts_;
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
