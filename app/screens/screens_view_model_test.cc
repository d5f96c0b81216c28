// The screens over the application's own dashboard state and core client, with a fake core
// behind the client's C functions: pick a program in the dashboard frame, see its
// connections, block it, find the block on the decisions screen, lift it there. Every step
// goes through the real state, the client's worker thread and back.

#include <QtQml/qqmlextensionplugin.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <algorithm>
#include <functional>
#include <memory>

#include "app/client/testing/fake_core.h"
#include "app/screens/applications/application_detail_presenter.h"
#include "app/screens/applications/decisions_presenter.h"
#include "app/screens/connections/connection_detail_presenter.h"
#include "app/screens/rules_overview/collection_setup_presenter.h"
#include "app/screens/screens_controller.h"
#include "app/screens/testing/dashboard_over_fake_core.h"
#include "app/screens/testing/qml_items.h"
#include "app/ui/frame_presenter.h"
#include "app/ui/qml_harness.h"
#include "app/viewmodel/dashboard_view_model.h"
#include "app/viewmodel/testing/fakes.h"
#include "velk/v1/local_api.pb.h"

Q_IMPORT_QML_PLUGIN(Velk_ScreensPlugin)

namespace velk::app::screens {
namespace {

namespace harness = ui::testing;
using screens::testing::collectVisible;
using screens::testing::findVisible;
using screens::testing::press;
using screens::testing::turnUntil;
using viewmodel::DashboardViewModel;

constexpr char kBrowserPath[] = "/usr/lib/browser/browser";

TEST(ScreensOverTheDashboardState, BlockAProgramAndLiftTheBlock) {
  harness::ensureGuiApplication();
  app::testing::FakeCore fake;
  const int64_t now_ms = QDateTime::currentMSecsSinceEpoch();
  screens::testing::addSnapshotFlow(fake.snapshot, "6F9619FF-8B86-D011-B42D-00C04FC964FF",
                                    "Browser", kBrowserPath, "example.org", now_ms - 60'000);
  screens::testing::addSnapshotFlow(fake.snapshot, "6F9619FF-8B86-D011-B42D-00C04FC96500",
                                    "Browser", kBrowserPath, "cdn.example.net", now_ms - 120'000);
  screens::testing::addSnapshotFlow(fake.snapshot, "6F9619FF-8B86-D011-B42D-00C04FC96501",
                                    "fetch-tool", "/usr/local/bin/fetch-tool", "files.example.com",
                                    now_ms - 30'000);
  // The core's block list follows each update, as the real core's does.
  fake.onCall = [&fake](const app::testing::FakeCore::Call& call) {
    screens::testing::applyBlockUpdate(fake.snapshot, call);
    return app::testing::FakeCore::Reply{};
  };

  screens::testing::DashboardOverFakeCore dashboard(fake);
  ASSERT_NE(dashboard.model, nullptr);
  DashboardViewModel* model = dashboard.model.get();

  ScreensController& controller = *dashboard.controller;
  ui::DashboardFramePresenter& presenter = *dashboard.frame;
  model->refreshSnapshot();
  ASSERT_TRUE(turnUntil([&] { return model->applicationSummaries().size() == 2; }));
  model->setSelectedSection(ui::DashboardSection::kApplications);

  harness::WarningCatcher warnings;
  auto engine = harness::makeEngine();
  harness::Shown shown = screens::testing::showFrame(*engine, &presenter, &controller);
  ASSERT_TRUE(shown.error.isEmpty()) << shown.error.toStdString();
  QQuickItem* root = shown.item;
  QCoreApplication::processEvents();

  // Select the browser by clicking its row; its pane lists its two connections.
  QList<QQuickItem*> rows;
  collectVisible(root, QStringLiteral("applicationRow"), rows);
  ASSERT_EQ(rows.size(), 2);
  int browserRow = -1;
  for (int i = 0; i < rows.size(); ++i) {
    if (rows[i]->property("name").toString() == QStringLiteral("Browser")) {
      browserRow = i;
    }
  }
  ASSERT_GE(browserRow, 0);
  QTest::mouseClick(shown.window.get(), Qt::LeftButton, {},
                    rows[browserRow]->mapToScene(QPointF(40, 10)).toPoint());
  ASSERT_TRUE(turnUntil([&] { return model->selectedApplicationID() == kBrowserPath; }));
  QCoreApplication::processEvents();
  QQuickItem* detail = findVisible(root, QStringLiteral("applicationDetail"));
  ASSERT_NE(detail, nullptr);
  auto* pane = detail->property("item").value<QQuickItem*>();
  ASSERT_NE(pane, nullptr);
  auto* shownDetail = pane->property("detail").value<ApplicationDetailPresenter*>();
  ASSERT_NE(shownDetail, nullptr);
  EXPECT_EQ(shownDetail->recentFlows()->count(), 2);

  // Block after confirming; the state carries the block once the core's snapshot is back.
  press(findVisible(pane, QStringLiteral("blockButton")));
  screens::testing::answerDialog(pane, "blockDialog");
  ASSERT_TRUE(turnUntil([&] { return model->isBlocked(kBrowserPath); }));
  EXPECT_EQ(fake.count("block"), 1);

  // The decision appears on the decisions screen.
  model->setSelectedSection(ui::DashboardSection::kBlocking);
  ASSERT_TRUE(turnUntil([&] {
    QList<QQuickItem*> blocked;
    collectVisible(root, QStringLiteral("blockedRow"), blocked);
    return blocked.size() == 1;
  }));
  QList<QQuickItem*> blocked;
  collectVisible(root, QStringLiteral("blockedRow"), blocked);
  EXPECT_EQ(harness::rowField(blocked[0], "program", "path").toString(),
            QString::fromLatin1(kBrowserPath));

  // Lift it there after confirming; the row goes with the next snapshot.
  QQuickItem* decisions = findVisible(root, QStringLiteral("decisionsScreen"));
  ASSERT_NE(decisions, nullptr);
  press(findVisible(blocked[0], QStringLiteral("unblockButton")));
  screens::testing::answerDialog(decisions, "unblockDialog");
  ASSERT_TRUE(turnUntil([&] { return !model->isBlocked(kBrowserPath); }));
  ASSERT_TRUE(turnUntil([&] { return findVisible(root, QStringLiteral("noBlocked")) != nullptr; }));
  EXPECT_EQ(fake.count("block"), 2);

  EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join('\n').toStdString();
  shown.window.reset();
}

// Through the sheet over the real state: the program of an open finding exits and its
// connections leave the snapshot; at the refresh the header still names the program, as the
// block section names its path.
TEST(ScreensOverTheDashboardState, AnOpenSheetKeepsNamingTheProgramAfterItExits) {
  harness::ensureGuiApplication();
  app::testing::FakeCore fake;
  const int64_t now_ms = QDateTime::currentMSecsSinceEpoch();
  constexpr char kTool[] = "/usr/local/bin/fetch-tool";
  screens::testing::addSnapshotFlow(fake.snapshot, "6F9619FF-8B86-D011-B42D-00C04FC96501",
                                    "fetch-tool", kTool, "files.example.com", now_ms - 30'000);
  velk::v1::SecurityFinding* finding = fake.snapshot.add_findings();
  finding->set_id("APP-PATH-001|fetch-tool");
  finding->set_rule_id("APP-PATH-001");
  finding->set_severity(velk::v1::SEVERITY_HIGH);
  finding->set_application_id(kTool);
  finding->set_blockable_executable_path(kTool);
  finding->set_detected_at_unix_ms(now_ms - 20'000);
  screens::testing::DashboardOverFakeCore dashboard(fake);
  ASSERT_NE(dashboard.model, nullptr);
  DashboardViewModel* model = dashboard.model.get();
  model->refreshSnapshot();
  ASSERT_TRUE(turnUntil([&] { return model->findings().size() == 1; }));
  model->setSelectedSection(ui::DashboardSection::kFindings);
  model->setPresentedFindingID(std::string("APP-PATH-001|fetch-tool"));

  harness::WarningCatcher warnings;
  auto engine = harness::makeEngine();
  harness::Shown shown =
      screens::testing::showFrame(*engine, dashboard.frame.get(), dashboard.controller.get());
  ASSERT_TRUE(shown.error.isEmpty()) << shown.error.toStdString();
  QQuickItem* root = shown.item;
  const auto subject = [root] {
    QQuickItem* sheet = screens::testing::sheetContent(root);
    QQuickItem* label = sheet ? findVisible(sheet, QStringLiteral("sheetSubject")) : nullptr;
    return label ? label->property("text").toString() : QString();
  };
  ASSERT_TRUE(turnUntil([&] { return subject() == QStringLiteral("fetch-tool"); }));

  // The program exits: its connection leaves the snapshot, the finding stays.
  fake.snapshot.clear_flows();
  model->refreshSnapshot();
  ASSERT_TRUE(turnUntil([&] { return model->flows().empty(); }));
  QCoreApplication::processEvents();
  EXPECT_EQ(subject(), QStringLiteral("fetch-tool"));
  EXPECT_EQ(model->findings()[0].application.executablePath, kTool);
  EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join('\n').toStdString();
  shown.window.reset();
}

// Through the overview over the real state: collection started, running, then paused by the
// user; the filter service goes on running, so the checklist shows its step done while the
// reports and the connection wait for the next start.
TEST(ScreensOverTheDashboardState, ThePausedChecklistShowsTheFilterStepDone) {
  harness::ensureGuiApplication();
  app::testing::FakeCore fake;
  screens::testing::DashboardOverFakeCore dashboard(fake);
  ASSERT_NE(dashboard.model, nullptr);
  DashboardViewModel* model = dashboard.model.get();
  model->setSelectedSection(ui::DashboardSection::kOverview);

  harness::WarningCatcher warnings;
  auto engine = harness::makeEngine();
  harness::Shown shown =
      screens::testing::showFrame(*engine, dashboard.frame.get(), dashboard.controller.get());
  ASSERT_TRUE(shown.error.isEmpty()) << shown.error.toStdString();
  QQuickItem* root = shown.item;
  const auto badges = [root] {
    QList<QQuickItem*> steps;
    collectVisible(root, QStringLiteral("setupStep"), steps);
    std::sort(steps.begin(), steps.end(),
              [](QQuickItem* a, QQuickItem* b) { return a->y() < b->y(); });
    QStringList out;
    for (QQuickItem* step : steps) out << harness::rowField(step, "model", "badgeIcon").toString();
    return out;
  };
  ASSERT_TRUE(turnUntil([&] { return badges().size() == 4; }));
  EXPECT_EQ(badges()[1], QString()) << "never started: the filter's step waits";

  model->startMonitoring();
  dashboard.filter->report(MonitoringStatus::of(MonitoringStatus::Kind::kRunning));
  ASSERT_TRUE(turnUntil([&] { return model->setupPhase() == CollectionSetupPhase::kRunning; }));
  model->stopMonitoring();
  dashboard.filter->report(MonitoringStatus::of(MonitoringStatus::Kind::kStopped));
  ASSERT_TRUE(turnUntil([&] { return badges().size() == 4; }));
  ASSERT_TRUE(turnUntil([&] { return badges()[1] == QStringLiteral("checkCircle"); }));
  EXPECT_EQ(badges()[2], QString());
  EXPECT_EQ(badges()[3], QString());
  EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join('\n').toStdString();
  shown.window.reset();
}

}  // namespace
}  // namespace velk::app::screens
