#pragma once

// The screens' one way to the dashboard state for QML: the state their presenters read, the
// fixed texts, and the user's actions turned into calls on the state. It holds no data.
// `changed` follows once per burst of published changes (coalesced on the event loop), and
// each screen's presenter then reads the state afresh.

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <cstdint>
#include <functional>
#include <memory>

#include "app/model/date.h"
#include "app/screens/rules_overview/collection_setup_checklist.h"
#include "app/screens/rules_overview/rules.h"
#include "app/screens/screens_host.h"
#include "platform/exec/executor.h"

namespace velk::platform {
class SerialQueue;
}

namespace velk::app::screens {

class SettingsHost;

class ScreensController : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the application over its dashboard state")
  Q_PROPERTY(QVariantMap labels READ labels NOTIFY labelsChanged)

 public:
  // `host` must outlive the controller.
  explicit ScreensController(ScreensHost& host, QObject* parent = nullptr);
  ~ScreensController() override;

  // Gives the screens a worker thread of their own ("org.velk.screens"): the passes over every
  // flow (the connections table's filter and search) run there and their finished rows come
  // back through the event loop, so the GUI thread never walks the flows. Without it (tests
  // that read rows at once) the passes run in place.
  void runPassesOnWorker();
  // The worker and the GUI thread's executor; both null without a worker.
  platform::Executor* worker() const;
  platform::Executor* mainExecutor() const;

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
  Date now() const { return clock_(); }
  // Why the last step action could not be done ("" when it was).
  const std::string& stepActionError() const { return stepActionError_; }
  // The fixed texts of the screens in the interface language, by key; read afresh, so a
  // screen built after a change of language reads its texts. `labelsChanged` follows a
  // refresh that changed them.
  QVariantMap labels() const { return labelTexts(); }

  // Called whenever the state published something; `changed` follows once on the event loop.
  void stateChanged();
  // Emits `changed` now (tests and the language switch).
  Q_INVOKABLE void refresh();
  // Counts the `changed` announcements: equal counts read the same state, so a presenter
  // asked twice within one announcement (its own input changed by another presenter's
  // answer) need not build its values again.
  uint64_t refreshCount() const { return refreshes_; }

  // --- Applications ---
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
  // Selects the connection's program and switches to the applications section.
  Q_INVOKABLE void viewInApplications(const QString& flowID);

  // --- Settings screen ---
  // What the settings screen reads and changes; none until the application hands it in (the
  // cards then show their fixed texts only). `host` must outlive the controller.
  void setSettingsHost(SettingsHost* host) {
    settingsHost_ = host;
    refresh();
  }
  SettingsHost* settingsHost() const { return settingsHost_; }

  // --- Collection set-up ---
  Q_INVOKABLE void startCollection();
  // `action` as the step presentation names it ("showInFileBrowser", "copyStartCommand").
  Q_INVOKABLE void runStepAction(const QString& action);

  // --- Findings screen, finding sheet and alert banner ---
  // Blocks the finding's blockable program for its rule, both read anew; nothing when the
  // finding or its path is gone by now.
  Q_INVOKABLE void blockFinding(const QString& findingID);
  // Approves the finding's rule for its program, read anew; nothing without a trust subject.
  Q_INVOKABLE void approveFinding(const QString& findingID);
  // The sheet closed: no finding is presented any more.
  Q_INVOKABLE void closeFinding();

  // --- Rules and overview screens ---
  // Sends one rule's whole setting; the state publishes the core's answer or its error.
  void updateRuleSetting(const std::string& ruleID, const RuleSetting& setting);
  // Switches to the section of this key ("rules", "settings", "findings", ...); nothing for
  // a key no section has.
  Q_INVOKABLE void openSection(const QString& key);

 signals:
  void changed();
  void labelsChanged();

 private:
  QVariantMap labelTexts() const;
  void updateLabels();

  ScreensHost& host_;
  std::function<Date()> clock_;
  std::function<std::optional<std::string>(SetupStepAction)> stepActions_;
  std::string stepActionError_;
  // The texts last announced.
  QVariantMap labels_;
  bool pending_ = false;
  uint64_t refreshes_ = 0;
  std::unique_ptr<platform::SerialQueue> worker_;
  // Settings screen.
  SettingsHost* settingsHost_ = nullptr;
};

}  // namespace velk::app::screens
