// The dashboard frame at the minimum window size, in both languages: nothing clipped or
// overlapping; clicks reach the dashboard state; golden images of the frame.
#include <gtest/gtest.h>

#include <QTest>
#include <vector>

#include "app/model/test_language.h"
#include "app/ui/frame_presenter.h"
#include "app/ui/qml_harness.h"
#include "app/ui/theme.h"
#include "app/ui/ui_presenter.h"

namespace velk::app::ui {
namespace {

using testing::Shown;
using testing::WarningCatcher;

// A dashboard state held in plain fields. The presenter works on it by reference: tests read the
// fields to see what a click did, and write them to play a change from outside. It sends no
// notification, so after writing a field a test must call presenter.refresh(). It must outlive the
// presenter.
class FakeDashboard : public DashboardFrameModel {
 public:
  DashboardSection selectedSection() const override { return section; }
  void setSelectedSection(DashboardSection s) override { section = s; }
  MonitoringStatus monitoringStatus() const override { return status; }
  std::optional<std::string> alertBannerFindingID() const override { return banner; }
  void setPresentedFindingID(std::optional<std::string> id) override { presented = std::move(id); }
  // Pretends that "f1" is the one finding that exists. Any other id can be set but counts as
  // nothing presented.
  bool hasPresentedFinding() const override { return presented.has_value() && *presented == "f1"; }
  // Starting and stopping are counted and leave the status alone, so a test sets the next status
  // itself.
  void startMonitoring() override { ++starts; }
  void stopMonitoring() override { ++stops; }
  void dismissAlertBanner() override { banner.reset(); }

  DashboardSection section = DashboardSection::kOverview;
  MonitoringStatus status;
  std::optional<std::string> banner;
  std::optional<std::string> presented;
  int starts = 0;
  int stops = 0;
};

class QmlFrame : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing::ensureGuiApplication(); }

  // Shows the frame at its minimum size. The presenter travels as a bare pointer, so the caller
  // must keep it alive as long as the window.
  Shown showFrame(QQmlEngine& engine, DashboardFramePresenter& presenter) {
    return testing::show(
        engine,
        QStringLiteral(
            "import QtQuick\nimport Velk.Ui\nDashboardFrame { width: 1180; height: 680 }\n"),
        {{"frame", QVariant::fromValue(&presenter)}}, QSize(1180, 680));
  }
};

// Items have coordinates relative to their parents. Mapping them to the scene makes rectangles
// from different branches comparable.
QRectF sceneRect(const QQuickItem* item) {
  return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
}

// Every visible text under `root` shows whole (not elided) and lies inside the window.
void expectNothingClipped(QQuickItem* root, const QRectF& window) {
  for (QQuickItem* child : root->childItems()) {
    // Skips the whole branch, since nothing below a hidden item is drawn.
    if (!child->isVisible()) continue;
    if (child->inherits("QQuickText")) {
      EXPECT_FALSE(child->property("truncated").toBool())
          << "elided: " << child->property("text").toString().toStdString();
      const QRectF r = sceneRect(child);
      EXPECT_TRUE(window.contains(r)) << child->property("text").toString().toStdString();
    }
    expectNothingClipped(child, window);
  }
}

// Goes through both languages and each section, because titles differ in length and a text that
// fits in one may not fit in another.
TEST_F(QmlFrame, MinimumWindowSizeNothingClippedOrOverlappingInBothLanguages) {
  for (const UILanguage language : {UILanguage::kSimplifiedChinese, UILanguage::kEnglish}) {
    ScopedLanguage scoped(language);
    for (const DashboardSection section : allDashboardSections()) {
      SCOPED_TRACE(std::string(sectionKey(section)));
      WarningCatcher catcher;
      FakeDashboard dashboard;
      // Section and status are set before the presenter is made, so the frame comes up with them
      // and needs no refresh.
      dashboard.section = section;
      dashboard.status = MonitoringStatus::of(MonitoringStatus::Kind::kRunning);
      DashboardFramePresenter presenter(dashboard);
      auto engine = testing::makeEngine();
      Shown shown = showFrame(*engine, presenter);
      ASSERT_TRUE(shown.error.isEmpty()) << shown.error.toStdString();
      // Rendering a frame settles the layout. The picture itself isn't used.
      testing::grab(*shown.window);
      const QRectF window(0, 0, 1180, 680);

      QQuickItem* sidebar = testing::findItem(shown.item, "sidebar");
      QQuickItem* header = testing::findItem(shown.item, "header");
      QQuickItem* title = testing::findItem(shown.item, "headerTitle");
      QQuickItem* button = testing::findItem(shown.item, "collectionButton");
      ASSERT_TRUE(sidebar && header && title && button);
      // The sidebar takes 232 of the 1180 points and the header the other 948, so the two meet
      // without gap or overlap.
      EXPECT_EQ(sceneRect(sidebar), QRectF(0, 0, 232, 680));
      EXPECT_EQ(sceneRect(header), QRectF(232, 0, 948, 64));
      EXPECT_FALSE(sceneRect(title).intersects(sceneRect(button)));
      EXPECT_TRUE(sceneRect(header).contains(sceneRect(button)));
      EXPECT_EQ(title->property("text").toString().toStdString(), sectionTitle(section));

      std::vector<QRectF> rows;
      for (const DashboardSection s : allDashboardSections()) {
        QQuickItem* row =
            testing::findItem(shown.item, QStringLiteral("sidebarRow_") + sectionKey(s).data());
        ASSERT_NE(row, nullptr);
        // Holds for the one row of the current section and fails if a second row is lit as well.
        EXPECT_EQ(row->property("selected").toBool(), s == section);
        const QRectF r = sceneRect(row);
        EXPECT_TRUE(sceneRect(sidebar).contains(r));
        // Each row is compared with those placed before it, which covers each pair once. Rows that
        // merely touch don't count as intersecting.
        for (const QRectF& other : rows) EXPECT_FALSE(r.intersects(other));
        rows.push_back(r);
      }
      expectNothingClipped(shown.item, window);
      // Destroys the items before the warnings are read, so that trouble during their teardown
      // shows up here.
      shown.window.reset();
      EXPECT_TRUE(catcher.warnings().isEmpty()) << catcher.warnings().join("\n").toStdString();
    }
  }
}

TEST_F(QmlFrame, ClicksReachTheDashboardState) {
  ScopedLanguage english(UILanguage::kEnglish);
  FakeDashboard dashboard;
  // Waiting for the user's approval is shown as the phase "starting", as checked below.
  dashboard.status = MonitoringStatus::of(MonitoringStatus::Kind::kAwaitingUserApproval);
  DashboardFramePresenter presenter(dashboard);
  auto engine = testing::makeEngine();
  Shown shown = showFrame(*engine, presenter);
  ASSERT_TRUE(shown.error.isEmpty()) << shown.error.toStdString();
  QQuickItem* title = testing::findItem(shown.item, "headerTitle");

  // A click on the empty right-hand part of a row selects its section.
  QQuickItem* rules = testing::findItem(shown.item, "sidebarRow_rules");
  // The click goes 4 points inside the row's right edge, past the text, to prove that the whole
  // row reacts.
  const QRectF r = sceneRect(rules);
  QTest::mouseClick(shown.window.get(), Qt::LeftButton, {},
                    QPoint(int(r.right() - 4), int(r.center().y())));
  EXPECT_EQ(dashboard.section, DashboardSection::kRules);
  EXPECT_EQ(title->property("text").toString(), QStringLiteral("Detection rules"));

  // While starting, the button is orange with pause, and a click stops.
  QQuickItem* button = testing::findItem(shown.item, "collectionButton");
  EXPECT_EQ(presenter.phase(), QStringLiteral("starting"));
  EXPECT_EQ(button->property("presentation").value<UiCollectionButton>().help,
            QStringLiteral("Starting; click to cancel"));
  EXPECT_FALSE(testing::findItem(button, "ring")->isVisible());
  const QPointF centre = button->mapToScene(QPointF(22, 22));
  QTest::mouseClick(shown.window.get(), Qt::LeftButton, {}, centre.toPoint());
  EXPECT_EQ(dashboard.stops, 1);
  // A click in the button's square corner, outside its circle, does nothing.
  QTest::mouseClick(shown.window.get(), Qt::LeftButton, {},
                    button->mapToScene(QPointF(1, 1)).toPoint());
  // The corner point is 21 away from the centre (22, 22) in both directions, so about 29.7 in a
  // straight line and outside a circle of radius 22. The total stays at 1, from the stop before.
  EXPECT_EQ(dashboard.stops + dashboard.starts, 1);

  // An unavailable core counts as stopped, so the same click that cancelled before must now start.
  dashboard.status = MonitoringStatus::unavailable("no core");
  presenter.refresh();
  EXPECT_EQ(presenter.phase(), QStringLiteral("stopped"));
  QTest::mouseClick(shown.window.get(), Qt::LeftButton, {}, centre.toPoint());
  EXPECT_EQ(dashboard.starts, 1);

  dashboard.status = MonitoringStatus::of(MonitoringStatus::Kind::kRunning);
  presenter.refresh();
  // The ring was hidden while starting and belongs to the running state.
  EXPECT_TRUE(testing::findItem(button, "ring")->isVisible());
}

TEST_F(QmlFrame, SheetFollowsThePresentedFinding) {
  FakeDashboard dashboard;
  DashboardFramePresenter presenter(dashboard);
  auto engine = testing::makeEngine();
  Shown shown = showFrame(*engine, presenter);
  ASSERT_TRUE(shown.error.isEmpty()) << shown.error.toStdString();
  // Looked up as a QObject by object name and not with findItem, as a popup isn't an item in the
  // visual tree.
  QObject* sheet = shown.item->findChild<QObject*>("sheet");
  ASSERT_NE(sheet, nullptr);
  EXPECT_FALSE(sheet->property("visible").toBool());
  // "f1" is the id for which the fake reports a presented finding; with another one the sheet
  // would stay shut.
  dashboard.banner = "f1";
  presenter.refresh();
  presenter.openAlertBanner();
  EXPECT_EQ(dashboard.section, DashboardSection::kFindings);
  EXPECT_TRUE(sheet->property("visible").toBool());
  // Closes the sheet from the QML side. The presented id must then be cleared in the dashboard, or
  // the sheet and the state would disagree.
  QMetaObject::invokeMethod(sheet, "close");
  QCoreApplication::processEvents();
  EXPECT_EQ(dashboard.presented, std::nullopt);
  EXPECT_FALSE(presenter.sheetPresented());
}

TEST_F(QmlFrame, BannerFloatsCentredOverTheMainColumn) {
  WarningCatcher catcher;
  FakeDashboard dashboard;
  DashboardFramePresenter presenter(dashboard);
  auto engine = testing::makeEngine();
  // The frame gets a plain rectangle as its banner, so the test covers placing and showing without
  // depending on the real banner's content.
  Shown shown = testing::show(
      *engine,
      QStringLiteral(
          "import QtQuick\nimport Velk.Ui\nDashboardFrame { width: 1180; height: 680;"
          " bannerComponent: Component { Rectangle { height: 60; color: \"red\" } } }\n"),
      {{"frame", QVariant::fromValue(&presenter)}}, QSize(1180, 680));
  ASSERT_TRUE(shown.error.isEmpty()) << shown.error.toStdString();
  QQuickItem* banner = testing::findItem(shown.item, "banner");
  ASSERT_NE(banner, nullptr);
  EXPECT_FALSE(banner->property("shown").toBool());
  EXPECT_FALSE(banner->property("active").toBool());
  // An id the fake doesn't know as a finding. The banner needs just an id to appear.
  dashboard.banner = "f9";
  presenter.refresh();
  EXPECT_TRUE(banner->property("shown").toBool());
  EXPECT_TRUE(banner->property("active").toBool());
  // Centred in the main column and not in the window: 232 + (948 - 560) / 2 = 232 + 194 = 426.
  EXPECT_EQ(banner->x(), 232 + (948 - 560) / 2);
  EXPECT_EQ(banner->width(), 560);
  presenter.dismissAlertBanner();
  EXPECT_FALSE(banner->property("shown").toBool());
  EXPECT_EQ(dashboard.banner, std::nullopt);
  EXPECT_TRUE(catcher.warnings().isEmpty()) << catcher.warnings().join("\n").toStdString();
}

TEST_F(QmlFrame, SwitchingSectionsBuildsTheScreenAfresh) {
  WarningCatcher catcher;
  FakeDashboard dashboard;
  dashboard.section = DashboardSection::kConnections;
  DashboardFramePresenter presenter(dashboard);
  auto engine = testing::makeEngine();
  // The screens map is keyed by section key. With one field under "connections", the other
  // sections have no screen that could hold an item named "search".
  Shown shown = testing::show(
      *engine,
      QStringLiteral(
          "import QtQuick\nimport Velk.Ui\nDashboardFrame { width: 1180; height: 680;"
          " screens: ({ connections: searchScreen })\n"
          " Component { id: searchScreen; VelkSearchField { objectName: \"search\" } } }\n"),
      {{"frame", QVariant::fromValue(&presenter)}}, QSize(1180, 680));
  ASSERT_TRUE(shown.error.isEmpty()) << shown.error.toStdString();
  QQuickItem* search = testing::findItem(shown.item, "search");
  ASSERT_NE(search, nullptr);
  search->setProperty("text", QStringLiteral("curl"));
  // Leaving the section destroys its screen, so the pointer in search is dead from here on and has
  // to be looked up again.
  presenter.selectSection(QStringLiteral("rules"));
  EXPECT_EQ(testing::findItem(shown.item, "search"), nullptr);
  presenter.selectSection(QStringLiteral("connections"));
  search = testing::findItem(shown.item, "search");
  ASSERT_NE(search, nullptr);
  // The text typed before is gone, which shows that the screen was created anew and not just
  // hidden.
  EXPECT_EQ(search->property("text").toString(), QString());
  EXPECT_TRUE(catcher.warnings().isEmpty()) << catcher.warnings().join("\n").toStdString();
}

TEST_F(QmlFrame, HoverTintsOnlyUnselectedRows) {
  FakeDashboard dashboard;
  DashboardFramePresenter presenter(dashboard);
  auto engine = testing::makeEngine();
  Shown shown = showFrame(*engine, presenter);
  ASSERT_TRUE(shown.error.isEmpty()) << shown.error.toStdString();
  QQuickItem* selected = testing::findItem(shown.item, "sidebarRow_overview");
  QQuickItem* other = testing::findItem(shown.item, "sidebarRow_settings");
  // The row's background opacity tells its state: 1.0 selected, 0.6 hovered, 0.0 otherwise.
  auto strength = [](QQuickItem* row) { return testing::findItem(row, "background")->opacity(); };
  EXPECT_EQ(strength(selected), 1.0);
  EXPECT_EQ(strength(other), 0.0);
  QTest::mouseMove(shown.window.get(), other->mapToScene(QPointF(20, 10)).toPoint());
  // Lets pending events be handled, so the hover state is up to date before it is read.
  QCoreApplication::processEvents();
  EXPECT_DOUBLE_EQ(strength(other), 0.6);
  // Moves onto the selected row, which must stay at 1.0 and not drop to the hover value, while the
  // row just left goes back to 0.0.
  QTest::mouseMove(shown.window.get(), selected->mapToScene(QPointF(20, 10)).toPoint());
  QCoreApplication::processEvents();
  EXPECT_EQ(strength(selected), 1.0);
  EXPECT_EQ(strength(other), 0.0);
}

TEST_F(QmlFrame, GoldenFrame) {
  for (const UILanguage language : {UILanguage::kSimplifiedChinese, UILanguage::kEnglish}) {
    ScopedLanguage scoped(language);
    for (const bool dark : {false, true}) {
      const QString name = QStringLiteral("frame-%1-%2")
                               .arg(language == UILanguage::kEnglish ? "en" : "zh")
                               .arg(dark ? "dark" : "light");
      SCOPED_TRACE(name.toStdString());
      FakeDashboard dashboard;
      dashboard.section = DashboardSection::kFindings;
      // The dark pictures show the running state and the light ones the stopped state, so both
      // looks of the button are covered with four images instead of eight.
      dashboard.status = MonitoringStatus::of(dark ? MonitoringStatus::Kind::kRunning
                                                   : MonitoringStatus::Kind::kStopped);
      DashboardFramePresenter presenter(dashboard);
      auto engine = testing::makeEngine();
      testing::theme(*engine)->setDark(dark);
      Shown shown = showFrame(*engine, presenter);
      ASSERT_TRUE(shown.error.isEmpty()) << shown.error.toStdString();
      const QString mismatch = testing::compareWithGolden(testing::grab(*shown.window), name);
      EXPECT_TRUE(mismatch.isEmpty()) << mismatch.toStdString();
    }
  }
}

}  // namespace
}  // namespace velk::app::ui
