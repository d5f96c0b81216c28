#pragma once

// The decisions screen's presenter.

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include "app/screens/row_list_model.h"
#include "app/screens/screen_presenter.h"
#include "app/screens/screen_variants.h"

namespace velk::app::screens {

// The decisions screen's fixed texts in the language in force: the blocked programs' title
// and footer (which says what a block does under the filter's way of enforcing it), the empty
// lists' texts, and the unblock confirmation's buttons.
class DecisionsTexts {
  Q_GADGET
  QML_VALUE_TYPE(decisionsTexts)
  Q_PROPERTY(QString blockedTitle MEMBER blockedTitle)
  Q_PROPERTY(QString blockedFooter MEMBER blockedFooter)
  Q_PROPERTY(QString noBlocked MEMBER noBlocked)
  Q_PROPERTY(QString approvalsFooter MEMBER approvalsFooter)
  Q_PROPERTY(QString noApprovals MEMBER noApprovals)
  Q_PROPERTY(QString unblock MEMBER unblock)
  Q_PROPERTY(QString cancel MEMBER cancel)

 public:
  QString blockedTitle;
  QString blockedFooter;
  QString noBlocked;
  QString approvalsFooter;
  QString noApprovals;
  QString unblock;
  QString cancel;
  bool operator==(const DecisionsTexts&) const = default;
};

// The decisions screen: whether the filter enforces the block list, the blocked programs, the
// approved behaviours, the errors of the last changes, and the texts of the unblock
// confirmation for the program the user picked.
class DecisionsPresenter : public ScreenPresenter {
  Q_OBJECT
  QML_ELEMENT
  // Declared again so QML tools see it on the type itself.
  Q_PROPERTY(
      QObject* controller READ controllerObject WRITE setControllerObject NOTIFY controllerChanged)
  Q_PROPERTY(QString confirmingPath READ confirmingPath WRITE setConfirmingPath NOTIFY
                 confirmingPathChanged)
  Q_PROPERTY(velk::app::screens::StatusLine status READ status NOTIFY statusChanged)
  Q_PROPERTY(QString blockError READ blockError NOTIFY blockErrorChanged)
  Q_PROPERTY(QString trustError READ trustError NOTIFY trustErrorChanged)
  Q_PROPERTY(QObject* blocked READ blockedObject CONSTANT)
  Q_PROPERTY(QObject* approvals READ approvalsObject CONSTANT)
  Q_PROPERTY(QString approvalsTitle READ approvalsTitle NOTIFY approvalsTitleChanged)
  Q_PROPERTY(QString unblockTitle READ unblockTitle NOTIFY unblockTitleChanged)
  Q_PROPERTY(QString unblockMessage READ unblockMessage NOTIFY unblockMessageChanged)
  Q_PROPERTY(velk::app::screens::DecisionsTexts texts READ texts NOTIFY textsChanged)

 public:
  explicit DecisionsPresenter(QObject* parent = nullptr) : ScreenPresenter(parent) {}

  // The program whose unblock confirmation is open ("" for none).
  const QString& confirmingPath() const { return confirmingPath_; }
  void setConfirmingPath(const QString& value);
  // The enforcement line.
  const StatusLine& status() const { return status_; }
  const QString& blockError() const { return blockError_; }
  const QString& trustError() const { return trustError_; }
  // {path, name, line, drops, divider} by path, in the state's order.
  RowListModel* blocked() { return &blocked_; }
  QObject* blockedObject() { return &blocked_; }
  // {id, name, title, path, line, divider} by id.
  RowListModel* approvals() { return &approvals_; }
  QObject* approvalsObject() { return &approvals_; }
  const QString& approvalsTitle() const { return approvalsTitle_; }
  // The unblock confirmation's texts for `confirmingPath`.
  const QString& unblockTitle() const { return unblockTitle_; }
  const QString& unblockMessage() const { return unblockMessage_; }
  const DecisionsTexts& texts() const { return texts_; }

 signals:
  void confirmingPathChanged();
  void statusChanged();
  void blockErrorChanged();
  void trustErrorChanged();
  void approvalsTitleChanged();
  void unblockTitleChanged();
  void unblockMessageChanged();
  void textsChanged();

 private:
  void recompute() override;

  QString confirmingPath_;
  StatusLine status_;
  QString blockError_;
  QString trustError_;
  RowListModel blocked_{QStringLiteral("path"), {"path", "name", "line", "drops", "divider"}};
  RowListModel approvals_{QStringLiteral("id"), approvalRowFields(true)};
  QString approvalsTitle_;
  QString unblockTitle_;
  QString unblockMessage_;
  DecisionsTexts texts_;
};

}  // namespace velk::app::screens
