// The settings screen: its presenter's transient state and actions over a fake settings host,
// every card offscreen in both languages and appearances with no QML warning, the goldens of
// each card, and the flows inside the cards (the lower limit's confirmation, the clearing in
// two steps, the test notification).

#include <QtQml/qqmlextensionplugin.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QWheelEvent>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "app/model/localization.h"
#include "app/model/test_language.h"
#include "app/screens/screens_controller.h"
#include "app/screens/settings/settings_presenter.h"
#include "app/screens/testing/fake_screens_host.h"
#include "app/screens/testing/fake_settings_host.h"
#include "app/screens/testing/quick_items.h"
#include "app/screens/testing/settings_fixtures.h"
#include "app/screens/testing/text_layout.h"
#include "app/ui/frame_presenter.h"
#include "app/ui/qml_harness.h"
#include "app/ui/theme.h"

// Drives the settings presenter directly and through real QML items rendered in offscreen windows,
// with fakes in place of the application. A test edits the fake's state, publishes it through the
// controller, then reads the presenter or the items; actions travel the other way and end up
// recorded in the fake. The fake records requests without applying them, so a new value shows only
// after the test edits the state and publishes again. The QML tests give each round its own
// engine, and they need the plugin import below because their snippets import Velk.Screens.
Q_IMPORT_QML_PLUGIN(Velk_ScreensPlugin)

namespace velk::app::screens {
namespace {

namespace harness = ui::testing;
using testing::collectVisible;
using testing::detectionRule;
using testing::FakeScreensHost;
using testing::FakeSettingsHost;
using testing::findVisible;
using testing::press;
using testing::turnUntil;

// A state with something in every row: a database over its limit that was pruned, dropped
// records with their codes, data kept from an earlier version, downloaded location data.
void fillState(SettingsState& state) {
  // The numbers are shared by several tests: the local data test looks for 23'456, 1'200 and 40,
  // the screen test for 3'200, and the goldens have them drawn in. Changing one means changing
  // those expectations and redrawing the images.
  StorageStatus storage;
  storage.databaseBytes = 61'234'567;
  storage.flowCount = 23'456;
  storage.findingCount = 12;
  storage.fileActivityCount = 3'200;
  storage.evictedFlows = 1'200;
  storage.evictedFileActivities = 40;
  storage.oldestFlowAt = Date{1797331651};
  // Seven days in seconds.
  storage.retention = 7 * 86'400;
  state.storage = storage;
  state.storageLimit = 50;
  state.storageLimitError = "The core refused the limit.";
  state.ingest.rejectedObservations = 4;
  state.ingest.unreadableStoredRecords = 1;
  // The counts per code agree with the two counters above: 4 rejected observations and 1
  // unreadable record.
  state.ingest.rejections = {{"schema.decode_failed", 4}, {"store.unreadable_record", 1}};
  state.ingest.lastRejectedAt = Date{1797415051};
  state.notificationsAllowed = false;
  state.locationDatabase = LocationDatabaseStatus::kAvailable;
  state.locationMonth = "2026-12";
  state.locationBundled = false;
  state.locationCheck = LocationCheckKind::kUpdated;
  state.locationCheckText = "2026-12";
  // The toggle test starts from this value: switching from true must request false, and the switch
  // must still read true afterwards.
  state.locationAutoUpdate = true;
  // These 24 active rules, with the disabled and the skipped one below, give 26 rules of which 24
  // run. The screen test expects exactly this pair in the rule count.
  for (int i = 0; i < 24; ++i) state.rules.push_back(detectionRule("r", DetectionRule::Active{}));
  state.rules.push_back(detectionRule("off", DetectionRule::Disabled{}));
  state.rules.push_back(detectionRule("skip", DetectionRule::Skipped{{"inbound_flows"}}));
  state.monitoring.kind = MonitoringStatus::Kind::kRunning;
  state.enforcement = EnforcementState::kApplied;
}

// Wires a presenter to a controller over two fakes, anew for each test. Tests reach the input side
// through settings_.state and the output side through what settings_ recorded, such as limitCalls,
// clears and pendingTests.
class SettingsScreenTest : public ::testing::Test {
 protected:
  // Runs once before the first fixture object is built. The clipboard, windows and event
  // processing used below need the application object to exist.
  static void SetUpTestSuite() { harness::ensureGuiApplication(); }

  void SetUp() override {
    // Pins what the "system" language resolves to, so the expectations do not depend on the
    // machine's own language. The override is static and outlives the presenter, which is why
    // TearDown replaces it with an empty one.
    SettingsPresenter::setPreferredLanguagesForTesting(
        [] { return std::vector<std::string>{"zh-Hans"}; });
    controller_.setSettingsHost(&settings_);
    presenter_.setController(&controller_);
  }
  void TearDown() override { SettingsPresenter::setPreferredLanguagesForTesting({}); }

  // The state changed: the application's observer tells the controller.
  void publish() {
    // Editing settings_.state alone does not reach the presenter, so a test calls this after each
    // edit. Refreshing makes the controller take the state up, and the event turn lets queued
    // notifications arrive before the test reads anything.
    controller_.refresh();
    QCoreApplication::processEvents();
  }

  // The declaration order matters: the controller is built on host_, so host_ comes first, and the
  // presenter comes last so that it is destroyed before the controller it was given.
  FakeScreensHost host_;
  ScreensController controller_{host_};
  FakeSettingsHost settings_;
  SettingsPresenter presenter_;
};

// Walks the two routes a limit can take. A lower one is parked in pendingLimit until it is
// confirmed or cancelled, while a higher or equal one goes straight to the host. A pendingLimit of
// 0 means that nothing is waiting.
TEST_F(SettingsScreenTest, LowerLimitWaitsForConfirmationAndOnlyOfferedLimitsPass) {
  settings_.state.storageLimit = 50;
  publish();
  ASSERT_EQ(presenter_.storageLimit(), 50);
  QSignalSpy pending(&presenter_, &SettingsPresenter::pendingLimitChanged);

  presenter_.chooseStorageLimit(20);
  EXPECT_EQ(presenter_.pendingLimit(), 20);
  EXPECT_TRUE(settings_.limitCalls.empty());
  presenter_.cancelLowerLimit();
  EXPECT_EQ(presenter_.pendingLimit(), 0);
  EXPECT_TRUE(settings_.limitCalls.empty());
  EXPECT_EQ(presenter_.storageLimit(), 50);

  presenter_.chooseStorageLimit(20);
  presenter_.confirmLowerLimit();
  EXPECT_EQ(presenter_.pendingLimit(), 0);
  EXPECT_EQ(settings_.limitCalls, (std::vector<int64_t>{20}));
  // The picker keeps the old limit until the state publishes the new one.
  EXPECT_EQ(presenter_.storageLimit(), 50);
  // One signal for each change of the pending value: 20, back to 0 on cancel, 20 again, and 0 on
  // confirm.
  EXPECT_EQ(pending.count(), 4);

  // Higher or equal: at once. A value that is not offered changes nothing, also after a
  // confirmation.
  presenter_.chooseStorageLimit(500);
  // The current limit is still 50 here, because the fake only noted the requests for 20 and 500.
  // So 50 counts as equal and passes at once. With the limit at 20 it would pass as well, but as a
  // higher one.
  presenter_.chooseStorageLimit(50);
  presenter_.chooseStorageLimit(75);
  // 30 is below 50, so it is parked like an offered value; the check against the offered limits
  // shows only at confirmation, which drops it. The second confirmation finds nothing pending and
  // must not send a call either. That leaves 20, 500 and 50 in the list, without 75 or 30.
  presenter_.chooseStorageLimit(30);
  EXPECT_EQ(presenter_.pendingLimit(), 30);
  presenter_.confirmLowerLimit();
  presenter_.confirmLowerLimit();
  EXPECT_EQ(settings_.limitCalls, (std::vector<int64_t>{20, 500, 50}));

  // Now the state itself carries the new limit, and only this moves the value that the picker
  // shows.
  settings_.state.storageLimit = 20;
  publish();
  EXPECT_EQ(presenter_.storageLimit(), 20);
  const QVariantList choices = presenter_.limitChoices();
  ASSERT_EQ(choices.size(), 5);
  EXPECT_EQ(choices[0].toMap()["value"].toInt(), 20);
  EXPECT_EQ(choices[4].toMap()["value"].toInt(), 500);
}

// Runs the clearing as a table of events against one presenter, so each row starts from the step
// the row before it left. The clears column is the running total, not the clears of that row.
TEST_F(SettingsScreenTest, ClearingAsksFirstAndShowsDoneAtOnce) {
  const struct {
    const char* event;
    const char* step;
    int clears;
  } flow[] = {
      {"confirm", "idle", 0},     {"start", "confirming", 0}, {"cancel", "idle", 0},
      {"start", "confirming", 0}, {"confirm", "done", 1},     {"confirm", "done", 1},
      {"start", "done", 1},       {"acknowledge", "idle", 1}, {"bogus", "idle", 1},
  };
  EXPECT_EQ(presenter_.clearStep(), "idle");
  for (const auto& step : flow) {
    presenter_.clearData(QString::fromLatin1(step.event));
    EXPECT_EQ(presenter_.clearStep(), QString::fromLatin1(step.step)) << step.event;
    EXPECT_EQ(settings_.clears, step.clears) << step.event;
  }
}

// The fake holds each request in pendingTests until answerTest replies, so the test can look at
// the presenter while the sending is still under way.
TEST_F(SettingsScreenTest, TestNotificationGoesThroughSendingToOneResult) {
  ScopedLanguage english(UILanguage::kEnglish);
  publish();
  EXPECT_FALSE(presenter_.sendingTest());
  EXPECT_EQ(presenter_.testResult(), "");

  presenter_.sendTestNotification();
  EXPECT_TRUE(presenter_.sendingTest());
  EXPECT_EQ(presenter_.testResult(), "");
  presenter_.sendTestNotification();  // the button is disabled meanwhile
  // Two presses but one request: the presenter itself ignores the second while the first is
  // unanswered, so it does not rely on the button being disabled.
  ASSERT_EQ(settings_.pendingTests.size(), 1u);
  settings_.answerTest(false);
  EXPECT_FALSE(presenter_.sendingTest());
  EXPECT_EQ(presenter_.testResult().toStdString(),
            "Could not send the test notification: the desktop's notification service didn't "
            "answer.");

  // A new press clears the old result first.
  presenter_.sendTestNotification();
  EXPECT_EQ(presenter_.testResult(), "");
  settings_.answerTest(true);
  EXPECT_EQ(presenter_.testResult().toStdString(),
            "The test notification was submitted to the system. Check whether the Velk icon "
            "appears on the left of the banner.");

  // An answer that arrives after the screen is gone reaches nothing.
  auto gone = std::make_unique<SettingsPresenter>();
  gone->setController(&controller_);
  gone->sendTestNotification();
  gone.reset();
  settings_.answerTest(true);
}

// Checks the order of two effects of choosing a language. Whoever is told of the stored key may
// rebuild texts straight away, so the new language has to be in force by then. The observer
// records the stored value together with the language it finds at that moment.
TEST_F(SettingsScreenTest, LanguageIsInForceBeforeTheChoiceIsStored) {
  ScopedLanguage chinese(UILanguage::kSimplifiedChinese);
  std::vector<std::pair<std::string, UILanguage>> seen;
  auto observation = settings_.defaults().observe([&](const std::string& key) {
    if (key == kAppLanguageDefaultsKey) {
      seen.emplace_back(settings_.defaults().text(key).value_or(""), currentLanguage());
    }
  });
  publish();
  EXPECT_EQ(presenter_.language(), "system");
  ASSERT_EQ(presenter_.languageChoices().size(), 3);
  EXPECT_EQ(presenter_.languageChoices()[0].toMap()["label"].toString().toStdString(),
            "跟随系统（当前：简体中文）");
  EXPECT_EQ(presenter_.languageChoices()[1].toMap()["label"].toString().toStdString(), "简体中文");

  // Five choices lead to three writes. "en" is stored under English, "system" resolves to the
  // pinned zh-Hans and so is stored under Simplified Chinese, and "zh-Hans" is stored as itself.
  // "fr" is not offered, and the repeated "zh-Hans" is already chosen.
  presenter_.chooseLanguage("en");
  presenter_.chooseLanguage("system");
  presenter_.chooseLanguage("zh-Hans");
  presenter_.chooseLanguage("fr");
  // Choosing what is already chosen writes nothing, so nothing is rebuilt.
  presenter_.chooseLanguage("zh-Hans");
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], std::make_pair(std::string("en"), UILanguage::kEnglish));
  EXPECT_EQ(seen[1], std::make_pair(std::string("system"), UILanguage::kSimplifiedChinese));
  EXPECT_EQ(seen[2], std::make_pair(std::string("zh-Hans"), UILanguage::kSimplifiedChinese));
  EXPECT_EQ(presenter_.language(), "zh-Hans");

  // Written past the presenter, as a damaged or foreign setting would be. An unknown value reads
  // as "system" instead of being shown as a choice.
  settings_.defaults().set(std::string(kAppLanguageDefaultsKey), std::string("klingon"));
  publish();
  EXPECT_EQ(presenter_.language(), "system");
}

// With nothing stored the level reads as "medium". A level that is not offered is refused before
// it reaches the store, so "high" survives the attempt to set "extreme".
TEST_F(SettingsScreenTest, AlertLevelIsStoredAndThePermissionLineFollowsTheState) {
  ScopedLanguage english(UILanguage::kEnglish);
  publish();
  EXPECT_EQ(presenter_.alertLevel(), "medium");
  ASSERT_EQ(presenter_.alertChoices().size(), 4);
  EXPECT_EQ(presenter_.alertChoices()[1].toMap()["label"].toString(), "Medium and above");
  // The permission has three cases: not known yet, as here where the state has no value, then
  // true, then false with a cause. The first must not read as a refusal.
  EXPECT_EQ(presenter_.notification()["text"].toString(),
            "Reading the system notification setting");

  presenter_.chooseAlertLevel("high");
  EXPECT_EQ(settings_.defaults().text(std::string(kAlertLevelDefaultsKey)), "high");
  EXPECT_EQ(presenter_.alertLevel(), "high");
  presenter_.chooseAlertLevel("extreme");
  EXPECT_EQ(settings_.defaults().text(std::string(kAlertLevelDefaultsKey)), "high");

  settings_.state.notificationsAllowed = true;
  publish();
  EXPECT_EQ(presenter_.notification()["text"].toString(), "System notifications not turned off");
  EXPECT_EQ(presenter_.notification()["icon"].toString(), "checkCircle");

  // Not shown: the line settles and names the cause the desktop gave, and the test
  // notification names the same one.
  settings_.state.notificationsAllowed = false;
  settings_.state.notificationCause = services::NotificationCause::noSessionBus;
  publish();
  EXPECT_EQ(presenter_.notification()["text"].toString(),
            "This session has no D-Bus session bus, so the desktop's notification service can't "
            "be reached; alerts appear only in the window.");
  presenter_.sendTestNotification();
  settings_.answerTest(false, services::NotificationCause::noSessionBus);
  EXPECT_EQ(presenter_.testResult().toStdString(),
            "Could not send the test notification: this session has no D-Bus session bus, so the "
            "desktop's notification service can't be reached.");
}

TEST_F(SettingsScreenTest, TheLocalDataCardGroupsItsCountsAlike) {
  fillState(settings_.state);
  ScopedLanguage english(UILanguage::kEnglish);
  publish();
  // The connections the limit deleted are written as the stored ones beside them are.
  const QLocale locale;
  const QVariantMap local = presenter_.localData();
  EXPECT_TRUE(local["storageLine"].toString().contains(locale.toString(23'456) + " connections"))
      << local["storageLine"].toString().toStdString();
  EXPECT_TRUE(local["pruning"].toString().startsWith(
      locale.toString(1'200) + " connections already deleted for the limit, 40 file activities"))
      << local["pruning"].toString().toStdString();
}

TEST_F(SettingsScreenTest, CopiedDiagnosticsAreOnTheClipboardAndTheTitleComesBack) {
  fillState(settings_.state);
  publish();
  // Shortens the time for which the copied mark stays, so the wait at the end of the test is
  // brief.
  presenter_.setCopiedDuration(50);
  presenter_.copyDiagnostics();
  EXPECT_TRUE(presenter_.copied());
  EXPECT_EQ(QGuiApplication::clipboard()->text(), presenter_.diagnostics());
  // Nine line breaks with the filled state. A line added to or taken from the diagnostics shows up
  // here.
  EXPECT_EQ(presenter_.diagnostics().count('\n'), 9);
  EXPECT_TRUE(turnUntil([&] { return !presenter_.copied(); }));
}

// --- The cards offscreen ---

struct SectionCase {
  const char* name;
  const char* type;
  int height;
};
// Tests also pick entries by position: 1 for local data, 2 for alerts, 3 for location and 5 for
// about. Inserting or moving an entry shifts those indices and puts the wrong card under test.
constexpr SectionCase kSections[] = {
    {"settings-language", "LanguageSection", 130},
    {"settings-local-data", "LocalDataSummary", 420},
    {"settings-alerts", "SettingsAlertsSection", 230},
    {"settings-location", "LocationDataSection", 300},
    {"settings-recorded", "SettingsRecordedSection", 330},
    {"settings-about", "AboutSection", 240},
};
// The card itself is 680 wide, since showSection leaves 20 on either side.
constexpr int kSectionWidth = 720;

harness::Shown showSection(QQmlEngine& engine, const SectionCase& section,
                           SettingsPresenter& presenter) {
  // Wraps the card in a plain page that hands the presenter on through its screen property. The
  // presenter goes in as a pointer, so it has to outlive the returned window. If the QML does not
  // load, the caller finds the reason in the error of the result.
  const QString qml =
      QStringLiteral(
          "import QtQuick\nimport Velk.Ui\nimport Velk.Screens\n"
          "Item { id: page; property SettingsPresenter screen\n"
          "  %1 { id: card; objectName: \"card\"; screen: page.screen; x: 20; y: 10; "
          "width: parent.width - 40 } }\n")
          .arg(QString::fromLatin1(section.type));
  harness::Shown shown = harness::show(engine, qml,
                                       {{"screen", QVariant::fromValue(&presenter)},
                                        {"width", kSectionWidth},
                                        {"height", section.height}},
                                       QSize(kSectionWidth, section.height));
  // The page item paints no background of its own, so the window supplies it. The colour is read
  // once at this point, so a caller has to set the dark or light theme on the engine before
  // calling.
  if (shown.window) shown.window->setColor(harness::theme(engine)->windowBackground());
  QCoreApplication::processEvents();
  return shown;
}

// Shows every card in both languages and appearances over the presenter's state, fails on a
// load error or any warning, and hands each shown card to `check` with its golden's name.
void eachCardShown(SettingsPresenter& presenter, const std::function<void()>& publish,
                   const std::function<void(const SectionCase&, harness::Shown&)>& check,
                   const std::function<void(const QString&)>& named) {
  // Two languages, two appearances and six cards make 24 rounds per call.
  for (const UILanguage language : {UILanguage::kSimplifiedChinese, UILanguage::kEnglish}) {
    ScopedLanguage scoped(language);
    // Publishing again after the language switch lets the presenter renew its texts; without it a
    // card could still carry those of the language before.
    publish();
    for (const bool dark : {false, true}) {
      for (const SectionCase& section : kSections) {
        const QString name = QStringLiteral("%1-%2-%3")
                                 .arg(QString::fromLatin1(section.name))
                                 .arg(language == UILanguage::kEnglish ? "en" : "zh")
                                 .arg(dark ? "dark" : "light");
        SCOPED_TRACE(name.toStdString());
        // The name is handed over before the check runs, since the golden test's check compares
        // against whatever name was given last.
        named(name);
        // The catcher exists before the engine, so warnings raised while the engine is made and
        // the card is loaded count too. The window is declared after the engine and so goes away
        // before it.
        harness::WarningCatcher warnings;
        auto engine = harness::makeEngine();
        harness::theme(*engine)->setDark(dark);
        harness::Shown shown = showSection(*engine, section, presenter);
        // A failed assertion leaves only this helper: the remaining cards of this call are
        // skipped, while the calling test carries on after it.
        ASSERT_TRUE(shown.error.isEmpty()) << shown.error.toStdString();
        check(section, shown);
        EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join('\n').toStdString();
      }
    }
  }
}

// With data and without, every card draws, fits the height its golden is drawn at, and Qt
// reports nothing.
// Without a log viewer the about card says which commands show the logs, and without a
// browser where the licences are, in both languages, selectable; with a viewer nothing is said.
TEST_F(SettingsScreenTest, TheWayToTheLogsAndTheLicencesIsNeverADeadEnd) {
  fillState(settings_.state);
  publish();
  const QByteArray path = qgetenv("PATH");
  // The process id in the name keeps test runs that happen at the same time out of each other's
  // directory.
  const std::filesystem::path empty =
      std::filesystem::temp_directory_path() / ("velk-no-viewer-" + std::to_string(::getpid()));
  std::filesystem::create_directories(empty);
  // With an empty directory as the whole search path no viewer can be found, whatever is installed
  // on the machine. The old value is kept because the environment belongs to the process, and the
  // tests after this one share it.
  qputenv("PATH", QByteArray::fromStdString(empty.string()));
  struct Case {
    UILanguage language;
    const char* logs;
    const char* licences;
  } cases[] = {
      {UILanguage::kEnglish, "No log viewer (GNOME Logs or KSystemLog) was found.",
       "Couldn't open a browser."},
      {UILanguage::kSimplifiedChinese, "没有找到日志查看器", "无法打开浏览器。"},
  };
  // Both messages go through the one openFailure text, so the licence message replaces the log
  // message within each round. Only the openings differ by language; the commands, the address and
  // the path have to appear unchanged in both.
  for (const Case& c : cases) {
    ScopedLanguage language(c.language);
    presenter_.openLogViewer();
    const std::string logs = presenter_.openFailure().toStdString();
    EXPECT_TRUE(logs.starts_with(c.logs)) << logs;
    EXPECT_NE(logs.find("journalctl --user -t velk"), std::string::npos) << logs;
    EXPECT_NE(logs.find("sudo journalctl -t velk-network-filter -t velk-inventory-helper"),
              std::string::npos)
        << logs;
    presenter_.licensesNotOpened();
    const std::string licences = presenter_.openFailure().toStdString();
    EXPECT_TRUE(licences.starts_with(c.licences)) << licences;
    EXPECT_NE(licences.find("https://velk.app/licenses"), std::string::npos) << licences;
    EXPECT_NE(licences.find("/usr/share/doc"), std::string::npos) << licences;
  }
  // The card shows it under its buttons.
  harness::WarningCatcher warnings;
  auto engine = harness::makeEngine();
  // The last round left its licence message standing, so the about card has a note to show from
  // the start.
  harness::Shown shown = showSection(*engine, kSections[5], presenter_);
  ASSERT_TRUE(shown.error.isEmpty()) << shown.error.toStdString();
  QQuickItem* note = harness::findItem(shown.item, QStringLiteral("openFailureNote"));
  ASSERT_NE(note, nullptr);
  EXPECT_TRUE(note->isVisible());
  EXPECT_EQ(note->property("text").toString(), presenter_.openFailure());
  // The note holds commands and an address to copy, so its text must be selectable with the mouse.
  EXPECT_TRUE(note->property("selectByMouse").toBool());

  // A viewer there: it is started and nothing more is said.
  const std::filesystem::path viewer = empty / "gnome-logs";
  {
    std::FILE* script = std::fopen(viewer.c_str(), "w");
    ASSERT_NE(script, nullptr);
    std::fputs("#!/bin/sh\nexit 0\n", script);
    std::fclose(script);
  }
  // A file made by fopen is not executable, and a search for programs would pass over it. The
  // script is closed before this, so its content is written out by the time it is started.
  std::filesystem::permissions(viewer, std::filesystem::perms::owner_all);
  presenter_.openLogViewer();
  QCoreApplication::processEvents();
  // A successful start also removes the message left from before, and the note on the card that is
  // already open hides with it.
  EXPECT_EQ(presenter_.openFailure(), QString());
  EXPECT_FALSE(note->isVisible());
  qputenv("PATH", path);
  std::filesystem::remove_all(empty);
  EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join('\n').toStdString();
}

TEST_F(SettingsScreenTest, EveryCardLoadsWithoutWarnings) {
  for (const bool filled : {true, false}) {
    SCOPED_TRACE(filled ? "filled" : "empty");
    // Starts from a fresh state in each round. The filled round comes first, and without the reset
    // its data would still be there in the empty one.
    settings_.state = SettingsState{};
    if (filled) fillState(settings_.state);
    eachCardShown(
        presenter_, [this] { publish(); },
        [](const SectionCase& section, harness::Shown& shown) {
          // Drawing comes before measuring, so the layout has settled when the height is read.
          EXPECT_FALSE(harness::grab(*shown.window).isNull());
          QQuickItem* card = harness::findItem(shown.item, QStringLiteral("card"));
          ASSERT_NE(card, nullptr);
          // The 10 is the card's offset from the top in showSection. The language card, for
          // example, may be at most 120 high in its window of 130; anything more would be cut off
          // in the golden.
          EXPECT_LE(card->implicitHeight() + 10, section.height);
        },
        [](const QString&) {});
  }
}

TEST_F(SettingsScreenTest, GoldenCards) {
  fillState(settings_.state);
  // Shared by the two callbacks below: the second stores the name of the coming card, such as
  // settings-about-en-dark, and the first compares the drawn window with the image of that name.
  // An empty mismatch means that they agree.
  QString golden;
  eachCardShown(
      presenter_, [this] { publish(); },
      [&golden](const SectionCase&, harness::Shown& shown) {
        const QString mismatch =
            harness::compareWithGolden(harness::grab(*shown.window), golden,
                                       QStringLiteral(VELK_SCREENS_SOURCE_DIR "/golden"));
        EXPECT_TRUE(mismatch.isEmpty()) << mismatch.toStdString();
      },
      [&golden](const QString& name) { golden = name; });
}

// The whole screen: seven places in their order, the AI settings' place empty until it is
// handed a view, and the texts of the state in the cards.
TEST_F(SettingsScreenTest, ScreenHasItsCardsInOrder) {
  fillState(settings_.state);
  ScopedLanguage chinese(UILanguage::kSimplifiedChinese);
  publish();
  harness::WarningCatcher warnings;
  auto engine = harness::makeEngine();
  harness::Shown shown = harness::show(
      *engine, QStringLiteral("import QtQuick\nimport Velk.Screens\nSettingsScreen { }\n"),
      {{"controller", QVariant::fromValue(&controller_)}, {"width", 900}, {"height", 680}},
      QSize(900, 680));
  ASSERT_TRUE(shown.error.isEmpty()) << shown.error.toStdString();
  QCoreApplication::processEvents();
  const char* order[] = {"languageSection", "localDataSection", "alertsSection", "aiSettingsSlot",
                         "locationSection", "recordedSection",  "aboutSection"};
  // Starts below zero so that a first card placed at 0 still passes the strict comparison.
  qreal last = -1;
  for (const char* name : order) {
    QQuickItem* item = harness::findItem(shown.item, QString::fromLatin1(name));
    ASSERT_NE(item, nullptr) << name;
    // Without a view the slot is hidden, so it is only checked for being there and invisible. Its
    // position is left out and does not become the mark for the next card.
    if (std::string(name) == "aiSettingsSlot") {
      EXPECT_FALSE(item->isVisible());
      continue;
    }
    EXPECT_GT(item->y(), last) << name;
    last = item->y();
  }
  QList<QQuickItem*> recorded;
  collectVisible(shown.item, QStringLiteral("recordedItem"), recorded);
  ASSERT_EQ(recorded.size(), 4);
  // The spaces around the number make sure that it is the whole number and written without
  // grouping, unlike the counts on the local data card.
  EXPECT_NE(recorded[2]->property("detail").toString().indexOf(QStringLiteral(" 3200 ")), -1);
  EXPECT_EQ(harness::findItem(shown.item, QStringLiteral("ruleCount"))->property("text").toString(),
            QStringLiteral("26 条（运行 24 条）"));
  EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join('\n').toStdString();
}

// The whole settings page over the presenter's state, with a stand-in where the AI card goes.
harness::Shown showSettingsPage(QQmlEngine& engine, ScreensController& controller, QSize size) {
  return harness::show(engine,
                       QStringLiteral("import QtQuick\nimport Velk.Screens\n"
                                      "SettingsScreen { aiSettings: Component { Rectangle { "
                                      "objectName: \"aiStandIn\"; height: 60 } } }\n"),
                       {{"controller", QVariant::fromValue(&controller)},
                        {"width", size.width()},
                        {"height", size.height()}},
                       size);
}

// The items compared sit under different parents, where their own y values have no common origin.
// Scene coordinates give them one.
qreal sceneY(QQuickItem* item) { return item->mapToScene(QPointF(0, 0)).y(); }

// The test notification's result line appears under its button and moves nothing: the card
// below (where the AI switch is) stays where the pointer was headed, for either result, in
// both languages, and the button itself stays put for the next press.
TEST_F(SettingsScreenTest, TheTestResultMovesNothingBelowIt) {
  // Four rounds, each with a new page, so no result line from an earlier round has already taken
  // its place.
  for (const UILanguage language : {UILanguage::kSimplifiedChinese, UILanguage::kEnglish}) {
    for (const bool posted : {true, false}) {
      ScopedLanguage scoped(language);
      SCOPED_TRACE(std::string(language == UILanguage::kEnglish ? "en " : "zh ") +
                   (posted ? "posted" : "refused"));
      publish();
      harness::WarningCatcher warnings;
      auto engine = harness::makeEngine();
      harness::Shown shown = showSettingsPage(*engine, controller_, QSize(900, 680));
      ASSERT_TRUE(shown.error.isEmpty()) << shown.error.toStdString();
      // The positions below are the baseline for the comparison, so the page has to be laid out
      // before they are read.
      harness::grab(*shown.window);
      QQuickItem* button = findVisible(shown.item, QStringLiteral("testNotificationButton"));
      QQuickItem* below = findVisible(shown.item, QStringLiteral("aiStandIn"));
      ASSERT_NE(button, nullptr);
      ASSERT_NE(below, nullptr);
      const qreal buttonY = sceneY(button);
      const qreal belowY = sceneY(below);
      press(button);
      settings_.answerTest(posted);
      QCoreApplication::processEvents();
      // Drawn, so the columns have laid out what just showed.
      harness::grab(*shown.window);
      QQuickItem* result = findVisible(shown.item, QStringLiteral("testResult"));
      ASSERT_NE(result, nullptr);
      EXPECT_FALSE(result->property("text").toString().isEmpty());
      EXPECT_GT(sceneY(result), buttonY);
      // The whole line has to fit between the button and the next card. Together with the exact
      // comparison after it this means that its room is there before the text is.
      EXPECT_LT(sceneY(result) + result->height(), belowY);
      EXPECT_EQ(sceneY(below), belowY);
      EXPECT_EQ(sceneY(button), buttonY);
      EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join('\n').toStdString();
    }
  }
}

// One wheel event on the page, as a mouse's notches (angle) or a touchpad's pixels give it.
void wheel(QQuickWindow& window, QPoint at, QPoint angle, QPoint pixels = {}) {
  // Qt counts the angle in eighths of a degree, so 120 is the usual notch of 15 degrees, and a
  // negative y scrolls down. The constructor takes the pixels before the angle, the reverse of
  // this helper's own order. The event is delivered before sendEvent returns, so a caller can read
  // the new position right away.
  QWheelEvent event(at, window.mapToGlobal(at), pixels, angle, Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QGuiApplication::sendEvent(&window, &event);
}

// The wheel moves the page in proportion: a notch a fixed step, four quick notches four
// steps (not to the bottom), back up alike, a touchpad by its pixels; the page never flicks
// on by itself after the wheel and stops at its ends.
TEST_F(SettingsScreenTest, TheWheelScrollsThePageInProportionToTheNotches) {
  fillState(settings_.state);
  ScopedLanguage english(UILanguage::kEnglish);
  publish();
  harness::WarningCatcher warnings;
  auto engine = harness::makeEngine();
  harness::Shown shown = showSettingsPage(*engine, controller_, QSize(900, 680));
  ASSERT_TRUE(shown.error.isEmpty()) << shown.error.toStdString();
  QQuickWindow& window = *shown.window;
  harness::grab(window);
  QQuickItem* page = shown.item;
  // The largest contentY the page can have: what remains of the content once one window height is
  // showing.
  const qreal bottom = page->property("contentHeight").toReal() - page->height();
  // A notch may be up to 120, and one case below starts at five notches, which is up to 600. A
  // shorter page would stop at its end and hide a wrong step.
  ASSERT_GT(bottom, 600) << "the page is too short to tell four notches from its end";
  const QPoint at(450, 300);
  const auto y = [&] { return page->property("contentY").toReal(); };

  // The first notch is measured, not assumed. It only has to lie between 40 and 120, and the cases
  // below are stated in terms of it.
  wheel(window, at, QPoint(0, -120));
  const qreal notch = y();
  EXPECT_GE(notch, 40);
  EXPECT_LE(notch, 120);

  // Each case sets the page to a start and names where it must end. Four notches up from 5 notches
  // leave 1, and 33 pixels down from 100 give 133. The last two start one notch from an end, so
  // three of their four notches must have no effect.
  struct Case {
    const char* name;
    int notches;  // negative: down
    QPoint pixels;
    qreal from;
    qreal expected;
  } cases[] = {
      {"four quick notches down", -4, {}, 0, 4 * notch},
      {"four quick notches up", 4, {}, 5 * notch, notch},
      {"touchpad pixels", 0, {0, -33}, 100, 133},
      {"past the bottom", -4, {}, bottom - notch, bottom},
      {"past the top", 4, {}, notch, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    page->setProperty("contentY", c.from);
    if (c.notches == 0) {
      // A touchpad event carries an angle as well, here -33 * 4 = -132, or 1.1 notches. A page
      // that went by the angle would move at least 44 instead of 33, so the case tells the two
      // apart.
      wheel(window, at, QPoint(0, c.pixels.y() * 4), c.pixels);
    } else {
      // No events are processed between the notches, so each arrives before anything started by
      // the one before could run on.
      for (int i = 0; i < std::abs(c.notches); ++i) {
        wheel(window, at, QPoint(0, c.notches > 0 ? 120 : -120));
      }
    }
    EXPECT_NEAR(y(), c.expected, 1.0);
    // Nothing left to run on after the last notch.
    EXPECT_FALSE(page->property("flicking").toBool());
    EXPECT_FALSE(page->property("moving").toBool());
    // The position is checked again after an event turn, since a movement still under way would
    // show only then.
    QCoreApplication::processEvents();
    EXPECT_NEAR(y(), c.expected, 1.0);
  }
  EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join('\n').toStdString();
}

// The flows through the cards' own controls.
TEST_F(SettingsScreenTest, CardsDriveTheirFlows) {
  fillState(settings_.state);
  ScopedLanguage english(UILanguage::kEnglish);
  publish();
  harness::WarningCatcher warnings;
  auto engine = harness::makeEngine();

  // Local data: a lower limit opens the confirmation; closing it any way drops the limit.
  harness::Shown local = showSection(*engine, kSections[1], presenter_);
  ASSERT_TRUE(local.error.isEmpty()) << local.error.toStdString();
  // The dialog is a popup and not an item in the card's visual tree, so it is looked up among the
  // object children.
  QObject* dialog = local.item->findChild<QObject*>(QStringLiteral("lowerLimitDialog"));
  ASSERT_NE(dialog, nullptr);
  EXPECT_FALSE(dialog->property("opened").toBool());
  presenter_.chooseStorageLimit(20);
  // Opening and closing may take several turns of the event loop, so the test waits for the
  // property instead of reading it once.
  ASSERT_TRUE(turnUntil([&] { return dialog->property("opened").toBool(); }));
  QMetaObject::invokeMethod(dialog, "close");
  ASSERT_TRUE(turnUntil([&] { return presenter_.pendingLimit() == 0; }));
  EXPECT_TRUE(settings_.limitCalls.empty());
  presenter_.chooseStorageLimit(20);
  ASSERT_TRUE(turnUntil([&] { return dialog->property("opened").toBool(); }));
  // The popup's content is not drawn inside the card, so the button is searched for from the
  // dialog's own content item.
  auto* content = dialog->property("contentItem").value<QQuickItem*>();
  press(harness::findItem(content, QStringLiteral("confirmButton")));
  EXPECT_EQ(settings_.limitCalls, (std::vector<int64_t>{20}));
  EXPECT_EQ(presenter_.pendingLimit(), 0);

  // Clearing in two steps.
  press(findVisible(local.item, QStringLiteral("clearButton")));
  // While the card asks for confirmation the first button is not visible, and the lookup returns
  // null for it.
  EXPECT_EQ(findVisible(local.item, QStringLiteral("clearButton")), nullptr);
  press(findVisible(local.item, QStringLiteral("cancelClearButton")));
  EXPECT_EQ(settings_.clears, 0);
  press(findVisible(local.item, QStringLiteral("clearButton")));
  press(findVisible(local.item, QStringLiteral("confirmClearButton")));
  EXPECT_EQ(settings_.clears, 1);
  QQuickItem* cleared = findVisible(local.item, QStringLiteral("clearedLabel"));
  ASSERT_NE(cleared, nullptr);
  EXPECT_EQ(cleared->property("text").toString(), "Local data cleared.");
  press(findVisible(local.item, QStringLiteral("clearDoneButton")));
  EXPECT_NE(findVisible(local.item, QStringLiteral("clearButton")), nullptr);

  // Alerts: the button is disabled while the test is under way, and one result shows after.
  harness::Shown alerts = showSection(*engine, kSections[2], presenter_);
  ASSERT_TRUE(alerts.error.isEmpty()) << alerts.error.toStdString();
  QQuickItem* button = findVisible(alerts.item, QStringLiteral("testNotificationButton"));
  ASSERT_NE(button, nullptr);
  press(button);
  EXPECT_FALSE(button->isEnabled());
  EXPECT_EQ(findVisible(alerts.item, QStringLiteral("testResult")), nullptr);
  settings_.answerTest(true);
  QCoreApplication::processEvents();
  EXPECT_TRUE(button->isEnabled());
  EXPECT_NE(findVisible(alerts.item, QStringLiteral("testResult")), nullptr);

  // Location data: the toggle and the check call the state; the check is disabled meanwhile.
  harness::Shown location = showSection(*engine, kSections[3], presenter_);
  ASSERT_TRUE(location.error.isEmpty()) << location.error.toStdString();
  QQuickItem* toggle = findVisible(location.item, QStringLiteral("autoUpdateSwitch"));
  ASSERT_NE(toggle, nullptr);
  // Calling toggle from code changes the switch but does not emit toggled, which Qt Quick Controls
  // keeps for input by the user. The signal is therefore invoked by hand, so that the card's
  // handler runs.
  QMetaObject::invokeMethod(toggle, "toggle");
  QMetaObject::invokeMethod(toggle, "toggled");
  EXPECT_EQ(settings_.autoUpdateCalls, (std::vector<bool>{false}));
  // The switch shows the state's value until the state publishes another.
  EXPECT_TRUE(toggle->property("checked").toBool());
  press(findVisible(location.item, QStringLiteral("checkUpdateButton")));
  EXPECT_EQ(settings_.checks, 1);
  // The press was only counted by the fake, so the test plays the application's part and publishes
  // the checking state itself.
  settings_.state.locationCheck = LocationCheckKind::kChecking;
  publish();
  EXPECT_FALSE(findVisible(location.item, QStringLiteral("checkUpdateButton"))->isEnabled());
  EXPECT_EQ(findVisible(location.item, QStringLiteral("updateStatus"))->property("text").toString(),
            "Checking for updates…");
  QQuickItem* link = findVisible(location.item, QStringLiteral("attributionLink"));
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(link->property("url").toString(), QString::fromStdString(locationAttributionUrl()));
  EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join('\n').toStdString();
}

// Through the frame at the window's smallest size and a common one, in both languages with the
// longest values: every text of the settings is whole and stands apart.
TEST_F(SettingsScreenTest, EveryTextIsWholeAndApartAtTheSmallestWindow) {
  fillState(settings_.state);
  SettingsState& state = settings_.state;
  // Twenty digits, the longest text that an unsigned 64-bit counter can produce.
  constexpr uint64_t kMost = std::numeric_limits<uint64_t>::max();
  state.storage->databaseBytes = kMost;
  state.storage->flowCount = kMost;
  state.storage->findingCount = kMost;
  state.storage->fileActivityCount = kMost;
  state.storage->evictedFlows = kMost;
  state.storage->evictedFileActivities = kMost;
  state.storage->retention = 1e12;
  // A run of 400 letters without a space offers no place to wrap between words, so the layout has
  // to break or shorten it within the word.
  state.storageLimitError = std::string(400, 'x');
  state.ingest.rejectedObservations = kMost;
  state.ingest.rejectedInventoryItems = kMost;
  state.ingest.unreadableStoredRecords = kMost;
  // Comes on top of the two codes from fillState, which makes 42 entries, each new one with a name
  // of its own.
  for (int i = 0; i < 40; ++i) {
    state.ingest.rejections.push_back({"schema.decode_failed_" + std::to_string(i), kMost});
  }
  state.locationCheck = LocationCheckKind::kFailed;
  state.locationCheckText = "download.db-ip.com: " + std::string(300, 'y');
  state.droppedFlowEvents = std::numeric_limits<int64_t>::max();
  // Set before the frame presenter is built on this host, so the frame starts on the settings. The
  // presenter is made outside the loops and outlives the engines that show it.
  host_.section = ui::DashboardSection::kSettings;
  ui::DashboardFramePresenter frame(host_);
  for (const UILanguage language : {UILanguage::kEnglish, UILanguage::kSimplifiedChinese}) {
    ScopedLanguage scoped(language);
    publish();
    for (const QSize size : {QSize(1180, 680), QSize(1200, 820)}) {
      SCOPED_TRACE(QStringLiteral("%1x%2 %3")
                       .arg(size.width())
                       .arg(size.height())
                       .arg(language == UILanguage::kEnglish ? "en" : "zh")
                       .toStdString());
      harness::WarningCatcher warnings;
      auto engine = harness::makeEngine();
      harness::Shown shown = harness::show(
          *engine, QStringLiteral("import QtQuick\nimport Velk.Screens\nScreensFrame { }\n"),
          {{"frame", QVariant::fromValue(&frame)},
           {"controller", QVariant::fromValue(&controller_)},
           {"width", size.width()},
           {"height", size.height()}},
          size);
      ASSERT_TRUE(shown.error.isEmpty()) << shown.error.toStdString();
      // The frame may bring in its screen after its own load is done, so the texts are inspected
      // only once the settings are visible and drawn.
      ASSERT_TRUE(turnUntil([&] { return findVisible(shown.item, "settingsScreen") != nullptr; }));
      harness::grab(*shown.window);
      const QStringList problems = testing::textProblemsOfEveryPage(shown.item, {});
      EXPECT_TRUE(problems.isEmpty()) << problems.join('\n').toStdString();
      EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join('\n').toStdString();
    }
  }
}

}  // namespace
}  // namespace velk::app::screens
