// The settings screen in the application's own window, over its dashboard state, core client
// and a fake core behind the client's C functions, with the desktop's session bus replaced by a
// private one of the test: switching the language redraws every text of the window at once,
// in the same window, every frame meanwhile showing the settings where the user had them
// scrolled, with a typed API key still in its field;
// clearing local data empties the connections and findings and keeps blocks, rules and
// approvals; the test notification reaches the notification service on that bus.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QGuiApplication>
#include <QPointer>
#include <QProcess>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QWheelEvent>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/client/testing/fake_core.h"
#include "app/screens/settings/settings_presenter.h"
#include "app/screens/testing/quick_items.h"
#include "app/services/testing/fake_notifications.h"
#include "app/shell/testing/settings_window_fixture.h"
#include "app/shell/velk_app.h"
#include "app/ui/qml_harness.h"
#include "app/ui/ui_presenter.h"
#include "app/viewmodel/dashboard_values.h"
#include "app/viewmodel/dashboard_view_model.h"
#include "platform/settings/settings.h"
#include "velk/v1/local_api.pb.h"

namespace velk::app::screens {
namespace {

namespace fs = std::filesystem;
namespace harness = ui::testing;
using testing::findVisible;
using testing::press;
using testing::turnUntil;

// The session bus of this test process: a dbus-daemon of its own, started before anything
// reaches for the session bus, so the application's notification centre talks to it.
class PrivateSessionBus : public ::testing::Environment {
 public:
  void SetUp() override {
    harness::ensureGuiApplication();
    daemon_.start(QStringLiteral("dbus-daemon"),
                  {"--session", "--nofork", "--nopidfile", "--print-address=1"});
    if (!daemon_.waitForStarted(5000) || !daemon_.waitForReadyRead(10000)) return;
    address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
    qputenv("DBUS_SESSION_BUS_ADDRESS", address_.toUtf8());
  }
  void TearDown() override {
    if (daemon_.state() != QProcess::NotRunning) {
      daemon_.kill();
      daemon_.waitForFinished(5000);
    }
  }
  static const QString& address() { return address_; }

 private:
  QProcess daemon_;
  static inline QString address_;
};

[[maybe_unused]] ::testing::Environment* const kBus =
    ::testing::AddGlobalTestEnvironment(new PrivateSessionBus);

// Every text the window shows: the visible text items of every visible item.
void visibleTexts(QQuickItem* item, QStringList& out) {
  if (!item || !item->isVisible() || item->opacity() == 0) return;
  const QString type = QString::fromLatin1(item->metaObject()->className());
  if (type.startsWith(QLatin1String("QQuickText"))) {
    const QString text = item->property("text").toString();
    if (!text.trimmed().isEmpty()) out.push_back(text);
  }
  for (QQuickItem* child : item->childItems()) visibleTexts(child, out);
}

bool hasChinese(const QString& text) {
  static const QRegularExpression han(
      QStringLiteral("[\\x{3000}-\\x{303F}\\x{4E00}-\\x{9FFF}"
                     "\\x{FF00}-\\x{FFEF}]"));
  return han.match(text).hasMatch();
}

void addFlow(velk::v1::SnapshotResponse& snapshot, const char* id, const char* path) {
  velk::v1::NetworkFlow* flow = snapshot.add_flows();
  flow->set_id(id);
  flow->set_first_seen_unix_ms(1797418000000);
  flow->set_last_seen_unix_ms(1797418030000);
  flow->mutable_application()->set_stable_id(path);
  flow->mutable_application()->set_display_name("fetch-tool");
  flow->mutable_application()->set_executable_path(path);
  flow->mutable_destination()->set_ip_address("93.184.216.34");
  flow->mutable_destination()->set_port(443);
}

// One run of the application in a folder of its own, with the language stored beforehand.
class SettingsWindowTest : public shell::testing::SettingsWindowFixture {
 protected:
  QString title() const {
    QQuickItem* item = findVisible(windowRoot(), QStringLiteral("languageSection"));
    return item ? item->property("title").toString() : QString();
  }
  // The AI settings' form, while the settings show it.
  QObject* aiForm() const {
    QQuickItem* slot = findVisible(settingsScreen(), QStringLiteral("aiSettingsSlot"));
    QObject* view = slot ? slot->property("item").value<QObject*>() : nullptr;
    return view ? view->property("screenModel").value<QObject*>() : nullptr;
  }
  SettingsPresenter* presenter() const {
    QQuickItem* screen = settingsScreen();
    return screen ? screen->property("screen").value<SettingsPresenter*>() : nullptr;
  }
};

TEST_F(SettingsWindowTest, ChoosingTheLanguageRedrawsEveryTextOfTheWindowAtOnce) {
  ASSERT_NO_FATAL_FAILURE(startOnSettings());
  ASSERT_EQ(currentLanguage(), UILanguage::kSimplifiedChinese);
  QObject* firstWindow = app_->window();
  QStringList before;
  visibleTexts(windowRoot(), before);
  ASSERT_GT(before.size(), 20);
  EXPECT_TRUE(before.contains(QStringLiteral("设置")));
  EXPECT_TRUE(before.contains(QStringLiteral("通用")));

  // Pick English in the language card's menu.
  QQuickItem* picker = findVisible(settingsScreen(), QStringLiteral("languagePicker"));
  ASSERT_NE(picker, nullptr);
  QMetaObject::invokeMethod(picker, "activated", Q_ARG(int, 2));
  EXPECT_EQ(currentLanguage(), UILanguage::kEnglish);
  platform::Settings stored(home_ / "settings.json");
  EXPECT_EQ(stored.text(std::string(kAppLanguageDefaultsKey)), "en");

  // The window's content is made anew in the same window, still on the settings, and nothing
  // in it is left in Chinese but the untranslated name of the language.
  ASSERT_TRUE(turnUntil([&] { return settingsScreen() && !hasChinese(title()); }));
  EXPECT_EQ(app_->window(), firstWindow);
  QCoreApplication::processEvents();
  QStringList after;
  visibleTexts(windowRoot(), after);
  ASSERT_GT(after.size(), 20);
  for (const QString& text : after) {
    if (text == QStringLiteral("简体中文")) continue;
    EXPECT_FALSE(hasChinese(text)) << text.toStdString();
  }
  EXPECT_TRUE(after.contains(QStringLiteral("Settings")));
  EXPECT_TRUE(after.contains(QStringLiteral("General")));
  EXPECT_TRUE(after.contains(QStringLiteral("About")));
  QQuickItem* newPicker = findVisible(settingsScreen(), QStringLiteral("languagePicker"));
  ASSERT_NE(newPicker, nullptr);
  EXPECT_EQ(newPicker->property("displayText").toString(), QStringLiteral("English"));
  // The design system was handed the language in force.
  QQmlEngine* engine = qmlEngine(app_->window());
  ASSERT_NE(engine, nullptr);
  auto* ui = engine->singletonInstance<ui::UiPresenter*>(qmlTypeId("Velk.Ui", 1, 0, "Ui"));
  ASSERT_NE(ui, nullptr);
  EXPECT_EQ(ui->language(), QStringLiteral("en"));
  setCurrentLanguage(UILanguage::kSimplifiedChinese);
}

// A switch of the language keeps what the user had on the settings page: the window (no new
// one, which stayed black until first drawn), every frame drawn meanwhile showing the settings
// where they were scrolled to with the wheel, and an API key typed but not saved, which stays
// in its field and is written nowhere.
TEST_F(SettingsWindowTest, SwitchingTheLanguageKeepsTheWindowTheScrollAndATypedKey) {
  harness::WarningCatcher warnings;
  ASSERT_NO_FATAL_FAILURE(startOnSettings());
  auto* window = qobject_cast<QQuickWindow*>(app_->window());
  ASSERT_NE(window, nullptr);
  QQuickItem* page = settingsScreen();
  ASSERT_TRUE(turnUntil([&] {
    return page->property("contentHeight").toReal() - page->height() > 600 && aiForm() != nullptr;
  }));
  // Five notches of the wheel down the page.
  const QPoint at(window->width() / 2 + 100, window->height() / 2);
  for (int i = 0; i < 5; ++i) {
    QWheelEvent event(at, window->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QGuiApplication::sendEvent(window, &event);
  }
  const qreal scrolled = page->property("contentY").toReal();
  ASSERT_GT(scrolled, 200);
  // A key typed into the form (as its field hands each edit on) and not saved.
  const QString typed = QStringLiteral("sk-typed-not-saved-7f3a9c");
  QMetaObject::invokeMethod(aiForm(), "setKey", Q_ARG(QString, typed));

  struct Frame {
    bool settings;
    qreal contentY;
  };
  std::vector<Frame> frames;
  QMetaObject::Connection watch = QObject::connect(
      window, &QQuickWindow::afterRendering, window,
      [&] {
        QQuickItem* shown = settingsScreen();
        frames.push_back({shown != nullptr, shown ? shown->property("contentY").toReal() : -1});
      },
      Qt::DirectConnection);
  QQuickItem* picker = findVisible(page, QStringLiteral("languagePicker"));
  ASSERT_NE(picker, nullptr);
  const size_t before = frames.size();
  const QPointer<QQuickItem> oldPage = page;
  QMetaObject::invokeMethod(picker, "activated", Q_ARG(int, 2));
  ASSERT_TRUE(turnUntil(
      [&] { return title() == QStringLiteral("General") && frames.size() > before + 1; }));
  QObject::disconnect(watch);

  EXPECT_EQ(app_->window(), window);
  QQuickItem* newPage = settingsScreen();
  ASSERT_NE(newPage, nullptr);
  // Made anew, in the new language, the old page gone once the event loop deletes it.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(oldPage.isNull());
  EXPECT_NEAR(newPage->property("contentY").toReal(), scrolled, 0.5);
  for (size_t i = before; i < frames.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(frames[i].settings);
    EXPECT_NEAR(frames[i].contentY, scrolled, 0.5);
  }
  ASSERT_NE(aiForm(), nullptr);
  EXPECT_EQ(aiForm()->property("key").toString(), typed);
  QObject* field = aiForm() ? newPage->findChild<QObject*>(QStringLiteral("keyField")) : nullptr;
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->property("text").toString(), typed);
  // Nothing the application wrote holds the key.
  for (const auto& entry : fs::recursive_directory_iterator(home_)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes.find(typed.toStdString()), std::string::npos) << entry.path();
  }
  EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join('\n').toStdString();
  setCurrentLanguage(UILanguage::kSimplifiedChinese);
}

TEST_F(SettingsWindowTest, ClearingLocalDataEmptiesFlowsAndFindingsAndKeepsDecisions) {
  constexpr char kPath[] = "/usr/local/bin/fetch-tool";
  addFlow(fake_.snapshot, "6F9619FF-8B86-D011-B42D-00C04FC964FF", kPath);
  addFlow(fake_.snapshot, "6F9619FF-8B86-D011-B42D-00C04FC96500", kPath);
  velk::v1::SecurityFinding* finding = fake_.snapshot.add_findings();
  finding->set_id("NET-001|x");
  finding->set_rule_id("NET-001");
  finding->set_severity(velk::v1::SEVERITY_HIGH);
  finding->set_application_id(kPath);
  velk::v1::RuleStatus* rule = fake_.snapshot.add_rules();
  rule->set_rule_id("NET-001");
  rule->set_state(velk::v1::RULE_STATE_DISABLED);
  velk::v1::BlockedProgram* blocked = fake_.snapshot.add_blocked_programs();
  blocked->set_executable_path(kPath);
  blocked->set_source(velk::v1::BLOCK_SOURCE_MANUAL);
  blocked->set_blocked_at_unix_ms(1797418000000);
  velk::v1::TrustedBehavior* trusted = fake_.snapshot.add_trusted_behaviors();
  trusted->set_rule_id("APP-SIGN-001");
  trusted->mutable_subject()->set_executable_path(kPath);
  trusted->mutable_subject()->set_signer("unsigned");
  trusted->set_trusted_at_unix_ms(1797418000000);
  // The core forgets what it observed and keeps what the user decided, as the real core's
  // clear does (its own tests hold it to that).
  fake_.onCall = [this](const app::testing::FakeCore::Call& call) {
    if (call.function == "clear") {
      fake_.snapshot.clear_flows();
      fake_.snapshot.clear_findings();
      fake_.snapshot.clear_file_activities();
      fake_.snapshot.clear_file_flow_correlations();
    }
    return app::testing::FakeCore::Reply{};
  };

  ASSERT_NO_FATAL_FAILURE(startOnSettings());
  std::shared_ptr<viewmodel::DashboardViewModel> model = app_->dashboard();
  ASSERT_TRUE(
      turnUntil([&] { return model->flows().size() == 2 && model->findings().size() == 1; }));
  ASSERT_TRUE(turnUntil([&] { return model->applicationSummaries().size() == 1; }));
  ASSERT_EQ(model->blockedPrograms().size(), 1u);
  ASSERT_EQ(model->trustedBehaviors().size(), 1u);
  ASSERT_EQ(model->rules().size(), 1u);

  QQuickItem* card = findVisible(settingsScreen(), QStringLiteral("localDataSection"));
  ASSERT_NE(card, nullptr);
  press(findVisible(card, QStringLiteral("clearButton")));
  EXPECT_EQ(fake_.count("clear"), 0);
  press(findVisible(card, QStringLiteral("confirmClearButton")));
  EXPECT_NE(findVisible(card, QStringLiteral("clearedLabel")), nullptr);

  ASSERT_TRUE(turnUntil([&] { return model->flows().empty() && model->findings().empty(); }));
  EXPECT_EQ(fake_.count("clear"), 1);
  // The per-program summaries follow from their own worker: the blocked (and approved)
  // program stays listed, with nothing observed left to count.
  EXPECT_TRUE(turnUntil([&] {
    return model->applicationSummaries().size() == 1 &&
           model->applicationSummaries()[0].connectionCount == 0;
  }));
  ASSERT_EQ(model->applicationSummaries().size(), 1u);
  EXPECT_EQ(model->applicationSummaries()[0].application.executablePath, kPath);
  EXPECT_EQ(model->applicationSummaries()[0].findingCount, 0);
  ASSERT_EQ(model->blockedPrograms().size(), 1u);
  EXPECT_EQ(model->blockedPrograms()[0].executablePath, kPath);
  ASSERT_EQ(model->trustedBehaviors().size(), 1u);
  EXPECT_EQ(model->trustedBehaviors()[0].ruleID, "APP-SIGN-001");
  ASSERT_EQ(model->rules().size(), 1u);
  EXPECT_TRUE(std::holds_alternative<DetectionRule::Disabled>(model->rules()[0].state));
}

TEST_F(SettingsWindowTest, TestNotificationReachesTheNotificationServiceOnTheSessionBus) {
  if (PrivateSessionBus::address().isEmpty()) GTEST_SKIP() << "dbus-daemon is not installed";
  QDBusConnection service =
      QDBusConnection::connectToBus(PrivateSessionBus::address(), QStringLiteral("fake-service"));
  ASSERT_TRUE(service.isConnected());
  services::testing::FakeNotifications fake;
  ASSERT_TRUE(service.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &fake,
                                     QDBusConnection::ExportAllSlots));
  ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.Notifications")));

  ASSERT_NO_FATAL_FAILURE(startOnSettings());
  QQuickItem* card = findVisible(settingsScreen(), QStringLiteral("alertsSection"));
  ASSERT_NE(card, nullptr);
  QQuickItem* button = findVisible(card, QStringLiteral("testNotificationButton"));
  press(button);
  ASSERT_TRUE(turnUntil([&] { return !fake.posted.empty(); }));
  EXPECT_EQ(fake.posted[0].summary.toStdString(), "Velk 测试提醒");
  EXPECT_EQ(fake.posted[0].body.toStdString(),
            "这是一条测试提醒，用于检查系统通知和图标，不代表发现风险。");
  ASSERT_TRUE(turnUntil([&] { return presenter() && !presenter()->sendingTest(); }));
  EXPECT_EQ(presenter()->testResult().toStdString(),
            "测试提醒已提交给系统，请检查横幅左侧是否显示 Velk 图标。");
  QQuickItem* result = findVisible(card, QStringLiteral("testResult"));
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->property("text").toString(), presenter()->testResult());
  // The permission line says the desktop takes notifications.
  EXPECT_EQ(presenter()->notification()["icon"].toString(), QStringLiteral("checkCircle"));

  app_.reset();
  service.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
  QDBusConnection::disconnectFromBus(QStringLiteral("fake-service"));
}

}  // namespace
}  // namespace velk::app::screens
