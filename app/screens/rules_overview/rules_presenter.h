#pragma once

// The rules screen for QML: the search, which of the three contents the list card holds, the
// rows of the matching rules, the error of the last rule change, the confirmation before
// automatic blocking, and the fixed texts. A control's change sends the rule's whole setting
// at once; the rows keep showing the rule as the state has it until the core's answer arrives.

#include <QtQml/qqmlregistration.h>

#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <vector>

#include "app/model/findings.h"
#include "app/screens/row_list_model.h"
#include "app/screens/screen_presenter.h"
#include "app/screens/screen_variants.h"

namespace velk::app::screens {

// The rules screen's fixed texts in the language in force.
class RulesTexts {
  Q_GADGET
  QML_VALUE_TYPE(rulesTexts)
  Q_PROPERTY(QString search MEMBER search)
  Q_PROPERTY(QString severity MEMBER severity)
  Q_PROPERTY(QString autoBlock MEMBER autoBlock)
  Q_PROPERTY(QString autoBlockHelp MEMBER autoBlockHelp)
  Q_PROPERTY(QString enabled MEMBER enabled)
  Q_PROPERTY(QString footnote MEMBER footnote)
  Q_PROPERTY(QString confirmMessage MEMBER confirmMessage)
  Q_PROPERTY(QString confirmButton MEMBER confirmButton)
  Q_PROPERTY(QString cancel MEMBER cancel)

 public:
  QString search;
  QString severity;
  QString autoBlock;
  QString autoBlockHelp;
  QString enabled;
  QString footnote;
  QString confirmMessage;
  QString confirmButton;
  QString cancel;
  bool operator==(const RulesTexts&) const = default;
};

class RulesPresenter : public ScreenPresenter {
  Q_OBJECT
  QML_ELEMENT
  // Declared again so QML tools see it on the type itself.
  Q_PROPERTY(
      QObject* controller READ controllerObject WRITE setControllerObject NOTIFY controllerChanged)
  Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
  Q_PROPERTY(QString content READ content NOTIFY contentChanged)
  Q_PROPERTY(velk::app::screens::EmptyStateView emptyState READ emptyState NOTIFY emptyStateChanged)
  Q_PROPERTY(QString error READ error NOTIFY errorChanged)
  Q_PROPERTY(QObject* rows READ rowsObject CONSTANT)
  Q_PROPERTY(QVariantList severityChoices READ severityChoices NOTIFY textsChanged)
  Q_PROPERTY(velk::app::screens::RulesTexts texts READ texts NOTIFY textsChanged)
  Q_PROPERTY(QString confirmingRuleID READ confirmingRuleID WRITE setConfirmingRuleID NOTIFY
                 confirmingRuleIDChanged)
  Q_PROPERTY(QString confirmTitle READ confirmTitle NOTIFY confirmTitleChanged)

 public:
  explicit RulesPresenter(QObject* parent = nullptr);

  const QString& searchText() const { return searchText_; }
  void setSearchText(const QString& value);
  // "unavailable", "noMatch" or "list".
  const QString& content() const { return content_; }
  // The two empty contents' icon and texts; while the list shows, no texts.
  const EmptyStateView& emptyState() const { return emptyState_; }
  // "" after a successful change.
  const QString& error() const { return error_; }
  // {id, title, summary, disabled, status {text, icon, color}, severity, autoBlock, enabled,
  // divider} by id, in the state's order.
  RowListModel* rows() { return &rows_; }
  QObject* rowsObject() { return &rows_; }
  // [{key, text}] of the severity menu.
  const QVariantList& severityChoices() const { return severityChoices_; }
  const RulesTexts& texts() const { return texts_; }
  // The rule whose automatic-blocking confirmation is open ("" for none).
  const QString& confirmingRuleID() const { return confirmingRuleID_; }
  void setConfirmingRuleID(const QString& value);
  const QString& confirmTitle() const { return confirmTitle_; }

  // The row controls, by rule id; a rule no longer in the state is left alone.
  Q_INVOKABLE void setEnabled(const QString& ruleID, bool enabled);
  // `key` is "" (from evidence) or a raw risk level.
  Q_INVOKABLE void setSeverity(const QString& ruleID, const QString& key);
  // Off sends at once; on only opens the confirmation (confirmingRuleID).
  Q_INVOKABLE void setAutoBlock(const QString& ruleID, bool on);
  // The confirmation's button: automatic blocking on for confirmingRuleID.
  Q_INVOKABLE void confirmAutoBlock();

 signals:
  void searchTextChanged();
  void contentChanged();
  void emptyStateChanged();
  void errorChanged();
  void textsChanged();
  void confirmingRuleIDChanged();
  void confirmTitleChanged();

 private:
  void recompute() override;
  const DetectionRule* rule(const QString& ruleID) const;

  QString searchText_;
  QString content_;
  EmptyStateView emptyState_{QStringLiteral("sliders"), {}, {}};
  QString error_;
  RowListModel rows_{QStringLiteral("id"),
                     {"id", "title", "summary", "disabled", "status", "severity", "autoBlock",
                      "enabled", "divider"}};
  QVariantList severityChoices_;
  RulesTexts texts_;
  QString confirmingRuleID_;
  QString confirmTitle_;
};

}  // namespace velk::app::screens
