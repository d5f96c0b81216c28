// The screens in QML over a recorded dashboard state: every screen loads offscreen without a
// QML warning in both languages and appearances, the goldens match, and the flow from a
// program to its block on the decisions screen and back works through the dashboard frame the
// application shows. (The presenters without a window: screens_state_test.cc.)

#include <QtQml/qqmlextensionplugin.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAbstractItemModelTester>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPalette>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "app/model/localization.h"
#include "app/model/test_language.h"
#include "app/screens/ai/ai_views_controller.h"
#include "app/screens/applications/application_detail_presenter.h"
#include "app/screens/applications/applications_screen_model.h"
#include "app/screens/applications/decisions_presenter.h"
#include "app/screens/connections/connection_detail_presenter.h"
#include "app/screens/connections/connections_screen_model.h"
#include "app/screens/rules_overview/collection_setup_presenter.h"
#include "app/screens/screens_controller.h"
#include "app/screens/screens_test_world.h"
#include "app/screens/testing/fake_ai_views_backend.h"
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

// The overview's active-application card counts the programs of the applications list that
// have an open connection, as their rows say: a program whose connections all closed is listed
// and not counted, and one that opens a connection again is counted once more.
TEST_F(ScreensQml, TheActiveApplicationCountAgreesWithTheApplicationsList) {
  ScopedLanguage english(UILanguage::kEnglish);
  fillWorld(host_);
  ui::DashboardFramePresenter presenter(host_);
  refreshFrameToo(presenter);
  harness::WarningCatcher warnings;
  auto engine = harness::makeEngine();
  harness::Shown shown = testing::showFrame(*engine, &presenter, &controller_);
  ASSERT_TRUE(shown.error.isEmpty()) << shown.error.toStdString();
  QQuickItem* root = shown.item;
  const auto publish = [&](ConnectionState fetcherState) {
    for (NetworkFlow& f : host_.flowList) {
      if (f.application.id() == fetcher().id()) f.state = fetcherState;
    }
    host_.summaries = services::computeApplicationSummaries(
        host_.flowList, host_.findingList, host_.trusted, services::SummaryOrder(QLocale("en_US")));
    host_.changed();
    QCoreApplication::processEvents();
  };
  // The rows of the list, and how many of them say an open connection.
  const auto listed = [&] {
    host_.setSelectedSection(ui::DashboardSection::kApplications);
    QCoreApplication::processEvents();
    QList<QQuickItem*> rows;
    collectVisible(root, QStringLiteral("applicationRow"), rows);
    int active = 0;
    for (QQuickItem* row : rows) {
      const QString statistics = row->property("statistics").toString();
      if (statistics.section(QLatin1Char(' '), 0, 0).toInt() > 0) ++active;
    }
    return std::pair<int, int>(static_cast<int>(rows.size()), active);
  };
  const auto counted = [&] {
    host_.setSelectedSection(ui::DashboardSection::kOverview);
    QCoreApplication::processEvents();
    QList<QQuickItem*> cards;
    collectVisible(root, QStringLiteral("statCard"), cards);
    for (QQuickItem* card : cards) {
      if (card->property("title").toString() == QStringLiteral("Active apps")) {
        return card->property("value").toString();
      }
    }
    return QStringLiteral("no card");
  };

  struct Case {
    const char* name;
    ConnectionState fetcher;
    int active;
  } cases[] = {
      {"the tool's connection closed", ConnectionState::kClosed, 1},
      {"the tool's connection failed", ConnectionState::kFailed, 1},
      {"the tool connecting again", ConnectionState::kConnecting, 2},
      {"the tool's connection open", ConnectionState::kEstablished, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    publish(c.fetcher);
    const auto [rows, active] = listed();
    EXPECT_EQ(rows, 2);
    EXPECT_EQ(active, c.active);
    EXPECT_EQ(counted(), QString::number(active));
  }
  EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join('\n').toStdString();
}

// A search that hides the selected program moves the detail to the first row it leaves, and
// the first click on another of the rows it leaves selects that one.
TEST_F(ScreensQml, SelectionFollowsTheSearchAndTheFirstClickOnAFilteredRowSelectsIt) {
  ScopedLanguage english(UILanguage::kEnglish);
  fillWorld(host_);
  host_.selected = browser().id();
  harness::WarningCatcher warnings;
  auto engine = harness::makeEngine();
  harness::Shown shown = showScreen(*engine, kScreens[0]);
  ASSERT_TRUE(shown.error.isEmpty()) << shown.error.toStdString();
  QQuickItem* root = shown.item;
  auto* screenModel = root->property("screenModel").value<ApplicationsScreenModel*>();
  ASSERT_NE(screenModel, nullptr);
  QQuickItem* search = findVisible(root, QStringLiteral("applicationSearch"));
  ASSERT_NE(search, nullptr);
  const auto rowNames = [&] {
    QList<QQuickItem*> rows;
    collectVisible(root, QStringLiteral("applicationRow"), rows);
    QStringList names;
    for (QQuickItem* row : rows) names << row->property("name").toString();
    return std::pair(names, rows);
  };

  // Only the tool passes: it is selected and its detail shown, its row highlighted.
  search->setProperty("text", QStringLiteral("fetch"));
  QCoreApplication::processEvents();
  EXPECT_EQ(host_.selected, fetcher().id());
  auto [names, rows] = rowNames();
  ASSERT_EQ(names, QStringList{QString::fromStdString(fetcher().name)});
  EXPECT_TRUE(rows[0]->property("selected").toBool());
  auto* detail = root->property("detail").value<ApplicationDetailPresenter*>();
  ASSERT_NE(detail, nullptr);
  EXPECT_EQ(detail->name(), QString::fromStdString(fetcher().name));

  // A search both pass, typed into the field that holds the focus, keeps the selection; one
  // click on the other row selects it.
  search->setProperty("text", QString());
  QCoreApplication::processEvents();
  QTest::mouseClick(shown.window.get(), Qt::LeftButton, {},
                    search->mapToScene(QPointF(60, search->height() / 2)).toPoint());
  QTest::keyClick(shown.window.get(), Qt::Key_E, Qt::NoModifier);
  QCoreApplication::processEvents();
  ASSERT_EQ(search->property("text").toString(), QStringLiteral("e"));
  std::tie(names, rows) = rowNames();
  ASSERT_EQ(rows.size(), 2);
  EXPECT_EQ(host_.selected, fetcher().id());
  const qsizetype other = names.indexOf(QStringLiteral("Browser"));
  ASSERT_GE(other, 0);
  QTest::mouseClick(shown.window.get(), Qt::LeftButton, {},
                    rows[other]->mapToScene(QPointF(40, 10)).toPoint());
  QCoreApplication::processEvents();
  EXPECT_EQ(host_.selected, browser().id());
  EXPECT_EQ(detail->name(), QStringLiteral("Browser"));

  // No row left: the program selected stays in view.
  search->setProperty("text", QStringLiteral("zzz"));
  QCoreApplication::processEvents();
  EXPECT_EQ(host_.selected, browser().id());
  EXPECT_EQ(screenModel->rowCount(), 0);
  EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join('\n').toStdString();
}

// In the narrowest program column a connection's standing badge ("Risk approved") stays in
// its column, short of the destination beside it, in both languages.
TEST_F(ScreensQml, TheStandingBadgeOfAConnectionStaysInItsColumn) {
  fillWorld(host_);
  for (UILanguage language : {UILanguage::kEnglish, UILanguage::kSimplifiedChinese}) {
    ScopedLanguage scoped(language);
    harness::WarningCatcher warnings;
    auto engine = harness::makeEngine();
    // 700 points: the table has its narrowest program column, 150 points.
    harness::Shown shown =
        testing::showScreenType(*engine, "ConnectionsScreen", &controller_, {700, 560});
    ASSERT_TRUE(shown.error.isEmpty()) << shown.error.toStdString();
    QList<QQuickItem*> badges;
    collectVisible(shown.item, QStringLiteral("connectionRowBadge"), badges);
    QList<QQuickItem*> hosts;
    collectVisible(shown.item, QStringLiteral("connectionRowHost"), hosts);
    ASSERT_FALSE(badges.isEmpty());
    ASSERT_FALSE(hosts.isEmpty());
    const qreal destination = hosts[0]->mapToScene(QPointF(0, 0)).x();
    for (QQuickItem* badge : badges) {
      const qreal right = badge->mapToScene(QPointF(badge->width(), 0)).x();
      EXPECT_LE(right, destination - 10) << badge->property("text").toString().toStdString();
    }
    EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join('\n').toStdString();
  }
}

// What the pixel at `point` of a scene item shows in the grabbed window.
QColor drawnAt(const QImage& image, QQuickItem* item, QPointF point) {
  const QPointF scene = item->mapToScene(point);
  const qreal ratio = image.devicePixelRatio();
  return image.pixelColor(int(scene.x() * ratio), int(scene.y() * ratio));
}

// The visible pop-up items in the window's overlay (sheets, the file dialog, tooltips).
QList<QQuickItem*> overlayPopups(QQuickWindow& window) {
  QList<QQuickItem*> out;
  for (QQuickItem* layer : window.contentItem()->childItems()) {
    if (!layer->inherits("QQuickOverlay")) continue;
    for (QQuickItem* item : layer->childItems()) {
      if (item->isVisible() && item->inherits("QQuickPopupItem")) out.push_back(item);
    }
  }
  return out;
}

// A desktop theme that forces a dark palette of its own (colours the design system never
// uses): the stock controls in the window, the number field, the menus and what opens over
// the window (a tooltip, the file dialog) draw in the design system's colours of the
// appearance in force, both when the appearance follows the desktop into the dark and when
// it is light under that dark palette; and likewise dark under a light desktop palette.
TEST_F(ScreensQml, StockControlsAndPopupsDrawInTheDesignColoursUnderADesktopPalette) {
  ScopedLanguage english(UILanguage::kEnglish);
  fillWorld(host_);
  host_.section = ui::DashboardSection::kSettings;
  testing::FakeAi ai;
  ai.status_.configuration.enabled = true;
  ai.status_.configuration.provider = AiProvider::ownService;
  ai.status_.configuration.dailyCaseLimit = 20;
  AiViewsController aiController(ai);
  ui::DashboardFramePresenter presenter(host_);
  refreshFrameToo(presenter);
  const QPalette original = QGuiApplication::palette();
  const QColor desktopFill(0x30, 0x10, 0x10);
  const QColor desktopText(0xf0, 0xe0, 0xe0);
  QPalette darkDesktop;
  for (const auto role : {QPalette::Window, QPalette::Base, QPalette::Button,
                          QPalette::AlternateBase, QPalette::ToolTipBase, QPalette::Light,
                          QPalette::Midlight, QPalette::Mid, QPalette::Dark, QPalette::Shadow}) {
    darkDesktop.setColor(role, desktopFill);
  }
  for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText,
                          QPalette::ToolTipText, QPalette::BrightText, QPalette::PlaceholderText}) {
    darkDesktop.setColor(role, desktopText);
  }
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("velk-palette-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);

  struct Case {
    const char* name;
    bool darkDesktop;
    std::optional<bool> appearance;  // fixed, or following the desktop
    bool dark;                       // the appearance in force
  } cases[] = {
      {"dark desktop, appearance following it", true, std::nullopt, true},
      {"dark desktop, light appearance", true, false, false},
      {"light desktop, dark appearance", false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QGuiApplication::setPalette(c.darkDesktop ? darkDesktop : original);
    harness::WarningCatcher warnings;
    auto engine = harness::makeEngine();
    ui::Theme* theme = harness::theme(*engine);
    if (c.appearance) theme->setDark(*c.appearance);
    ASSERT_EQ(theme->dark(), c.dark);
    harness::Shown shown = harness::show(
        *engine, QStringLiteral("import QtQuick\nimport Velk.Screens\nScreensFrame { }\n"),
        {{"frame", QVariant::fromValue(&presenter)},
         {"controller", QVariant::fromValue(&controller_)},
         {"aiController", QVariant::fromValue(&aiController)},
         {"width", 1180},
         {"height", 1000}},
        QSize(1180, 1000));
    ASSERT_TRUE(shown.error.isEmpty()) << shown.error.toStdString();
    QQuickWindow& window = *shown.window;
    QQuickItem* root = shown.item;
    QCoreApplication::processEvents();
    QQuickItem* settings = findVisible(root, QStringLiteral("settingsScreen"));
    QQuickItem* slot = findVisible(root, QStringLiteral("aiSettingsSlot"));
    ASSERT_NE(settings, nullptr);
    ASSERT_NE(slot, nullptr);
    settings->setProperty("contentY", slot->y());
    QCoreApplication::processEvents();
    const auto expectNoDesktopColour = [&](QColor drawn, const char* what) {
      EXPECT_NE(drawn.rgb(), desktopFill.rgb()) << what;
      EXPECT_NE(drawn.rgb(), desktopText.rgb()) << what;
    };

    // The number field: its field and its two buttons on the control colour, its digits in
    // the text colour.
    QQuickItem* spin = findVisible(root, QStringLiteral("dailyLimit"));
    ASSERT_NE(spin, nullptr);
    QImage image = harness::grab(window);
    for (const char* part : {"up", "down"}) {
      auto* indicator =
          spin->property(part).value<QObject*>()->property("indicator").value<QQuickItem*>();
      ASSERT_NE(indicator, nullptr) << part;
      const QColor drawn = drawnAt(image, indicator, QPointF(3, 3));
      EXPECT_EQ(drawn.rgb(), theme->controlBackground().rgb()) << part;
      expectNoDesktopColour(drawn, part);
    }
    auto* digits = spin->property("contentItem").value<QQuickItem*>();
    ASSERT_NE(digits, nullptr);
    EXPECT_EQ(digits->property("color").value<QColor>(), theme->text());

    // The provider menu: its pop-up and its entries in the card and text colours.
    QQuickItem* picker = findVisible(root, QStringLiteral("providerPicker"));
    ASSERT_NE(picker, nullptr);
    auto* menu = picker->property("popup").value<QObject*>();
    QMetaObject::invokeMethod(menu, "open");
    QCoreApplication::processEvents();
    image = harness::grab(window);
    QQuickItem* entry = findVisible(window.contentItem(), QStringLiteral("providerEntry1"));
    ASSERT_NE(entry, nullptr);
    const QColor entryFill = drawnAt(image, entry, QPointF(entry->width() - 3, 3));
    EXPECT_TRUE(entryFill.rgb() == theme->cardBackground().rgb() ||
                entryFill.rgb() == QColor(theme->accentTint()).rgb() ||
                std::abs(entryFill.lightness() - theme->cardBackground().lightness()) < 24)
        << entryFill.name().toStdString();
    expectNoDesktopColour(entryFill, "menu entry");
    auto* menuBackground = menu->property("background").value<QQuickItem*>();
    ASSERT_NE(menuBackground, nullptr);
    EXPECT_EQ(menuBackground->property("color").value<QColor>(), theme->windowBackground());
    QMetaObject::invokeMethod(menu, "close");
    QCoreApplication::processEvents();

    // A tooltip over the window, as a link's hover help shows it: card colour, text colour.
    QQmlComponent tipComponent(engine.get());
    tipComponent.setData(
        "import QtQuick\nimport QtQuick.Controls.Basic\n"
        "Item { property bool shown: false; width: 10; height: 10\n"
        "  ToolTip.text: \"Hover help\"; ToolTip.visible: shown }\n",
        QUrl());
    auto* tipOwner = qobject_cast<QQuickItem*>(tipComponent.create(engine->rootContext()));
    ASSERT_NE(tipOwner, nullptr) << tipComponent.errorString().toStdString();
    tipOwner->setParentItem(slot);
    tipOwner->setY(200);
    QQmlEngine::setObjectOwnership(tipOwner, QQmlEngine::CppOwnership);
    tipOwner->setProperty("shown", true);
    QCoreApplication::processEvents();
    const QList<QQuickItem*> tips = overlayPopups(window);
    ASSERT_EQ(tips.size(), 1);
    auto* tipBackground = tips[0]->property("background").value<QQuickItem*>();
    auto* tipText = tips[0]->property("contentItem").value<QQuickItem*>();
    ASSERT_NE(tipBackground, nullptr);
    ASSERT_NE(tipText, nullptr);
    EXPECT_EQ(tipBackground->property("color").value<QColor>(), theme->cardBackground());
    EXPECT_EQ(tipText->property("color").value<QColor>(), theme->text());
    tipOwner->setProperty("shown", false);
    delete tipOwner;
    QCoreApplication::processEvents();

    // The save dialog of the sent records: a dialog over the window, on the window and
    // control colours, its name field's text in the text colour.
    QObject* aiSettings =
        slot->property("item").value<QQuickItem*>()->property("screenModel").value<QObject*>();
    ASSERT_NE(aiSettings, nullptr);
    QMetaObject::invokeMethod(aiSettings, "openHistory");
    QCoreApplication::processEvents();
    QQuickItem* exportButton = findVisible(window.contentItem(), QStringLiteral("historyExport"));
    ASSERT_NE(exportButton, nullptr);
    QMetaObject::invokeMethod(exportButton, "clicked");
    QCoreApplication::processEvents();
    QObject* dialog = testing::findObject(window.contentItem(), QStringLiteral("saveFileDialog"));
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(dialog->property("visible").toBool());
    dialog->setProperty("currentFolder", QUrl::fromLocalFile(QString::fromStdString(folder)));
    QCoreApplication::processEvents();
    QQuickItem* list = findVisible(window.contentItem(), QStringLiteral("fileDialogListView"));
    ASSERT_NE(list, nullptr);
    QQuickItem* frame = list->parentItem();
    while (frame && frame->parentItem() && !frame->parentItem()->inherits("QQuickOverlay")) {
      frame = frame->parentItem();
    }
    ASSERT_NE(frame, nullptr);
    image = harness::grab(window);
    const QList<QColor> designFills = {theme->windowBackground(), theme->cardBackground(),
                                       theme->controlBackground()};
    for (const QPointF at : {QPointF(6, frame->height() / 2), QPointF(6, frame->height() - 6),
                             QPointF(frame->width() / 2, frame->height() / 2)}) {
      const QColor drawn = drawnAt(image, frame, at);
      EXPECT_TRUE(std::any_of(designFills.begin(), designFills.end(),
                              [&](QColor fill) { return fill.rgb() == drawn.rgb(); }))
          << "dialog at " << at.x() << "," << at.y() << ": " << drawn.name().toStdString();
    }
    auto* nameField = qobject_cast<QQuickItem*>(
        testing::findObject(window.contentItem(), QStringLiteral("fileNameTextField")));
    ASSERT_NE(nameField, nullptr);
    EXPECT_EQ(nameField->property("color").value<QColor>(), theme->text());
    QMetaObject::invokeMethod(dialog, "reject");
    QCoreApplication::processEvents();
    EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join('\n').toStdString();
  }
  QGuiApplication::setPalette(original);
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace velk::app::screens
