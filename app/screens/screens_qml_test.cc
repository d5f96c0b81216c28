// The screens in QML over a recorded dashboard state: the controller's actions reach the
// state with the right arguments, the screens' own state follows its rules, every screen
// loads offscreen without a QML warning in both languages and appearances, the goldens match,
// and the flow from a program to its block on the decisions screen and back works through
// the dashboard frame the application shows.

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
#include "app/screens/screen_models.h"
#include "app/screens/screen_presenters.h"
#include "app/screens/screens_controller.h"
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

using testing::collectVisible;
using testing::FakeScreensHost;
using testing::findVisible;
using testing::press;
namespace harness = ui::testing;

// 2026-12-16 10:47:31 UTC.
constexpr double kNow = 1797418051;

Uuid idNumber(uint8_t n) {
  Uuid id;
  id.bytes[0] = 0x42;
  id.bytes[15] = n;
  return id;
}

ApplicationIdentity browser() {
  ApplicationIdentity app;
  app.name = "Browser";
  app.bundleIdentifier = "org.example.browser";
  app.processID = 4120;
  app.executablePath = "/usr/lib/browser/browser";
  app.version = "121.0";
  app.signingStatus = SigningStatus::kTrusted;
  return app;
}

ApplicationIdentity fetcher() {
  ApplicationIdentity app;
  app.name = "fetch-tool";
  app.processID = 77;
  app.executablePath = "/usr/local/bin/fetch-tool";
  app.signingStatus = SigningStatus::kUnsigned;
  return app;
}

NetworkFlow flow(uint8_t n, const ApplicationIdentity& app, const std::string& domain,
                 const std::string& address, int port, double at) {
  NetworkFlow f;
  f.id = idNumber(n);
  f.timestamp = Date{at};
  f.firstSeen = Date{at - 30};
  f.application = app;
  if (!domain.empty()) f.destination.domain = domain;
  f.destination.ipAddress = address;
  f.destination.port = port;
  f.bytesSent = 1200 * n;
  f.bytesReceived = 56000 * n;
  f.state = n % 3 == 0 ? ConnectionState::kClosed : ConnectionState::kEstablished;
  f.direction = n % 4 == 0 ? FlowDirection::kInbound : FlowDirection::kOutbound;
  f.transportProtocol =
      n % 5 == 0 ? NetworkTransportProtocol::kUdp : NetworkTransportProtocol::kTcp;
  return f;
}

// Two programs: a browser with a high finding that names one of its connections and its
// executable, and an unsigned tool with an approved behaviour.
void fillWorld(FakeScreensHost& host) {
  host.flowList = {
      flow(1, browser(), "example.org", "93.184.216.34", 443, kNow - 60),
      flow(2, browser(), "cdn.example.net", "151.101.1.69", 443, kNow - 300),
      flow(3, fetcher(), "", "203.0.113.9", 8080, kNow - 120),
      flow(4, browser(), "example.org", "93.184.216.34", 443, kNow - 900),
  };
  SecurityFinding finding;
  finding.id = "finding-1";
  finding.severity = RiskLevel::kHigh;
  finding.title = "Beacon-like timing";
  finding.summary = "Connections at a steady interval to one host.";
  finding.application = browser();
  finding.ruleID = "NET-BEACON-001";
  finding.connectionIDs = {idNumber(1)};
  finding.blockableExecutablePath = "/usr/lib/browser/browser";
  finding.trustSubject = TrustSubject{"/usr/lib/browser/browser", "team_signed:ABCDE12345"};
  host.findingList = {finding};
  TrustedBehavior approved;
  approved.ruleID = "NET-RARE-PORT-001";
  approved.ruleTitle = "Rare destination port";
  approved.subject = TrustSubject{"/usr/local/bin/fetch-tool", "unsigned"};
  approved.trustedAt = Date{kNow - 3600};
  approved.suppressedFindings = 2;
  host.trusted = {approved};
  host.summaries = services::computeApplicationSummaries(
      host.flowList, host.findingList, host.trusted, services::SummaryOrder(QLocale("en_US")));
  host.steps = {{CollectionSetupStepID::kInstallLocation, CollectionSetupStepState::kDone},
                {CollectionSetupStepID::kApproveExtension, CollectionSetupStepState::kPending},
                {CollectionSetupStepID::kAllowFilter, CollectionSetupStepState::kPending},
                {CollectionSetupStepID::kConnect, CollectionSetupStepState::kPending}};
}

class ScreensTest : public testing::ScreensFixture {};

// --- The controller's actions ---

TEST_F(ScreensTest, BlockingComputesTheTargetAtConfirmationAndLiftingCallsAtOnce) {
  fillWorld(host_);
  const QString browserID = QString::fromStdString(browser().id());
  controller_.blockApplication(browserID);
  ASSERT_EQ(host_.blockCalls.size(), 1u);
  EXPECT_EQ(host_.blockCalls[0].path, "/usr/lib/browser/browser");
  EXPECT_TRUE(host_.blockCalls[0].blocked);
  EXPECT_EQ(host_.blockCalls[0].ruleID, std::nullopt);

  // A program that left the list by the time of the confirmation is not blocked.
  controller_.blockApplication(QStringLiteral("gone"));
  EXPECT_EQ(host_.blockCalls.size(), 1u);

  controller_.unblockPath(QStringLiteral("/usr/lib/browser/browser"));
  ASSERT_EQ(host_.blockCalls.size(), 2u);
  EXPECT_FALSE(host_.blockCalls[1].blocked);
  EXPECT_EQ(host_.blockCalls[1].ruleID, std::nullopt);
}

TEST_F(ScreensTest, ProgramWithSeveralExecutablesAndNoPathIsNotBlocked) {
  ApplicationIdentity noPath = fetcher();
  noPath.executablePath.reset();
  noPath.stableID = "tool";
  NetworkFlow a = flow(1, noPath, "", "203.0.113.9", 80, kNow);
  NetworkFlow b = flow(2, noPath, "", "203.0.113.9", 80, kNow);
  // Two executables seen for one program identity.
  a.application.executablePath.reset();
  b.application.executablePath.reset();
  host_.flowList = {a, b};
  host_.summaries = services::computeApplicationSummaries(host_.flowList, {}, {},
                                                          services::SummaryOrder(QLocale("en_US")));
  ApplicationDetailPresenter detail;
  detail.setController(&controller_);
  detail.setApplicationID(QStringLiteral("tool"));
  ASSERT_TRUE(detail.present());
  EXPECT_FALSE(detail.hasTarget());
  controller_.blockApplication(QStringLiteral("tool"));
  EXPECT_TRUE(host_.blockCalls.empty());
}

TEST_F(ScreensTest, ApprovalsAndRevocationsReachTheStateWithTheirSubjects) {
  fillWorld(host_);
  controller_.approveApplication(QString::fromStdString(browser().id()));
  ASSERT_EQ(host_.trustBatches.size(), 1u);
  ASSERT_EQ(host_.trustBatches[0].size(), 1u);
  EXPECT_EQ(host_.trustBatches[0][0].id, "finding-1");

  controller_.revokeApproval(QString::fromStdString(host_.trusted[0].id()));
  ASSERT_EQ(host_.trustCalls.size(), 1u);
  EXPECT_EQ(host_.trustCalls[0].ruleID, "NET-RARE-PORT-001");
  EXPECT_EQ(host_.trustCalls[0].subject.signer, "unsigned");
  EXPECT_FALSE(host_.trustCalls[0].trusted);

  // An approval the list no longer holds is not withdrawn a second time.
  controller_.revokeApproval(QStringLiteral("NET-X|unsigned|/nowhere"));
  EXPECT_EQ(host_.trustCalls.size(), 1u);
}

TEST_F(ScreensTest, ConnectionDetailLeadsToItsFindingAndItsProgram) {
  fillWorld(host_);
  const QString first = QString::fromStdString(uuidString(idNumber(1)));
  ConnectionDetailPresenter detail;
  detail.setController(&controller_);
  detail.setFlowID(first);
  EXPECT_EQ(detail.findingID(), QStringLiteral("finding-1"));
  EXPECT_FALSE(detail.blocked());
  controller_.openFinding(detail.findingID());
  EXPECT_EQ(host_.presented, "finding-1");

  controller_.viewInApplications(first);
  EXPECT_EQ(host_.selected, browser().id());
  EXPECT_EQ(host_.section, ui::DashboardSection::kApplications);

  // A connection no finding names has no finding button; an unknown id has no panel.
  ConnectionDetailPresenter other;
  other.setController(&controller_);
  other.setFlowID(QString::fromStdString(uuidString(idNumber(3))));
  EXPECT_EQ(other.findingID(), QString());
  other.setFlowID(QStringLiteral("not-a-uuid"));
  EXPECT_FALSE(other.present());

  host_.blocked.push_back(BlockedProgram{"/usr/lib/browser/browser"});
  controller_.refresh();
  EXPECT_TRUE(detail.blocked());
}

TEST_F(ScreensTest, PublishedChangesReachQmlOncePerBurst) {
  QSignalSpy spy(&controller_, &ScreensController::changed);
  controller_.stateChanged();
  controller_.stateChanged();
  controller_.stateChanged();
  EXPECT_EQ(spy.count(), 0);
  QCoreApplication::processEvents();
  EXPECT_EQ(spy.count(), 1);
  controller_.stateChanged();
  QCoreApplication::processEvents();
  EXPECT_EQ(spy.count(), 2);
}

// The decisions footer says what a block does under the filter's enforcement mode, which its
// reports carry: kernel hooks stop only new connections; destroying sockets closes established
// ones too, by the next poll; before the filter has said (no report, or an older filter), both.
TEST_F(ScreensTest, DecisionsFooterDescribesTheFilterEnforcementMode) {
  constexpr std::string_view kNewOnly =
      "Blocking stops only new connections; established ones continue until they close.";
  constexpr std::string_view kClosesOpen =
      "Blocking stops the program's new connections, and the filter also closes its established "
      "connections by its next poll (250 ms by default).";
  constexpr std::string_view kBoth = "where the hooks can't load, the filter also closes";
  constexpr std::string_view kNewOnlyZh = "阻断只拦截程序新建的连接，已建立的连接会持续到关闭。";
  constexpr std::string_view kClosesOpenZh =
      "过滤器还会在下一次轮询（默认 250 毫秒）内关闭该程序已建立的连接。";
  constexpr std::string_view kBothZh = "内核钩子无法加载时";
  struct Case {
    std::optional<FilterEnforcementMode> mode;  // nothing: no report yet
    std::string_view english;
    std::string_view chinese;
  };
  const Case cases[] = {
      {std::nullopt, kBoth, kBothZh},
      {FilterEnforcementMode::kUnknown, kBoth, kBothZh},
      {FilterEnforcementMode::kKernelHooks, kNewOnly, kNewOnlyZh},
      {FilterEnforcementMode::kSocketDestroy, kClosesOpen, kClosesOpenZh},
  };
  const std::string_view others[] = {kNewOnly, kClosesOpen, kBoth};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.english);
    host_.report.reset();
    if (c.mode) {
      host_.report.emplace();
      host_.report->enforcementMode = *c.mode;
    }
    std::string english;
    {
      ScopedLanguage scoped(UILanguage::kEnglish);
      english = controller_.labels()["blockedFooter"].toString().toStdString();
    }
    std::string chinese;
    {
      ScopedLanguage scoped(UILanguage::kSimplifiedChinese);
      chinese = controller_.labels()["blockedFooter"].toString().toStdString();
    }
    EXPECT_NE(english.find(c.english), std::string::npos) << english;
    for (std::string_view other : others) {
      if (other != c.english) {
        EXPECT_EQ(english.find(other), std::string::npos) << english;
      }
    }
    EXPECT_TRUE(english.starts_with("Blocked attempts are counted by the network filter"))
        << english;
    EXPECT_NE(chinese.find(c.chinese), std::string::npos) << chinese;
    EXPECT_TRUE(chinese.ends_with("需要时可以手动阻断。")) << chinese;
  }
}

TEST_F(ScreensTest, DecisionsScreenListsInTheStateOrderWithDividersBetween) {
  fillWorld(host_);
  host_.blocked = {BlockedProgram{"/z/last"}, BlockedProgram{"/a/first"}};
  DecisionsPresenter screen;
  screen.setController(&controller_);
  const RowListModel& rows = *screen.blocked();
  ASSERT_EQ(rows.count(), 2);
  EXPECT_EQ(rows.rowAt(0)["path"].toString(), QStringLiteral("/z/last"));
  EXPECT_TRUE(rows.rowAt(0)["divider"].toBool());
  EXPECT_FALSE(rows.rowAt(1)["divider"].toBool());
  EXPECT_EQ(screen.approvals()->count(), 1);
  EXPECT_FALSE(screen.approvals()->rowAt(0)["divider"].toBool());
}

TEST_F(ScreensTest, SetUpCardStartsCollectionAndRunsEachStepsOwnAction) {
  std::vector<SetupStepAction> actions;
  controller_.setStepActionHandler([&](SetupStepAction a) -> std::optional<std::string> {
    actions.push_back(a);
    // The file manager cannot be reached; the card says so.
    if (a == SetupStepAction::kShowInFileBrowser) return "no file manager";
    return std::nullopt;
  });
  host_.status = MonitoringStatus::unavailable("No filter.");
  host_.steps = {{CollectionSetupStepID::kInstallLocation, CollectionSetupStepState::kNeedsAction},
                 {CollectionSetupStepID::kApproveExtension, CollectionSetupStepState::kFailed},
                 {CollectionSetupStepID::kAllowFilter, CollectionSetupStepState::kPending},
                 {CollectionSetupStepID::kConnect, CollectionSetupStepState::kPending}};
  CollectionSetupPresenter card;
  card.setController(&controller_);
  EXPECT_EQ(card.trailing(), QStringLiteral("button"));
  EXPECT_EQ(card.reason(), QStringLiteral("No filter."));
  const RowListModel& steps = *card.steps();
  ASSERT_EQ(steps.count(), 4);
  EXPECT_EQ(card.actionError(), QString());
  controller_.runStepAction(steps.rowAt(0)["action"].toString());
  EXPECT_EQ(card.actionError(), QStringLiteral("no file manager"));
  controller_.runStepAction(steps.rowAt(1)["action"].toString());
  EXPECT_EQ(card.actionError(), QString());
  for (int i = 2; i < 4; ++i) controller_.runStepAction(steps.rowAt(i)["action"].toString());
  EXPECT_EQ(actions, (std::vector<SetupStepAction>{SetupStepAction::kShowInFileBrowser,
                                                   SetupStepAction::kCopyStartCommand}));
  controller_.startCollection();
  EXPECT_EQ(host_.starts, 1);
}

// --- The screens' own state ---

TEST_F(ScreensTest, ApplicationsSelectTheFirstRowOnAppearanceAndKeepAHiddenSelection) {
  fillWorld(host_);
  ApplicationsScreenModel model;
  model.setController(&controller_);
  ASSERT_EQ(model.rowCount(), 2);
  // The browser has a risk level, so it sorts first and is selected on appearance.
  EXPECT_EQ(host_.selected, browser().id());
  EXPECT_EQ(model.selectedID(), QString::fromStdString(browser().id()));

  // A search that hides the selected program keeps it selected.
  model.setSearchText(QStringLiteral("FETCH"));
  ASSERT_EQ(model.rowCount(), 1);
  EXPECT_EQ(host_.selected, browser().id());
  EXPECT_FALSE(model.rows()->rows()[0].selected);

  // The selected program leaves the state while the rows change: the first row is selected.
  model.setSearchText(QString());
  host_.summaries.erase(host_.summaries.begin());
  host_.changed();
  QCoreApplication::processEvents();
  EXPECT_EQ(host_.selected, fetcher().id());

  // No rows: the empty state of a list that has programs, and the count 0.
  model.setSearchText(QStringLiteral("nothing like this"));
  EXPECT_EQ(model.countText(), QStringLiteral("0"));
  EXPECT_FALSE(model.emptyTitle().isEmpty());
}

TEST_F(ScreensTest, ConnectionsSelectionFollowsTheRows) {
  fillWorld(host_);
  ConnectionsScreenModel model;
  model.setController(&controller_);
  const QString first = QString::fromStdString(uuidString(idNumber(1)));
  EXPECT_EQ(model.selectedID(), first);
  EXPECT_EQ(model.table()->count(), 4);

  // The risky filter keeps the one connection a finding names.
  model.setFilter(QStringLiteral("risky"));
  EXPECT_EQ(model.table()->count(), 1);
  EXPECT_EQ(model.selectedID(), first);

  // Filtered away: the first remaining row becomes selected; none left: cleared.
  model.setFilter(QStringLiteral("inbound"));
  EXPECT_EQ(model.selectedID(), QString::fromStdString(uuidString(idNumber(4))));
  model.setSearchText(QStringLiteral("no such host"));
  EXPECT_EQ(model.table()->count(), 0);
  EXPECT_EQ(model.selectedID(), QString());
  EXPECT_FALSE(model.emptyTitle().isEmpty());

  // A click selects and the rule then keeps it.
  model.setSearchText(QString());
  model.setFilter(QStringLiteral("all"));
  const QString third = QString::fromStdString(uuidString(idNumber(3)));
  model.select(third);
  host_.changed();
  QCoreApplication::processEvents();
  EXPECT_EQ(model.selectedID(), third);

  // The location note shows only while the databases are available.
  EXPECT_FALSE(model.showsLocationNote());
  host_.database = LocationDatabaseStatus::kAvailable;
  EXPECT_TRUE(model.showsLocationNote());
}

// A published change reaches the screens' lists as the rows it changed, never as a reset, so
// the list views keep their delegates; presenters announce only the properties that changed.
TEST_F(ScreensTest, RefreshesReachTheListsAsDifferencesNotResets) {
  fillWorld(host_);
  ApplicationsScreenModel applications;
  applications.setController(&controller_);
  ConnectionsScreenModel connections;
  connections.setController(&controller_);
  DecisionsPresenter decisions;
  decisions.setController(&controller_);
  QAbstractItemModelTester applicationsTester(
      applications.rows(), QAbstractItemModelTester::FailureReportingMode::Fatal);
  QAbstractItemModelTester connectionsTester(connections.table(),
                                             QAbstractItemModelTester::FailureReportingMode::Fatal);
  QSignalSpy applicationResets(applications.rows(), &QAbstractItemModel::modelReset);
  QSignalSpy applicationChanges(applications.rows(), &QAbstractItemModel::dataChanged);
  QSignalSpy connectionResets(connections.table(), &QAbstractItemModel::modelReset);
  QSignalSpy connectionInserts(connections.table(), &QAbstractItemModel::rowsInserted);
  QSignalSpy connectionChanges(connections.table(), &QAbstractItemModel::dataChanged);
  QSignalSpy blockedInserts(decisions.blocked(), &QAbstractItemModel::rowsInserted);
  QSignalSpy blockedResets(decisions.blocked(), &QAbstractItemModel::modelReset);
  QSignalSpy approvalChanges(decisions.approvals(), &QAbstractItemModel::dataChanged);
  QSignalSpy statusChanged(&decisions, &DecisionsPresenter::statusChanged);
  QSignalSpy titleChanged(&decisions, &DecisionsPresenter::approvalsTitleChanged);

  // Nothing changed: nothing is announced, and the table keeps its snapshot rather than
  // copying the flows again.
  const NetworkFlow* shown = connections.table()->flowAt(0);
  host_.changed();
  QCoreApplication::processEvents();
  EXPECT_EQ(connections.table()->flowAt(0), shown);
  EXPECT_EQ(applicationChanges.count(), 0);
  EXPECT_EQ(connectionChanges.count(), 0);
  EXPECT_EQ(statusChanged.count(), 0);

  // A new connection of the tool and a block: one row inserted, the tool's row redrawn, the
  // blocked list announced and the approvals not.
  host_.flowList.insert(host_.flowList.begin(),
                        flow(5, fetcher(), "", "203.0.113.10", 8080, kNow - 10));
  host_.summaries = services::computeApplicationSummaries(
      host_.flowList, host_.findingList, host_.trusted, services::SummaryOrder(QLocale("en_US")));
  host_.blocked = {BlockedProgram{"/usr/local/bin/fetch-tool"}};
  host_.changed();
  QCoreApplication::processEvents();
  EXPECT_EQ(applicationResets.count(), 0);
  EXPECT_EQ(connectionResets.count(), 0);
  ASSERT_EQ(connectionInserts.count(), 1);
  EXPECT_EQ(connectionInserts[0][1].toInt(), 0);
  EXPECT_EQ(connections.table()->count(), 5);
  EXPECT_EQ(connectionChanges.count(), 0);
  ASSERT_EQ(applicationChanges.count(), 1);
  const int toolRow = applicationChanges[0][0].value<QModelIndex>().row();
  EXPECT_EQ(applications.rows()->rows()[static_cast<size_t>(toolRow)].id,
            QString::fromStdString(fetcher().id()));
  // The first block goes into the empty list; the approvals and their title stay.
  EXPECT_EQ(blockedInserts.count() + blockedResets.count(), 1);
  EXPECT_EQ(decisions.blocked()->count(), 1);
  EXPECT_EQ(approvalChanges.count(), 0);
  EXPECT_EQ(titleChanged.count(), 0);
}

// With the screens' worker, the connections table's passes run there and their rows come back
// through the event loop: none at once, then the rows, and a later change as differences.
TEST_F(ScreensTest, ConnectionsPassesRunOnTheScreensWorkerAndComeBackAsDifferences) {
  fillWorld(host_);
  ScreensController controller(host_);
  controller.runPassesOnWorker();
  ASSERT_NE(controller.worker(), nullptr);
  using testing::turnUntil;
  ConnectionsScreenModel model;
  model.setController(&controller);
  EXPECT_EQ(model.table()->count(), 0);
  ASSERT_TRUE(turnUntil([&] { return model.table()->count() == 4; }));
  // The selection rule ran when the rows came.
  EXPECT_EQ(model.selectedID(), QString::fromStdString(uuidString(idNumber(1))));

  QSignalSpy resets(model.table(), &QAbstractItemModel::modelReset);
  QSignalSpy inserts(model.table(), &QAbstractItemModel::rowsInserted);
  host_.flowList.insert(host_.flowList.begin(),
                        flow(5, fetcher(), "", "203.0.113.10", 8080, kNow - 10));
  controller.refresh();
  ASSERT_TRUE(turnUntil([&] { return model.table()->count() == 5; }));
  EXPECT_EQ(resets.count(), 0);
  EXPECT_EQ(inserts.count(), 1);

  model.setFilter(QStringLiteral("risky"));
  ASSERT_TRUE(turnUntil([&] { return model.table()->count() == 1; }));
}

// The program's pane announces only what a change touched, and a program that leaves the
// state only clears `present`: the pane going away still reads complete values.
TEST_F(ScreensTest, ApplicationDetailAnnouncesOnlyWhatChanged) {
  fillWorld(host_);
  ApplicationDetailPresenter detail;
  detail.setController(&controller_);
  detail.setApplicationID(QString::fromStdString(browser().id()));
  ASSERT_TRUE(detail.present());
  QSignalSpy nameChanged(&detail, &ApplicationDetailPresenter::nameChanged);
  QSignalSpy blockedChanged(&detail, &ApplicationDetailPresenter::blockedChanged);
  QSignalSpy presentChanged(&detail, &ApplicationDetailPresenter::presentChanged);

  host_.blocked = {BlockedProgram{"/usr/lib/browser/browser"}};
  controller_.refresh();
  EXPECT_TRUE(detail.blocked());
  EXPECT_EQ(blockedChanged.count(), 1);
  EXPECT_EQ(nameChanged.count(), 0);
  EXPECT_EQ(presentChanged.count(), 0);

  host_.summaries.erase(host_.summaries.begin());
  controller_.refresh();
  EXPECT_FALSE(detail.present());
  EXPECT_EQ(presentChanged.count(), 1);
  EXPECT_EQ(detail.name(), QStringLiteral("Browser"));
  EXPECT_EQ(nameChanged.count(), 0);
}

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
  EXPECT_EQ(blockedRows[0]->property("program").toMap()["path"].toString(),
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
