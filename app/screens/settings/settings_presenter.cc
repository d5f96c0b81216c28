/*
 * Feeds the settings cards from one snapshot of host state and passes the user's actions back. A
 * refresh runs recompute, which turns the snapshot and the two stored settings into QML maps and
 * lists through the pure functions of settings.h, announcing each value separately. Actions go the
 * other way, to the host or its stored settings, so what they change in the host is shown once a
 * later refresh reads it back. The test notification, the pending limit, the clearing step, the
 * copied flag and the failure text live in the presenter and are changed by its actions, not by a
 * refresh.
 */
#include "app/screens/settings/settings_presenter.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLocale>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

#include "app/screens/screen_variants.h"
#include "app/screens/settings/settings_host.h"
#include "app/ui/palette.h"
#include "app/ui/velk_icon.h"
#include "app/viewmodel/app_language.h"
#include "platform/bundle/bundle.h"
#include "platform/identity/programs.h"
#include "platform/settings/settings.h"

namespace velk::app::screens {

namespace {

// The static inside the function is one slot for the whole process, shared by all presenters. It
// is returned by reference so that the testing setter can assign to it.
std::function<std::vector<std::string>()>& preferredLanguagesSource() {
  static std::function<std::vector<std::string>()> source;
  return source;
}

// An empty source falls through to the system locale. The order of the list matters, because the
// functions that take it expect the most preferred language first.
std::vector<std::string> preferredLanguages() {
  if (preferredLanguagesSource()) return preferredLanguagesSource()();
  std::vector<std::string> languages;
  for (const QString& tag : QLocale::system().uiLanguages()) languages.push_back(tag.toStdString());
  return languages;
}

QVariantMap labelMap(const SettingsLabel& label) {
  return {{"text", qs(label.text)},
          {"icon", qs(ui::rawValue(label.icon))},
          {"color", qs(ui::roleName(label.color))}};
}

// QML gets a string for each row, so a missing text becomes an empty one, which the cards take as
// a row not to show.
QString orEmpty(const std::optional<std::string>& text) { return text ? qs(*text) : QString(); }

// The version keys of the installed program's information list, read once.
struct InstalledVersion {
  std::optional<std::string> shortVersion;
  std::optional<std::string> build;
  // Stays false when no bundle is found, and appVersionText then shows its single unknown text
  // instead of a version with a build in brackets.
  bool hasInfo = false;
};

// Goes from the running executable to its share directory and from there to the app's bundle. Each
// step may yield nothing, and the next is then skipped, so a program run from outside an installed
// tree ends with the default, empty result.
InstalledVersion readInstalledVersion() {
  const auto executable = platform::own_executable();
  const auto share = executable ? platform::share_dir_for_executable(*executable) : std::nullopt;
  const auto bundle =
      share ? platform::find_bundle(*share, platform::identity::kIdentifierApp) : std::nullopt;
  if (!bundle) return {};
  return {bundle->info_string({"CFBundleShortVersionString"}),
          bundle->info_string({"CFBundleVersion"}), !bundle->info().empty()};
}

// In the language in force ("未知" is translated).
std::string versionText() {
  // Only the raw values are kept for the life of the process, which saves searching for the bundle
  // at each refresh. The text itself is built on each call, so it follows a change of language.
  static const InstalledVersion installed = readInstalledVersion();
  return appVersionText(installed.shortVersion, installed.build, installed.hasInfo);
}

// These names are what QML compares the clearStep property with, so a change here must be made in
// the QML as well.
std::string_view clearStepName(ClearStep step) {
  switch (step) {
    case ClearStep::kIdle:
      return "idle";
    case ClearStep::kConfirming:
      return "confirming";
    case ClearStep::kDone:
      return "done";
  }
  // Reached only by a value outside the enumerators. The switch has no default, so compilers that
  // check enum switches can report a step added later without a name.
  return "idle";
}

// Built again at each refresh rather than once, because localized gives the text for the language
// in force at the time of the call. The keys are the contract with QML: a renamed key shows up
// there as an undefined value, not as a build error.
QVariantMap fixedTexts() {
  return {
      {"languageTitle", localized("通用")},
      {"languageLabel", localized("语言")},
      {"languageHelp",
       localized("默认跟随系统语言；系统语言不是中文或英文时显示英文。更改后立即生效。")},
      {"localDataTitle", localized("本地数据与诊断")},
      {"limitLabel", localized("数据库上限")},
      {"clearTitle", localized("清除本地数据")},
      {"clearExplanation", localized("删除已记录的连接、风险发现和之前版本保存的文件访问记录。"
                                     "规则设置、阻断和认可会保留。")},
      {"clearButton", localized("清除数据…")},
      {"clearWarning",
       localized("清除后，本机保存的连接、风险发现和之前版本保存的文件访问记录都会删除，无法恢"
                 "复，并清空当前会话的位置缓存。“我的决定”中的阻断和认可不受影响。")},
      {"confirmClear", localized("确认清除")},
      {"cancel", localized("取消")},
      {"cleared", localized("已清除本地数据。")},
      {"ok", localized("好")},
      {"lowerTitle", localized("调低数据库上限？")},
      {"lowerConfirm", localized("调低上限")},
      {"lowerMessage",
       localized("如果现有数据已超过新上限，会立即删除不作为风险发现证据保留的较早一半记录，无法"
                 "恢复。依赖历史的基线和“首次出现”类规则可回看的范围也会变短。")},
      {"alertsTitle", localized("提醒")},
      {"alertLevelLabel", localized("提醒等级")},
      {"alertsHelp", localized("新发现达到该等级时，通过系统通知和窗口顶部横幅提醒。")},
      {"testButton", localized("发送测试提醒")},
      {"locationTitle", localized("IP 位置")},
      {"locationNote", localized("连接的国家、城市和网络运营商用离线数据库在本机查询，不会把 IP "
                                 "发给任何服务。位置为近似值。")},
      {"autoUpdate", localized("自动更新")},
      {"updateNote", qs(locationUpdateNote())},
      {"checkNow", localized("立即检查更新")},
      {"attribution", qs(locationAttributionLabel())},
      {"recordedTitle", localized("Velk 记录什么")},
      {"recordedNote",
       localized("连接记录保存在这台电脑上。仅在开启 AI 风险识别后，将脱敏后的风险记录发送到所选 "
                 "AI 服务。IP 位置在本机查询。")},
      {"aboutTitle", localized("关于")},
      {"versionLabel", localized("版本")},
      {"rulesLabel", localized("检测规则")},
      {"extensionLabel", localized("网络扩展")},
      {"licensesLabel", localized("开源许可证")},
      {"licensesLink", localized("查看 Velk 和依赖组件的许可证 ↗")},
      {"copyDiagnostics", localized("复制诊断信息")},
      {"copiedTitle", localized("已复制")},
      {"viewLogs", localized("在“控制台”中查看日志")},
      {"aboutNote", localized("诊断信息只包含版本、错误代码和采集状态，不含连接记录。日志在 "
                              "macOS 统一日志中，子系统为 org.velk。")},
  };
}

}  // namespace

// The fixed texts are there before the first read of the host: a card drawn before then
// reads them.
SettingsPresenter::SettingsPresenter(QObject* parent)
    : ScreenPresenter(parent), texts_(fixedTexts()) {}

// Acts on the whole process, not on one presenter. Passing an empty function brings back the
// system's languages; presenters already filled keep their labels until they next recompute.
void SettingsPresenter::setPreferredLanguagesForTesting(
    std::function<std::vector<std::string>()> source) {
  preferredLanguagesSource() = std::move(source);
}

// Null both without a controller and with a controller that has no host. The host is looked up on
// each use and not stored, so callers must check the result each time.
SettingsHost* SettingsPresenter::settingsHost() const {
  return controller() ? controller()->settingsHost() : nullptr;
}

QString SettingsPresenter::clearStep() const { return qs(clearStepName(clearStep_)); }

// Works from a single settingsState call, so the cards agree with each other within one refresh. A
// value added here needs its own member and change signal; the transient members such as
// pendingLimit_ and clearStep_ are left alone so that a refresh does not close an open
// confirmation.
void SettingsPresenter::recompute() {
  SettingsHost* host = settingsHost();
  assignAndNotify(this, available_, host != nullptr, &SettingsPresenter::availableChanged);
  assignAndNotify(this, texts_, fixedTexts(), &SettingsPresenter::textsChanged);

  // Without a host the cards show what needs no state: nothing is stored, nothing reported.
  const SettingsState state = host ? host->settingsState() : SettingsState{};
  // Without a host both stored settings read as missing, and the two FromStoredSetting functions
  // then supply their defaults, which is medium for the alert level.
  const std::optional<std::string> storedLanguage =
      host ? host->defaults().text(std::string(kAppLanguageDefaultsKey)) : std::nullopt;
  const std::optional<std::string> storedLevel =
      host ? host->defaults().text(std::string(kAlertLevelDefaultsKey)) : std::nullopt;

  // Language.
  const std::vector<std::string> preferred = preferredLanguages();
  QVariantList languages;
  for (AppLanguage choice : allAppLanguages()) {
    languages.push_back(QVariantMap{{"value", qs(rawValue(choice))},
                                    {"label", qs(languageLabel(choice, preferred))}});
  }
  assignAndNotify(this, languageChoices_, languages, &SettingsPresenter::languageChoicesChanged);
  assignAndNotify(this, language_, qs(rawValue(appLanguageFromStoredSetting(storedLanguage))),
                  &SettingsPresenter::languageChanged);

  // Alerts.
  QVariantList levels;
  for (RiskLevel level : alertLevelChoices()) {
    levels.push_back(
        QVariantMap{{"value", qs(rawValue(level))}, {"label", qs(alertLevelLabel(level))}});
  }
  assignAndNotify(this, alertChoices_, levels, &SettingsPresenter::alertChoicesChanged);
  assignAndNotify(this, alertLevel_, qs(rawValue(alertLevelFromStoredSetting(storedLevel))),
                  &SettingsPresenter::alertLevelChanged);
  assignAndNotify(this, notification_,
                  labelMap(notificationStatus(state.notificationsAllowed, state.notificationCause,
                                              state.notificationDetail)),
                  &SettingsPresenter::notificationChanged);

  // What is recorded.
  QVariantList recorded;
  for (const RecordedItem& item : recordedItems(state.storage)) {
    recorded.push_back(QVariantMap{
        {"title", qs(item.title)}, {"detail", qs(item.detail)}, {"recorded", item.recorded}});
  }
  assignAndNotify(this, recorded_, recorded, &SettingsPresenter::recordedChanged);

  // Local data.
  const QLocale locale;
  // The default locale groups the counts here, while the time of the last location check further
  // down is written in QLocale::system(). The two can differ when the interface language is not
  // the system's.
  const StorageRows storage = storageRows(state.storage, state.storageLimit, locale);
  const DiagnosticsRows diagnostics = diagnosticsRows(state.ingest, locale);
  assignAndNotify(this, localData_,
                  QVariantMap{{"notReported", orEmpty(storage.notReported)},
                              {"storageLine", qs(storage.storageLine)},
                              {"retentionLine", qs(storage.retentionLine)},
                              {"overLimit", orEmpty(storage.overLimitWarning)},
                              {"pruning", orEmpty(storage.pruningWarning)},
                              {"limitError", orEmpty(state.storageLimitError)},
                              {"allClear", orEmpty(diagnostics.allClear)},
                              {"dropSentence", qs(diagnostics.dropSentence)},
                              {"codeList", orEmpty(diagnostics.codeList)}},
                  &SettingsPresenter::localDataChanged);
  // The state holds 64 bits and the QML property an int. The offered limits end at 500, so the
  // narrowing loses nothing for them, and the picker's values are cast the same way so that the
  // two compare equal.
  assignAndNotify(this, storageLimit_, static_cast<int>(state.storageLimit),
                  &SettingsPresenter::storageLimitChanged);
  QVariantList limits;
  for (int64_t megabytes : storageLimitChoices()) {
    limits.push_back(QVariantMap{{"value", static_cast<int>(megabytes)},
                                 {"label", qs(storageLimitLabel(megabytes, locale))}});
  }
  assignAndNotify(this, limitChoices_, limits, &SettingsPresenter::limitChoicesChanged);

  // Location data.
  const SettingsLabel database =
      locationDatabaseStatus(state.locationDatabase, state.locationDatabaseFailure);
  assignAndNotify(
      this, location_,
      QVariantMap{
          {"status", qs(database.text)},
          {"statusIcon", qs(ui::rawValue(database.icon))},
          {"version", orEmpty(locationVersionText(state.locationMonth, state.locationBundled))},
          {"updateStatus",
           orEmpty(locationUpdateStatusText(state.locationCheck, state.locationCheckText,
                                            state.locationLastCheckedMs, QLocale::system()))},
          {"autoUpdate", state.locationAutoUpdate},
          {"checking", state.locationCheck == LocationCheckKind::kChecking},
          {"attributionUrl", qs(locationAttributionUrl())}},
      &SettingsPresenter::locationChanged);

  // About.
  assignAndNotify(this, about_,
                  QVariantMap{{"version", qs(versionText())},
                              {"rules", qs(ruleCountText(state.rules))},
                              {"extension", qs(extensionStateText(state.monitoring))},
                              {"licenseUrl", qs(licensePageUrl())}},
                  &SettingsPresenter::aboutChanged);
}

// Asks the host again instead of using the members filled by recompute, so the text can be newer
// than the cards on screen. Without a host it is built from the default state, with the version
// and system lines still filled in.
QString SettingsPresenter::diagnostics() const {
  SettingsHost* host = settingsHost();
  const SettingsState state = host ? host->settingsState() : SettingsState{};
  DiagnosticsInput input;
  input.version = versionText();
  input.system = systemVersionLine();
  input.monitoring = state.monitoring;
  input.enforcement = state.enforcement;
  input.rules = state.rules;
  input.coreStopped = state.coreStopped;
  input.capabilities = state.capabilities;
  input.storage = state.storage;
  input.storageLimit = state.storageLimit;
  input.ingest = state.ingest;
  input.droppedFlowEvents = state.droppedFlowEvents;
  return qs(diagnosticsText(input));
}

void SettingsPresenter::chooseLanguage(const QString& raw) {
  SettingsHost* host = settingsHost();
  if (!host) return;
  const std::optional<AppLanguage> choice = appLanguageFromRawValue(raw.toStdString());
  // A raw value that names no choice ends here, before either the language in force or the stored
  // setting is touched.
  if (!choice) return;
  // The language in force first: the window the stored choice rebuilds is drawn in it.
  viewmodel::chooseInterfaceLanguage(*choice, preferredLanguages());
  // The choice already stored is not written again: the write would rebuild the window for
  // nothing and drop every screen's transient state.
  const std::string raw_choice(rawValue(*choice));
  if (host->defaults().text(std::string(kAppLanguageDefaultsKey)) == raw_choice) return;
  host->defaults().set(std::string(kAppLanguageDefaultsKey), raw_choice);
  // The controller is refreshed, not just this presenter, since the language affects more than the
  // settings cards. It is fetched and checked again because the write above can set off a rebuild
  // of the window.
  if (controller()) controller()->refresh();
}

void SettingsPresenter::chooseAlertLevel(const QString& raw) {
  SettingsHost* host = settingsHost();
  if (!host) return;
  const std::optional<RiskLevel> level = riskLevelFromRawValue(raw.toStdString());
  if (!level) return;
  // Stores the raw value of the parsed level, so text that names no level never reaches the
  // settings. The member is not set here: the update that follows reads the stored level back.
  host->defaults().set(std::string(kAlertLevelDefaultsKey), std::string(rawValue(*level)));
  update();
}

void SettingsPresenter::sendTestNotification() {
  SettingsHost* host = settingsHost();
  // One test at a time: a second press while the first is unanswered does nothing. The flag is
  // lowered only in the callback, so the button depends on the host calling it once for each
  // request.
  if (!host || sendingTest_) return;
  assignAndNotify(this, testResult_, QString(), &SettingsPresenter::testResultChanged);
  assignAndNotify(this, sendingTest_, true, &SettingsPresenter::sendingTestChanged);
  // The answer may come after the presenter is gone, for instance when the window was rebuilt
  // meanwhile. The guarded pointer is then null and the callback returns without touching it.
  QPointer<SettingsPresenter> self(this);
  host->sendTestAlert([self](const services::TestAlertOutcome& outcome) {
    if (!self) return;
    // The result is set before the sending flag falls, so a QML handler that reacts to the end of
    // sending already finds the text.
    assignAndNotify(self.data(), self->testResult_, qs(testNotificationResultText(outcome)),
                    &SettingsPresenter::testResultChanged);
    assignAndNotify(self.data(), self->sendingTest_, false, &SettingsPresenter::sendingTestChanged);
  });
}

void SettingsPresenter::forwardStorageLimit(int64_t megabytes) {
  SettingsHost* host = settingsHost();
  // QML can pass any integer, so the check against the offered limits sits here, where both the
  // immediate and the confirmed path come through.
  if (!host || !isOfferedStorageLimit(megabytes)) return;
  host->setStorageLimit(megabytes);
}

void SettingsPresenter::chooseStorageLimit(int megabytes) {
  // With a limit of 50, choosing 200 is passed on at once, while choosing 20 only sets
  // pendingLimit_ to 20 and the host hears nothing until confirmLowerLimit. The comparison uses
  // the limit from the last refresh.
  if (limitChoice(megabytes, storageLimit_) == LimitChoice::kSetNow) {
    forwardStorageLimit(megabytes);
    return;
  }
  assignAndNotify(this, pendingLimit_, megabytes, &SettingsPresenter::pendingLimitChanged);
}

void SettingsPresenter::confirmLowerLimit() {
  const int pending = pendingLimit_;
  // Zero means that nothing is waiting, so a repeated confirmation, after the first has reset the
  // value, sends nothing.
  if (pending == 0) return;
  forwardStorageLimit(pending);
  assignAndNotify(this, pendingLimit_, 0, &SettingsPresenter::pendingLimitChanged);
}

void SettingsPresenter::cancelLowerLimit() {
  assignAndNotify(this, pendingLimit_, 0, &SettingsPresenter::pendingLimitChanged);
}

void SettingsPresenter::clearData(const QString& event) {
  ClearEvent kind;
  if (event == QLatin1String("start")) {
    kind = ClearEvent::kStart;
  } else if (event == QLatin1String("cancel")) {
    kind = ClearEvent::kCancel;
  } else if (event == QLatin1String("confirm")) {
    kind = ClearEvent::kConfirm;
  } else if (event == QLatin1String("acknowledge")) {
    kind = ClearEvent::kAcknowledge;
  } else {
    // An unknown name leaves the flow as it is. This return also guarantees that kind has a value
    // whenever the code below is reached.
    return;
  }
  // Starts as false and is raised by nextClearStep when the event must delete data. The clearing
  // is called before the new step is announced, so the card does not report it as done ahead of
  // the call.
  bool clears = false;
  const ClearStep next = nextClearStep(clearStep_, kind, &clears);
  if (clears) {
    if (SettingsHost* host = settingsHost()) host->clearLocalData();
  }
  assignAndNotify(this, clearStep_, next, &SettingsPresenter::clearStepChanged);
}

void SettingsPresenter::setLocationAutoUpdate(bool on) {
  // Keeps no copy of the switch: the location map takes its autoUpdate value from the host's state
  // at the next refresh.
  if (SettingsHost* host = settingsHost()) host->setLocationAutoUpdate(on);
}

void SettingsPresenter::checkLocationUpdate() {
  if (SettingsHost* host = settingsHost()) host->checkForLocationDatabaseUpdate();
}

void SettingsPresenter::copyDiagnostics() {
  if (QClipboard* clipboard = QGuiApplication::clipboard()) {
    clipboard->clear();
    clipboard->setText(diagnostics());
  }
  // With the default 2000 ms, copies at 0 and 1500 ms raise the flag once; the first timer lowers
  // it at 2000 ms and the second, at 3500 ms, finds it already false. The timers have the
  // presenter as context, so they do not fire after it is destroyed.
  assignAndNotify(this, copied_, true, &SettingsPresenter::copiedChanged);
  // Each copy has its own reset; none is cancelled, so the first one ends "copied".
  QTimer::singleShot(copiedMs_, this, [this] {
    assignAndNotify(this, copied_, false, &SettingsPresenter::copiedChanged);
  });
}

// The desktop's log viewer, the first of the known ones that is installed; nothing without
// one. Fixed program names only, no argument from outside.
void SettingsPresenter::openLogViewer() {
  for (const char* program : {"gnome-logs", "ksystemlog"}) {
    const QString path = QStandardPaths::findExecutable(QString::fromLatin1(program));
    // A viewer that is installed but fails to start counts as missing, and the next one is tried.
    // Started detached, the viewer keeps running when Velk exits.
    if (path.isEmpty() || !QProcess::startDetached(path, {})) continue;
    assignAndNotify(this, openFailure_, QString(), &SettingsPresenter::openFailureChanged);
    return;
  }
  // Never a dead end: the commands the logs are found by.
  assignAndNotify(this, openFailure_, qs(logViewerMissingText()),
                  &SettingsPresenter::openFailureChanged);
}

void SettingsPresenter::licensesNotOpened() {
  // Shares openFailure_ with the log viewer: the latest failure replaces the other's text, and a
  // log viewer that opens clears either one.
  assignAndNotify(this, openFailure_, qs(licensesNotOpenedText()),
                  &SettingsPresenter::openFailureChanged);
}

}  // namespace velk::app::screens
