#pragma once

// The settings screen for QML: every text and choice of its cards, read afresh from the
// settings host at each refresh and announced only when it changed, and the screen's own
// transient state (the test notification, a lower limit waiting for confirmation, the step of
// the clearing flow, the "copied" title). The AI settings card is not part of it.

#include <QtQml/qqmlregistration.h>

#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <functional>
#include <string>
#include <vector>

#include "app/screens/screen_presenter.h"
#include "app/screens/screen_variants.h"
#include "app/screens/settings/settings.h"

namespace velk::app::screens {

class SettingsHost;

class SettingsPresenter : public ScreenPresenter {
  Q_OBJECT
  QML_ELEMENT
  // Declared again so QML tools see it on the type itself.
  Q_PROPERTY(
      QObject* controller READ controllerObject WRITE setControllerObject NOTIFY controllerChanged)
  Q_PROPERTY(bool available READ available NOTIFY availableChanged)
  Q_PROPERTY(QVariantMap texts READ texts NOTIFY textsChanged)
  Q_PROPERTY(QString language READ language NOTIFY languageChanged)
  Q_PROPERTY(QVariantList languageChoices READ languageChoices NOTIFY languageChoicesChanged)
  Q_PROPERTY(QString alertLevel READ alertLevel NOTIFY alertLevelChanged)
  Q_PROPERTY(QVariantList alertChoices READ alertChoices NOTIFY alertChoicesChanged)
  Q_PROPERTY(QVariantMap notification READ notification NOTIFY notificationChanged)
  Q_PROPERTY(bool sendingTest READ sendingTest NOTIFY sendingTestChanged)
  Q_PROPERTY(QString testResult READ testResult NOTIFY testResultChanged)
  Q_PROPERTY(QVariantList recorded READ recorded NOTIFY recordedChanged)
  Q_PROPERTY(QVariantMap localData READ localData NOTIFY localDataChanged)
  Q_PROPERTY(int storageLimit READ storageLimit NOTIFY storageLimitChanged)
  Q_PROPERTY(QVariantList limitChoices READ limitChoices NOTIFY limitChoicesChanged)
  Q_PROPERTY(int pendingLimit READ pendingLimit NOTIFY pendingLimitChanged)
  Q_PROPERTY(QString clearStep READ clearStep NOTIFY clearStepChanged)
  Q_PROPERTY(QVariantMap location READ location NOTIFY locationChanged)
  Q_PROPERTY(QVariantMap about READ about NOTIFY aboutChanged)
  Q_PROPERTY(bool copied READ copied NOTIFY copiedChanged)
  // What to do instead when the log viewer or the licence page could not be opened; "" else.
  Q_PROPERTY(QString openFailure READ openFailure NOTIFY openFailureChanged)

 public:
  explicit SettingsPresenter(QObject* parent = nullptr);

  // False while the controller has no settings host (the cards then show their texts only).
  bool available() const { return available_; }
  // The fixed texts of the cards, by key.
  const QVariantMap& texts() const { return texts_; }
  // The stored choice's raw value and the three choices {value, label}.
  const QString& language() const { return language_; }
  const QVariantList& languageChoices() const { return languageChoices_; }
  const QString& alertLevel() const { return alertLevel_; }
  // {value, label}, lowest level first.
  const QVariantList& alertChoices() const { return alertChoices_; }
  // {text, icon, color}
  const QVariantMap& notification() const { return notification_; }
  bool sendingTest() const { return sendingTest_; }
  // "" while there is no result.
  const QString& testResult() const { return testResult_; }
  // [{title, detail, recorded}]
  const QVariantList& recorded() const { return recorded_; }
  // {notReported, storageLine, retentionLine, overLimit, pruning, limitError, allClear,
  // dropSentence, codeList}; "" for a row not shown.
  const QVariantMap& localData() const { return localData_; }
  int storageLimit() const { return storageLimit_; }
  // {value, label}
  const QVariantList& limitChoices() const { return limitChoices_; }
  // 0 while no lower limit waits for confirmation.
  int pendingLimit() const { return pendingLimit_; }
  // "idle", "confirming" or "done"
  QString clearStep() const;
  // {status, statusIcon, version, updateStatus, autoUpdate, checking, attribution,
  // attributionUrl}
  const QVariantMap& location() const { return location_; }
  // {version, rules, extension, licenseUrl}
  const QVariantMap& about() const { return about_; }
  bool copied() const { return copied_; }

  // The diagnostics text for support, built from the state now.
  Q_INVOKABLE QString diagnostics() const;

  // --- The user's actions ---
  // Sets the language in force, then stores the choice (the shell rebuilds the window).
  Q_INVOKABLE void chooseLanguage(const QString& raw);
  Q_INVOKABLE void chooseAlertLevel(const QString& raw);
  Q_INVOKABLE void sendTestNotification();
  // A limit from the picker: at once when not lower, else after confirmation.
  Q_INVOKABLE void chooseStorageLimit(int megabytes);
  Q_INVOKABLE void confirmLowerLimit();
  Q_INVOKABLE void cancelLowerLimit();
  // "start", "cancel", "confirm" or "acknowledge".
  Q_INVOKABLE void clearData(const QString& event);
  Q_INVOKABLE void setLocationAutoUpdate(bool on);
  Q_INVOKABLE void checkLocationUpdate();
  Q_INVOKABLE void copyDiagnostics();
  // Opens the desktop's log viewer; without one, openFailure says what to run instead.
  Q_INVOKABLE void openLogViewer();
  // The licence link found no browser to open its page.
  Q_INVOKABLE void licensesNotOpened();
  QString openFailure() const { return openFailure_; }

  // The system's preferred languages; QLocale's unless a test pins them.
  static void setPreferredLanguagesForTesting(std::function<std::vector<std::string>()> source);
  // How long the copy button reads "已复制"; 2 seconds unless a test shortens it.
  void setCopiedDuration(int milliseconds) { copiedMs_ = milliseconds; }

 signals:
  void availableChanged();
  void textsChanged();
  void languageChanged();
  void languageChoicesChanged();
  void alertLevelChanged();
  void alertChoicesChanged();
  void notificationChanged();
  void sendingTestChanged();
  void testResultChanged();
  void recordedChanged();
  void localDataChanged();
  void storageLimitChanged();
  void limitChoicesChanged();
  void pendingLimitChanged();
  void clearStepChanged();
  void locationChanged();
  void aboutChanged();
  void copiedChanged();
  void openFailureChanged();

 private:
  void recompute() override;
  SettingsHost* settingsHost() const;
  // Passes an offered limit on; any other value changes nothing.
  void forwardStorageLimit(int64_t megabytes);

  bool available_ = false;
  QVariantMap texts_;
  QString language_;
  QVariantList languageChoices_;
  QString alertLevel_;
  QVariantList alertChoices_;
  QVariantMap notification_;
  bool sendingTest_ = false;
  QString testResult_;
  QVariantList recorded_;
  QVariantMap localData_;
  int storageLimit_ = 0;
  QVariantList limitChoices_;
  int pendingLimit_ = 0;
  ClearStep clearStep_ = ClearStep::kIdle;
  QVariantMap location_;
  QVariantMap about_;
  bool copied_ = false;
  QString openFailure_;
  int copiedMs_ = 2000;
};

}  // namespace velk::app::screens
