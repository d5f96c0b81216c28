// The screens in QML over a recorded dashboard state: every screen loads offscreen without a
// QML warning in both languages and appearances, the goldens match, and the flow from a
// program to its block on the decisions screen and back works through the dashboard frame the
// application shows. (The presenters without a window: screens_state_test.cc.)

#include <QtQml/qqmlextensionplugin.h>
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <functional>
#include <memory>

#include "app/model/localization.h"
#include "app/model/test_language.h"
#include "app/screens/applications/application_detail_presenter.h"
#include "app/screens/applications/applications_screen_model.h"
#include "app/screens/applications/decisions_presenter.h"
#include "app/screens/connections/connection_detail_presenter.h"
#include "app/screens/connections/connections_screen_model.h"
#include "app/screens/rules_overview/collection_setup_presenter.h"
#include "app/screens/screens_controller.h"
#include "app/screens/screens_test_world.h"
#include "app/screens/testing/fake_screens_host.h"
#include "app/screens/testing/qml_items.h"
#include "app/screens/testing/text_layout_walk.h"
#include "app/services/application_summary.h"
#include "app/ui/frame_presenter.h"
#include "app/ui/qml_harness.h"
#include "app/ui/theme.h"
#include "app/ui/ui_presenter.h"

Q_IMPORT_QML_PLUGIN(Velk_ScreensPlugin)

namespace velk::app::screens {
namespace {

using testing::browser;
using testing::collectVisible;
using testing::FakeScreensHost;
using testing::fetcher;
using testing::fillWorld;
using testing::findVisible;
using testing::flow;
using testing::idNumber;
using testing::kNow;
using testing::press;
using testing::ScreensTest;
namespace harness = ui::testing;

// --- The screens offscreen ---

using testing::ScreenCase;
constexpr ScreenCase kScreens[] = {
    {"applications", "ApplicationsScreen", {1000, 900}},
    {"connections", "ConnectionsScreen", {1000, 560}},
    {"decisions", "DecisionsScreen", {760, 640}},
    {"collection-setup", "CollectionSetupView", {640, 330}},
};

class ScreensQml : public ScreensTest {
 protected:
  harness::Shown showScreen(QQmlEngine& engine, const ScreenCase& screen) {
    return testing::showScreenType(engine, screen.type, &controller_, screen.size);
  }
};

// Every screen, in both languages and both appearances, with data and without: it loads,
// draws, and Qt reports nothing.
TEST_F(ScreensQml, EveryScreenLoadsWithoutWarnings) {
  for (const bool filled : {true, false}) {
    FakeScreensHost& host = host_;
    host = FakeScreensHost();
    host.onChange = [this] { controller_.stateChanged(); };
    if (filled) {
      fillWorld(host);
      host.blocked = {BlockedProgram{"/usr/local/bin/fetch-tool"}};
      host.blockError = "The core refused the change.";
      host.status = MonitoringStatus::unavailable("The filter could not be reached.");
      host.database = LocationDatabaseStatus::kAvailable;
    }
    for (const ScreenCase& screen : kScreens) {
      SCOPED_TRACE(filled ? "filled" : "empty");
      testing::expectEveryLook(QString::fromLatin1(screen.name),
                               [&](QQmlEngine& engine) { return showScreen(engine, screen); });
    }
  }
}

TEST_F(ScreensQml, GoldenScreens) {
  fillWorld(host_);
  host_.blocked = {BlockedProgram{"/usr/local/bin/fetch-tool"}};
  host_.status = MonitoringStatus::unavailable("The filter could not be reached.");
  for (const ScreenCase& screen : kScreens) {
    testing::expectEveryLook(
        QString::fromLatin1(screen.name),
        [&](QQmlEngine& engine) { return showScreen(engine, screen); },
        QStringLiteral(VELK_SCREENS_SOURCE_DIR "/golden"));
  }
}

// The desktop's Quit shortcut in the frame the application shows asks the engine to quit,
// which the program connects to ending its event loop, as the window's close button does.
TEST_F(ScreensQml, QuitShortcutAsksToQuit) {
  ui::DashboardFramePresenter presenter(host_);
  harness::WarningCatcher warnings;
  auto engine = harness::makeEngine();
  harness::Shown shown = testing::showFrame(*engine, &presenter, &controller_);
  ASSERT_TRUE(shown.error.isEmpty()) << shown.error.toStdString();
  QSignalSpy quit(engine.get(), &QQmlEngine::quit);
  // Shortcuts reach the active window only.
  shown.window->requestActivate();
  ASSERT_TRUE(QTest::qWaitForWindowActive(shown.window.get()));
  QObject* shortcut = shown.item->findChild<QObject*>(QStringLiteral("quitShortcut"));
  ASSERT_NE(shortcut, nullptr);
  QTest::keyClick(shown.window.get(), Qt::Key_W, Qt::ControlModifier);
  QCoreApplication::processEvents();
  EXPECT_EQ(quit.count(), 0);
  QTest::keyClick(shown.window.get(), Qt::Key_Q, Qt::ControlModifier);
  QCoreApplication::processEvents();
  EXPECT_EQ(quit.count(), 1);
  EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join('\n').toStdString();
}

// Through the frame the application shows: pick a program, see its connections, block it,
// find the block on the decisions screen, lift it there.
TEST_F(ScreensQml, BlockAProgramAndLiftTheBlockFromTheDecisionsScreen) {
  fillWorld(host_);
  host_.section = ui::DashboardSection::kApplications;
  ui::DashboardFramePresenter presenter(host_);
  refreshFrameToo(presenter);
  harness::WarningCatcher warnings;
  auto engine = harness::makeEngine();
  harness::Shown shown = testing::showFrame(*engine, &presenter, &controller_);
  ASSERT_TRUE(shown.error.isEmpty()) << shown.error.toStdString();
  QQuickItem* root = shown.item;

  // The tool is second in the list; a click on its row selects it.
  QList<QQuickItem*> rows;
  collectVisible(root, QStringLiteral("applicationRow"), rows);
  ASSERT_EQ(rows.size(), 2);
  QTest::mouseClick(shown.window.get(), Qt::LeftButton, {},
                    rows[1]->mapToScene(QPointF(40, 10)).toPoint());
  QCoreApplication::processEvents();
  EXPECT_EQ(host_.selected, fetcher().id());
  // Back to the browser; its pane lists its connections, newest first. The rows are built
  // anew with each change, so they are looked up again.
  rows.clear();
  collectVisible(root, QStringLiteral("applicationRow"), rows);
  ASSERT_EQ(rows.size(), 2);
  QTest::mouseClick(shown.window.get(), Qt::LeftButton, {},
                    rows[0]->mapToScene(QPointF(40, 10)).toPoint());
  QCoreApplication::processEvents();
  ASSERT_EQ(host_.selected, browser().id());
  QQuickItem* detail = findVisible(root, QStringLiteral("applicationDetail"));
  ASSERT_NE(detail, nullptr);
  auto* pane = detail->property("item").value<QQuickItem*>();
  ASSERT_NE(pane, nullptr);
  auto* shownDetail = pane->property("detail").value<ApplicationDetailPresenter*>();
  ASSERT_NE(shownDetail, nullptr);
  EXPECT_EQ(shownDetail->name(), QStringLiteral("Browser"));
  EXPECT_EQ(shownDetail->recentFlows()->count(), 3);

  // Block: the button asks first; the confirmation blocks the program's executable.
  press(findVisible(pane, QStringLiteral("blockButton")));
  EXPECT_TRUE(host_.blockCalls.empty());
  testing::answerDialog(pane, "blockDialog");
  ASSERT_EQ(host_.blockCalls.size(), 1u);
  EXPECT_EQ(host_.blockCalls[0].path, "/usr/lib/browser/browser");
  host_.decide();
  QCoreApplication::processEvents();
  EXPECT_NE(findVisible(root, QStringLiteral("blockedState")), nullptr);

  // The decision shows on the decisions screen.
  host_.setSelectedSection(ui::DashboardSection::kBlocking);
  QCoreApplication::processEvents();
  QList<QQuickItem*> blockedRows;
  collectVisible(root, QStringLiteral("blockedRow"), blockedRows);
  ASSERT_EQ(blockedRows.size(), 1);
  EXPECT_EQ(harness::rowField(blockedRows[0], "program", "path").toString(),
            QStringLiteral("/usr/lib/browser/browser"));

  // Lifting it asks first, then calls the state; the row goes with the next snapshot.
  QQuickItem* decisions = findVisible(root, QStringLiteral("decisionsScreen"));
  ASSERT_NE(decisions, nullptr);
  press(findVisible(blockedRows[0], QStringLiteral("unblockButton")));
  EXPECT_TRUE(host_.blockCalls.empty());
  testing::answerDialog(decisions, "unblockDialog");
  ASSERT_EQ(host_.blockCalls.size(), 1u);
  EXPECT_FALSE(host_.blockCalls[0].blocked);
  EXPECT_EQ(host_.blockCalls[0].path, "/usr/lib/browser/browser");
  host_.decide();
  QCoreApplication::processEvents();
  blockedRows.clear();
  collectVisible(root, QStringLiteral("blockedRow"), blockedRows);
  EXPECT_TRUE(blockedRows.isEmpty());
  EXPECT_NE(findVisible(root, QStringLiteral("noBlocked")), nullptr);

  // Revoking an approval acts at once.
  QList<QQuickItem*> approvals;
  collectVisible(root, QStringLiteral("approvalRow"), approvals);
  ASSERT_EQ(approvals.size(), 1);
  press(findVisible(approvals[0], QStringLiteral("revokeButton")));
  ASSERT_EQ(host_.trustCalls.size(), 1u);
  EXPECT_FALSE(host_.trustCalls[0].trusted);

  EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join('\n').toStdString();
}

// --- Every text readable ---

// A world whose values are as long as they get: the ten thousand flows a snapshot holds, all
// open, of one program with a long name and many process ids; byte counts in the terabytes,
// full IPv6 addresses, five-digit ports, long domains and paths.
void fillLongestWorld(FakeScreensHost& host) {
  ApplicationIdentity app;
  app.name = "Extraordinarily Long Program Name For A Background Synchronisation Service";
  app.bundleIdentifier = "org.example.extraordinarily.long.bundle.identifier.synchronisation";
  app.executablePath =
      "/opt/example/extraordinarily-long-installation-folder/bin/synchronisation-service-daemon";
  app.version = "1234.5678.9012";
  app.signingStatus = SigningStatus::kTrusted;
  app.signingIdentifier = "org.example.extraordinarily.long.signing.identifier";
  app.teamIdentifier = "ABCDE12345";
  host.flowList.clear();
  constexpr int kFlows = 10000;
  host.flowList.reserve(kFlows);
  for (int i = 0; i < kFlows; ++i) {
    NetworkFlow f;
    f.id = idNumber(static_cast<uint8_t>(i % 251));
    f.id.bytes[1] = static_cast<uint8_t>(i >> 8);
    f.id.bytes[2] = static_cast<uint8_t>(i);
    f.timestamp = Date{kNow - 3 - i * 0.001};
    f.firstSeen = Date{kNow - 3600};
    f.application = app;
    f.application.processID = 4194304 - (i % 12);
    if (i % 2 == 0) {
      f.destination.domain = "a-very-long-subdomain-name.of-an-extraordinarily-long.example.com";
    }
    // A hundred addresses on seven ports (700 destinations): the program's pane lists each.
    f.destination.ipAddress = QStringLiteral("2001:db8:ffff:ffff:ffff:ffff:ffff:%1")
                                  .arg(i % 100 + 0x1000, 0, 16)
                                  .toStdString();
    f.destination.port = 65535 - (i % 7);
    f.bytesSent = i % 3 == 0 ? 861 : 987654321098;
    f.bytesReceived = 999999999999;
    f.state = ConnectionState::kEstablished;
    f.direction = i % 4 == 0 ? FlowDirection::kInbound : FlowDirection::kOutbound;
    f.transportProtocol =
        i % 5 == 0 ? NetworkTransportProtocol::kUdp : NetworkTransportProtocol::kTcp;
    host.flowList.push_back(std::move(f));
  }
  SecurityFinding finding;
  finding.id = "finding-long";
  finding.severity = RiskLevel::kCritical;
  finding.title = "Beacon-like timing to one host at a steady interval";
  finding.summary = "Connections at a steady interval to one host.";
  finding.application = app;
  finding.ruleID = "NET-BEACON-001";
  finding.connectionIDs = {host.flowList[0].id};
  finding.blockableExecutablePath = *app.executablePath;
  finding.trustSubject = TrustSubject{*app.executablePath, "team_signed:ABCDE12345"};
  host.findingList = {finding};
  TrustedBehavior approved;
  approved.ruleID = "NET-RARE-PORT-001";
  approved.ruleTitle = "Rare destination port";
  approved.subject = TrustSubject{*app.executablePath, "team_signed:ABCDE12345"};
  approved.trustedAt = Date{kNow - 3600};
  approved.suppressedFindings = 2000;
  host.trusted = {approved};
  host.blocked = {BlockedProgram{*app.executablePath}};
  host.summaries = services::computeApplicationSummaries(
      host.flowList, host.findingList, host.trusted, services::SummaryOrder(QLocale("en_US")));
  host.status = MonitoringStatus::unavailable("The filter could not be reached.");
  host.database = LocationDatabaseStatus::kAvailable;
}

// Through the frame the application shows, at the window's smallest size and a common one,
// in English with the longest values: every text of every screen is whole and stands apart.
TEST_F(ScreensQml, EveryTextIsWholeAndApartAtTheSmallestWindow) {
  fillLongestWorld(host_);
  testing::expectWholeTextsInSections(
      host_, controller_,
      {ui::DashboardSection::kOverview, ui::DashboardSection::kApplications,
       ui::DashboardSection::kConnections, ui::DashboardSection::kFindings,
       ui::DashboardSection::kRules, ui::DashboardSection::kBlocking});
}

// A program that reached many destinations: its pane builds the rows of the destinations in
// view only, in a list of bounded height that scrolls on its own to the last of them.
TEST_F(ScreensQml, ManyDestinationsAreBuiltOnlyWhereTheyShow) {
  fillLongestWorld(host_);  // hundreds of destinations
  ScopedLanguage english(UILanguage::kEnglish);
  harness::WarningCatcher warnings;
  auto engine = harness::makeEngine();
  harness::Shown shown = showScreen(*engine, kScreens[0]);
  ASSERT_TRUE(shown.error.isEmpty()) << shown.error.toStdString();
  QCoreApplication::processEvents();
  QQuickItem* list = findVisible(shown.item, QStringLiteral("destinationList"));
  ASSERT_NE(list, nullptr);
  const int count = list->property("count").toInt();
  EXPECT_GE(count, 100);
  EXPECT_LT(list->height(), list->property("contentHeight").toReal());
  EXPECT_TRUE(list->property("interactive").toBool());
  const auto builtRows = [list] {
    QList<QQuickItem*> rows;
    collectVisible(list, QStringLiteral("destinationRow"), rows);
    return rows;
  };
  const QList<QQuickItem*> first = builtRows();
  EXPECT_GT(first.size(), 0);
  EXPECT_LT(first.size(), 50);

  QMetaObject::invokeMethod(list, "positionViewAtEnd");
  QCoreApplication::processEvents();
  bool lastBuilt = false;
  for (QQuickItem* row : builtRows()) lastBuilt |= row->property("index").toInt() == count - 1;
  EXPECT_TRUE(lastBuilt);
  EXPECT_LT(builtRows().size(), 50);
  EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join('\n').toStdString();
}

// A path too long for its row is shortened in the middle, so its start and its file name
// stay in sight; a click gives the whole path to select and copy.
TEST_F(ScreensQml, ALongPathShortensInTheMiddleAndAClickGivesItWhole) {
  fillWorld(host_);
  const QString path = QStringLiteral(
      "/opt/example/an-extraordinarily-long-installation-folder-name/of-a-vendor/with/"
      "many/levels/of/folders/bin/synchronisation-service-daemon");
  host_.blocked = {BlockedProgram{path.toStdString()}};
  ScopedLanguage english(UILanguage::kEnglish);
  harness::WarningCatcher warnings;
  auto engine = harness::makeEngine();
  harness::Shown shown = showScreen(*engine, kScreens[2]);
  ASSERT_TRUE(shown.error.isEmpty()) << shown.error.toStdString();
  QList<QQuickItem*> rows;
  collectVisible(shown.item, QStringLiteral("blockedRow"), rows);
  ASSERT_EQ(rows.size(), 1);
  QQuickItem* shortened = findVisible(rows[0], QStringLiteral("executablePath"));
  ASSERT_NE(shortened, nullptr);
  EXPECT_TRUE(shortened->property("truncated").toBool());
  EXPECT_EQ(shortened->property("elide").toInt(), Qt::ElideMiddle);

  shown.window->requestActivate();
  ASSERT_TRUE(QTest::qWaitForWindowActive(shown.window.get()));
  QTest::mouseClick(shown.window.get(), Qt::LeftButton, {},
                    shortened->mapToScene(QPointF(20, shortened->height() / 2)).toPoint());
  QCoreApplication::processEvents();
  EXPECT_FALSE(shortened->isVisible());
  QQuickItem* whole = nullptr;
  for (QQuickItem* sibling : shortened->parentItem()->childItems()) {
    if (sibling->inherits("QQuickTextInput")) whole = sibling;
  }
  ASSERT_NE(whole, nullptr);
  EXPECT_TRUE(whole->hasActiveFocus());
  EXPECT_EQ(whole->opacity(), 1.0);
  QMetaObject::invokeMethod(whole, "selectAll");
  EXPECT_EQ(whole->property("selectedText").toString(), path);
  EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join('\n').toStdString();
}

}  // namespace
}  // namespace velk::app::screens
