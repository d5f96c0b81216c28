#pragma once

// The screens' one bridge to the dashboard state for QML: every presentation the screens lay
// out, as plain maps built by the presenters, and the user's actions turned into calls on the
// state. It holds no data: each call reads the state afresh. `revision` changes once per
// burst of published changes (coalesced on the event loop), so bindings that read it compute
// again; the interface language's revision of Velk.Ui covers a change of language.

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <functional>

#include "app/model/date.h"
#include "app/screens/collection_setup_checklist.h"
#include "app/screens/screens_host.h"

namespace velk::app::screens {

class ScreensController : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the application over its dashboard state")
  Q_PROPERTY(int revision READ revision NOTIFY changed)
  Q_PROPERTY(QVariantMap labels READ labels NOTIFY changed)

 public:
  // `host` must outlive the controller.
  explicit ScreensController(ScreensHost& host, QObject* parent = nullptr);

  ScreensHost& host() { return host_; }
  // What the set-up steps' buttons do: show the program's folder in the file manager, or copy
  // the filter service's start command. The desktop's own ways unless a test records them.
  // A handler answers nothing when the action was done, else the text that says why not,
  // which the set-up card shows until the next action.
  void setStepActionHandler(std::function<std::optional<std::string>(SetupStepAction)> handler) {
    stepActions_ = std::move(handler);
  }
  // The current time the detail pane reads ("now"); the system clock unless a test pins it.
  void setClock(std::function<Date()> clock) { clock_ = std::move(clock); }
  int revision() const { return revision_; }
  // The fixed texts of the screens in the interface language, by key.
  QVariantMap labels() const;

  // Called whenever the state published something; `changed` follows once on the event loop.
  void stateChanged();
  // Emits `changed` now (tests and the language switch).
  Q_INVOKABLE void refresh();

  // --- Applications ---
  // The detail pane of the program with this id, with the current time as "now"; an empty map
  // when no summary has that id.
  Q_INVOKABLE QVariantMap applicationDetail(const QString& applicationID) const;
  Q_INVOKABLE void selectApplication(const QString& applicationID);
  // Blocks the program's block target computed anew; nothing when there is none by now.
  Q_INVOKABLE void blockApplication(const QString& applicationID);
  Q_INVOKABLE void unblockPath(const QString& executablePath);
  // Approves the program's approvable findings computed anew.
  Q_INVOKABLE void approveApplication(const QString& applicationID);
  // Withdraws the approval with this identity (rule|signer|path); nothing for an unknown one.
  Q_INVOKABLE void revokeApproval(const QString& behaviorID);
  Q_INVOKABLE void openFinding(const QString& findingID);

  // --- Connections ---
  // The detail panel of the connection with this id (looked up in all flows); empty when none.
  Q_INVOKABLE QVariantMap connectionDetail(const QString& flowID) const;
  // Selects the connection's program and switches to the applications section.
  Q_INVOKABLE void viewInApplications(const QString& flowID);
  // {application, destination, protocol, traffic, time} widths for a table this wide.
  Q_INVOKABLE QVariantMap connectionColumns(double tableWidth) const;

  // --- Decisions ---
  Q_INVOKABLE QVariantMap decisions() const;
  // {title, message} of the unblock confirmation for this path.
  Q_INVOKABLE QVariantMap unblockConfirmation(const QString& executablePath) const;

  // --- Collection set-up ---
  Q_INVOKABLE QVariantMap collectionSetup() const;
  Q_INVOKABLE void startCollection();
  // `action` as the step presentation names it ("showInFileBrowser", "copyStartCommand").
  Q_INVOKABLE void runStepAction(const QString& action);

 signals:
  void changed();

 private:
  ScreensHost& host_;
  std::function<Date()> clock_;
  std::function<std::optional<std::string>(SetupStepAction)> stepActions_;
  std::string stepActionError_;
  int revision_ = 0;
  bool pending_ = false;
};

}  // namespace velk::app::screens
