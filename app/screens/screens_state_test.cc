// The screens' presenters and controller over a recorded dashboard state, without a window:
// the controller's actions reach the state with the right arguments, the screens' own state
// follows its rules, and refreshes reach the lists as differences.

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
#include <string>
#include <utility>

#include "app/model/localization.h"
#include "app/model/test_language.h"
#include "app/screens/applications/application_detail_presenter.h"
#include "app/screens/applications/applications_screen_model.h"
#include "app/screens/applications/decisions_presenter.h"
#include "app/screens/connections/connection_detail_presenter.h"
#include "app/screens/connections/connections_screen_model.h"
#include "app/screens/row_list_model.h"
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

// The decisions footer over the state as it is now, in English and then in Chinese.
std::pair<std::string, std::string> blockedFooters(ScreensController& controller,
                                                   const DecisionsPresenter& decisions) {
  const auto in = [&](UILanguage language) {
    ScopedLanguage scoped(language);
    controller.refresh();
    return decisions.texts().blockedFooter.toStdString();
  };
  std::string english = in(UILanguage::kEnglish);
  return {std::move(english), in(UILanguage::kSimplifiedChinese)};
}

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

// When the filter says blocking is degraded, the decisions footer says so after what a block
// does, in both languages, with the programs it concerns (and that there are more than it names);
// a whole report says nothing of it.
TEST_F(ScreensTest, DecisionsFooterSaysWhenBlockingIsDegradedAndForWhichPrograms) {
  struct Case {
    std::uint64_t count;
    std::vector<std::string> paths;
    std::string_view english;  // empty: no degraded text
    std::string_view chinese;
  };
  const Case cases[] = {
      {0, {}, "", ""},
      {2,
       {"/opt/a", "/opt/b"},
       "Blocking is degraded: 2 blocked programs could not be held open (the network filter ran "
       "short of file descriptors). They are still refused, but a copy of one renamed away is no "
       "longer refused once nothing runs it: /opt/a, /opt/b",
       "阻断已降级：2 个被阻断的程序无法保持打开"},
      {40, {"/opt/a"}, "runs it: /opt/a, …", "：/opt/a, …"},
      // Counted as every other count the window shows: grouped.
      {1024, {"/opt/a"}, "", ""},
  };
  DecisionsPresenter decisions;
  decisions.setController(&controller_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    host_.report.emplace();
    host_.report->enforcementMode = FilterEnforcementMode::kKernelHooks;
    host_.report->degradedPrograms = c.count;
    host_.report->degradedPaths = c.paths;
    const auto [english, chinese] = blockedFooters(controller_, decisions);
    EXPECT_TRUE(english.starts_with("Blocked attempts are counted by the network filter"));
    if (c.count >= 1000) {
      EXPECT_NE(english.find("Blocking is degraded: 1,024 blocked programs"), std::string::npos)
          << english;
      EXPECT_NE(chinese.find("阻断已降级：1,024 个被阻断的程序"), std::string::npos) << chinese;
    } else if (c.english.empty()) {
      EXPECT_EQ(english.find("degraded"), std::string::npos) << english;
      EXPECT_EQ(chinese.find("降级"), std::string::npos) << chinese;
    } else {
      EXPECT_TRUE(english.ends_with(c.english)) << english;
      EXPECT_NE(chinese.find(c.chinese), std::string::npos) << chinese;
    }
  }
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
  DecisionsPresenter decisions;
  decisions.setController(&controller_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.english);
    host_.report.reset();
    if (c.mode) {
      host_.report.emplace();
      host_.report->enforcementMode = *c.mode;
    }
    const auto [english, chinese] = blockedFooters(controller_, decisions);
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

TEST_F(ScreensTest, ApplicationsSelectTheFirstRowOnAppearanceAndFollowTheSearch) {
  fillWorld(host_);
  ApplicationsScreenModel model;
  model.setController(&controller_);
  ASSERT_EQ(model.rowCount(), 2);
  // The browser has a risk level, so it sorts first and is selected on appearance.
  EXPECT_EQ(host_.selected, browser().id());
  EXPECT_EQ(model.selectedID(), QString::fromStdString(browser().id()));

  // A search that hides the selected program selects the first row it leaves, so the detail
  // is of a row in view.
  model.setSearchText(QStringLiteral("FETCH"));
  ASSERT_EQ(model.rowCount(), 1);
  EXPECT_EQ(host_.selected, fetcher().id());
  EXPECT_TRUE(model.rows()->rows()[0].selected);
  // Back to every row: the selection stays where it is.
  model.setSearchText(QString());
  EXPECT_EQ(host_.selected, fetcher().id());

  // The selected program leaves the state while the rows change: the first row is selected.
  host_.summaries.pop_back();
  host_.changed();
  QCoreApplication::processEvents();
  EXPECT_EQ(host_.selected, browser().id());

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

// --- The rows' roles ---

// Each declared field is a role of its own; a refresh that changes one field of a kept row
// names that role alone, and the row keeps its place.
TEST(RowListModelTest, EachFieldIsARoleAndARefreshNamesOnlyTheRolesThatChanged) {
  RowListModel model(QStringLiteral("id"), {"id", "title", "count"});
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  const QHash<int, QByteArray> roles = model.roleNames();
  ASSERT_EQ(roles.size(), 3);
  const int titleRole = roles.key("title", -1);
  const int countRole = roles.key("count", -1);
  ASSERT_NE(titleRole, -1);
  ASSERT_NE(countRole, -1);
  model.setRows({QVariantMap{{"id", "a"}, {"title", "A"}, {"count", 1}},
                 QVariantMap{{"id", "b"}, {"title", "B"}, {"count", 2}}});
  EXPECT_EQ(model.data(model.index(1), titleRole).toString(), QStringLiteral("B"));
  EXPECT_EQ(model.data(model.index(1), countRole).toInt(), 2);

  QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
  QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
  model.setRows({QVariantMap{{"id", "a"}, {"title", "A"}, {"count", 1}},
                 QVariantMap{{"id", "b"}, {"title", "B2"}, {"count", 2}}});
  EXPECT_EQ(reset.count(), 0);
  ASSERT_EQ(changed.count(), 1);
  EXPECT_EQ(changed[0][0].value<QModelIndex>().row(), 1);
  EXPECT_EQ(changed[0][2].value<QList<int>>(), QList<int>{titleRole});
  EXPECT_EQ(model.data(model.index(1), titleRole).toString(), QStringLiteral("B2"));
}

// A row that misses a declared field, or carries one the list does not declare, is a fault of
// its presenter: it is reported (the window's tests fail on any warning).
TEST(RowListModelTest, ARowThatDoesNotMatchTheDeclaredFieldsIsReported) {
  RowListModel model(QStringLiteral("id"), {"id", "title"});
  {
    harness::WarningCatcher catcher;
    model.setRows({QVariantMap{{"id", "a"}, {"title", "A"}}});
    EXPECT_TRUE(catcher.warnings().isEmpty());
  }
  {
    harness::WarningCatcher catcher;
    model.setRows({QVariantMap{{"id", "a"}}});
    EXPECT_FALSE(catcher.warnings().isEmpty());
  }
  {
    harness::WarningCatcher catcher;
    model.setRows({QVariantMap{{"id", "a"}, {"title", "A"}, {"extra", 1}}});
    EXPECT_FALSE(catcher.warnings().isEmpty());
  }
}

}  // namespace
}  // namespace velk::app::screens
