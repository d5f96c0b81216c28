// The findings screen, the finding sheet and the alert banner over a recorded dashboard state:
// the presenters follow the state and the screen's own filter, the controller's decisions reach
// the state with the finding's own path, rule and subject, every view loads offscreen without a
// QML warning in both languages and appearances, the goldens match, and through the dashboard
// frame a finding opens from its card and from the banner, is blocked and approved.

#include <QtQml/qqmlextensionplugin.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <functional>
#include <memory>

#include "app/model/localization.h"
#include "app/model/test_language.h"
#include "app/screens/findings_presenters.h"
#include "app/screens/screens_controller.h"
#include "app/screens/screens_test_support.h"
#include "app/screens/testing/fake_screens_host.h"
#include "app/screens/testing/qml_items.h"
#include "app/ui/frame_presenter.h"
#include "app/ui/qml_harness.h"
#include "app/ui/theme.h"

Q_IMPORT_QML_PLUGIN(Velk_ScreensPlugin)

namespace velk::app::screens {
namespace {

using testing::answerDialog;
using testing::collectVisible;
using testing::FakeScreensHost;
using testing::findVisible;
using testing::idNumber;
using testing::kNow;
using testing::press;
using testing::sheetContent;
namespace harness = ui::testing;

constexpr char kTool[] = "/opt/tools/bin/uploader";

ApplicationIdentity uploader() {
  ApplicationIdentity app;
  app.name = "uploader";
  app.processID = 812;
  app.executablePath = kTool;
  app.signingStatus = SigningStatus::kUnsigned;
  return app;
}

NetworkFlow flowOf(uint8_t n, double at) {
  NetworkFlow flow = testing::flowAt(at, n);
  flow.application = uploader();
  flow.destination.domain = "files.example.com";
  flow.destination.ipAddress = "203.0.113.9";
  flow.bytesSent = 4'200'000 * n;
  flow.bytesReceived = 3200;
  return flow;
}

SecurityFinding findingOf(std::string id, RiskLevel level, std::string title, double at) {
  SecurityFinding f;
  f.id = std::move(id);
  f.severity = level;
  f.title = std::move(title);
  f.application = uploader();
  f.detectedAt = Date{at};
  return f;
}

// Four findings in the state's order (most severe first): a critical upload with its program,
// connections and file activity; a high one that can only be approved; a medium one with
// neither decision; a low one. Two findings are already hidden by an approval; the process
// traffic and the network connections are not collected.
void fillFindings(FakeScreensHost& host) {
  host.flowList = {flowOf(1, kNow - 300), flowOf(2, kNow - 60), flowOf(3, kNow - 120)};
  FileActivity file;
  file.id = idNumber(40);
  file.timestamp = Date{kNow - 200};
  file.executablePath = kTool;
  file.path = "/home/ana/Documents/reports/2026/quarterly-finance-summary-final.xlsx";
  host.activities = {file};

  SecurityFinding upload =
      findingOf("finding-upload", RiskLevel::kCritical, "Large upload after file access", kNow);
  upload.summary = "uploader sent 25 MB to one host within a minute of reading documents.";
  upload.evidence = {"bytes_sent: 25.2 MB", "destination: files.example.com (203.0.113.9)",
                     "file: quarterly-finance-summary-final.xlsx"};
  upload.subject = "uploader → files.example.com";
  upload.blockableExecutablePath = kTool;
  upload.trustSubject = TrustSubject{kTool, "unsigned"};
  upload.connectionIDs = {idNumber(1), idNumber(2), idNumber(3)};
  upload.connectionCount = 3;
  upload.fileActivityIDs = {idNumber(40)};
  upload.recommendation =
      "Check whether the upload was expected; block the program if it was not, and review which "
      "files it read before the transfer.";
  upload.ruleID = "FILE-UPLOAD-001";

  SecurityFinding beacon =
      findingOf("finding-beacon", RiskLevel::kHigh, "Beacon-like timing", kNow - 600);
  beacon.summary = "Connections at a steady interval to one host.";
  beacon.trustSubject = TrustSubject{kTool, "team_signed:ABCDE12345"};
  beacon.recommendation = "Look at what the program sends.";
  beacon.ruleID = "NET-BEACON-001";

  SecurityFinding port = findingOf("finding-port", RiskLevel::kMedium, "Rare port", kNow - 900);
  port.summary = "A connection to port 6667.";
  port.recommendation = "Confirm the port is expected.";
  port.ruleID = "NET-RARE-PORT-001";

  SecurityFinding dns = findingOf("finding-dns", RiskLevel::kLow, "New resolver", kNow - 1200);
  dns.summary = "A resolver not seen before.";
  dns.recommendation = "No action needed.";
  dns.ruleID = "NET-DNS-001";
  host.findingList = {upload, beacon, port, dns};

  TrustedBehavior approved;
  approved.ruleID = "NET-RARE-PORT-001";
  approved.subject = TrustSubject{"/usr/bin/irc", "unsigned"};
  approved.suppressedFindings = 2;
  host.trusted = {approved};

  HostInventoryCoverage& inventories = host.capabilities.hostInventories;
  inventories.launchItems = inventories.applications = inventories.processes =
      inventories.listeningSockets = inventories.networkConfiguration =
          inventories.securityPosture = inventories.systemExtensions =
              inventories.deviceManagement = true;
  host.enforcement = EnforcementState::kApplied;
}

class FindingsTest : public testing::ScreensFixture {};

QStringList cardIDs(FindingsPresenter& screen) {
  QStringList ids;
  for (int i = 0; i < screen.cards()->count(); ++i) {
    ids.push_back(screen.cards()->rowAt(i)["id"].toString());
  }
  return ids;
}

QStringList optionTitles(const FindingsPresenter& screen) {
  QStringList titles;
  for (const QVariant& option : screen.filterOptions()) {
    titles.push_back(option.toMap()["title"].toString());
  }
  return titles;
}

// The filter keeps the state's order, its counts always cover every finding, a level without
// findings shows the empty state for a level, and a change of the state reaches the list.
TEST_F(FindingsTest, ScreenFollowsTheFilterAndTheState) {
  ScopedLanguage english(UILanguage::kEnglish);
  fillFindings(host_);
  FindingsPresenter screen;
  screen.setController(&controller_);
  EXPECT_EQ(cardIDs(screen),
            (QStringList{"finding-upload", "finding-beacon", "finding-port", "finding-dns"}));
  const QStringList allCounts = {"All 4", "Critical 1", "High 1", "Medium 1", "Low 1"};
  EXPECT_EQ(optionTitles(screen), allCounts);
  EXPECT_EQ(screen.hiddenNote(),
            QStringLiteral(
                "2 approved findings aren't shown here. You can revoke them in My decisions."));
  EXPECT_EQ(screen.coverageTitle(), QStringLiteral("Detection coverage 8/10"));
  EXPECT_FALSE(screen.coverageExplanation().isEmpty());
  EXPECT_FALSE(screen.empty());
  const QVariantMap first = screen.cards()->rowAt(0);
  EXPECT_EQ(first["subject"].toString(), QStringLiteral("uploader → files.example.com"));
  EXPECT_EQ(screen.cards()->rowAt(1)["subject"].toString(), QStringLiteral("uploader"));
  EXPECT_EQ(first["icon"].toString(), QStringLiteral("shieldBolt"));
  EXPECT_EQ(first["swatch"].toString(), QStringLiteral("purple"));

  screen.setSeverityFilter(QStringLiteral("high"));
  EXPECT_EQ(cardIDs(screen), QStringList{"finding-beacon"});
  EXPECT_EQ(optionTitles(screen), allCounts);

  // The only high finding goes with the next snapshot: the level is empty, not the state.
  std::erase_if(host_.findingList,
                [](const SecurityFinding& f) { return f.severity == RiskLevel::kHigh; });
  host_.changed();
  controller_.refresh();
  EXPECT_TRUE(screen.empty());
  EXPECT_EQ(screen.emptyTitle(), QStringLiteral("No findings at this level"));
  EXPECT_EQ(screen.emptyDetail(),
            QStringLiteral("Data marked unavailable above wasn't checked, so this can't be read "
                           "as no risk."));
  EXPECT_EQ(optionTitles(screen),
            (QStringList{"All 3", "Critical 1", "High 0", "Medium 1", "Low 1"}));
  screen.setSeverityFilter(QString());
  EXPECT_EQ(screen.cards()->count(), 3);

  // Nothing found and everything collected: the empty title for no findings at all and the
  // detail about continued analysis, whatever the filter.
  host_.findingList.clear();
  host_.trusted.clear();
  host_.capabilities.hostInventories.processTraffic = true;
  host_.capabilities.networkMetadata = true;
  controller_.refresh();
  ScopedLanguage chinese(UILanguage::kSimplifiedChinese);
  screen.setSeverityFilter(QStringLiteral("critical"));
  EXPECT_TRUE(screen.empty());
  EXPECT_EQ(screen.emptyTitle(), QStringLiteral("已覆盖范围内没有发现"));
  EXPECT_EQ(screen.emptyDetail(), QStringLiteral("Velk Core 会持续分析新的采集数据。"));
  EXPECT_EQ(screen.coverageTitle(), QStringLiteral("检测覆盖范围 10/10"));
  EXPECT_EQ(screen.coverageExplanation(), QString());
  EXPECT_EQ(screen.hiddenNote(), QString());
  EXPECT_EQ(optionTitles(screen), (QStringList{"全部 0", "严重 0", "高 0", "中 0", "低 0"}));
}

// The sheet follows the presented finding: its sections, the decision each section offers,
// and nothing while no finding is presented or the presented one has left the state.
TEST_F(FindingsTest, SheetShowsThePresentedFindingAndItsDecisions) {
  ScopedLanguage english(UILanguage::kEnglish);
  fillFindings(host_);
  FindingDetailPresenter sheet;
  sheet.setController(&controller_);
  EXPECT_FALSE(sheet.present());

  controller_.openFinding(QStringLiteral("finding-upload"));
  controller_.refresh();
  ASSERT_TRUE(sheet.present());
  EXPECT_EQ(sheet.header()["title"].toString(), QStringLiteral("Large upload after file access"));
  EXPECT_EQ(sheet.header()["level"].toString(), QStringLiteral("critical"));
  EXPECT_EQ(sheet.evidence().size(), 3);
  EXPECT_EQ(sheet.flowsTitle(), QStringLiteral("Related connections (3)"));
  ASSERT_EQ(sheet.flows()->count(), 3);
  // Newest first, a divider after every row but the last.
  EXPECT_EQ(sheet.flows()->rowAt(0)["id"].toString(),
            QString::fromStdString(uuidString(idNumber(2))));
  EXPECT_EQ(sheet.flows()->rowAt(2)["id"].toString(),
            QString::fromStdString(uuidString(idNumber(1))));
  EXPECT_TRUE(sheet.flows()->rowAt(1)["divider"].toBool());
  EXPECT_FALSE(sheet.flows()->rowAt(2)["divider"].toBool());
  EXPECT_EQ(sheet.cutNote(), QString());
  EXPECT_EQ(sheet.filesTitle(), QStringLiteral("Related file activity (1)"));
  EXPECT_TRUE(sheet.evidenceNote().contains(QStringLiteral("file activity")));
  EXPECT_EQ(sheet.block()["kind"].toString(), QStringLiteral("button"));
  EXPECT_TRUE(sheet.approval()["approvable"].toBool());
  EXPECT_TRUE(sheet.approval()["pathOnlyWarning"].toBool());
  EXPECT_EQ(sheet.approvalConfirmation()["message"].toString(),
            QStringLiteral("“Large upload after file access” will no longer alert for uploader. "
                           "Alerts return if the program's signer changes."));

  // The program goes on the block list; an error left from another screen shows here.
  host_.blocked = {BlockedProgram{kTool}};
  host_.blockError = "The core refused the change.";
  controller_.refresh();
  EXPECT_EQ(sheet.block()["kind"].toString(), QStringLiteral("blocked"));
  EXPECT_EQ(sheet.block()["error"].toString(), QStringLiteral("The core refused the change."));

  // A finding with neither a program to block nor a subject to approve, nor related data.
  controller_.openFinding(QStringLiteral("finding-port"));
  controller_.refresh();
  EXPECT_EQ(sheet.block()["kind"].toString(), QStringLiteral("none"));
  EXPECT_EQ(sheet.block()["error"].toString(), QString());
  EXPECT_FALSE(sheet.approval()["approvable"].toBool());
  EXPECT_EQ(sheet.flowsTitle(), QString());
  EXPECT_EQ(sheet.flows()->count(), 0);
  EXPECT_EQ(sheet.filesTitle(), QString());
  EXPECT_FALSE(sheet.evidenceNote().contains(QStringLiteral("file activity")));
  EXPECT_EQ(sheet.header()["subject"].toString(), QStringLiteral("uploader"));

  host_.findingList.erase(host_.findingList.begin() + 2);
  controller_.refresh();
  EXPECT_FALSE(sheet.present());
  controller_.closeFinding();
  EXPECT_EQ(host_.presented, std::nullopt);
}

// Each decision reads the finding again when it is confirmed: a finding gone by then, or one
// without a path or subject, decides nothing.
TEST_F(FindingsTest, DecisionsUseTheFindingsOwnPathRuleAndSubject) {
  fillFindings(host_);
  controller_.blockFinding(QStringLiteral("finding-upload"));
  controller_.blockFinding(QStringLiteral("finding-beacon"));
  controller_.blockFinding(QStringLiteral("finding-gone"));
  ASSERT_EQ(host_.blockCalls.size(), 1u);
  EXPECT_EQ(host_.blockCalls[0].path, kTool);
  EXPECT_TRUE(host_.blockCalls[0].blocked);
  EXPECT_EQ(host_.blockCalls[0].ruleID, "FILE-UPLOAD-001");

  controller_.approveFinding(QStringLiteral("finding-beacon"));
  controller_.approveFinding(QStringLiteral("finding-port"));
  controller_.approveFinding(QStringLiteral("finding-gone"));
  ASSERT_EQ(host_.trustCalls.size(), 1u);
  EXPECT_EQ(host_.trustCalls[0].ruleID, "NET-BEACON-001");
  EXPECT_EQ(host_.trustCalls[0].subject, (TrustSubject{kTool, "team_signed:ABCDE12345"}));
  EXPECT_TRUE(host_.trustCalls[0].trusted);
}

TEST_F(FindingsTest, BannerNamesTheAnnouncedFindingAndKeepsItsTextsWhileLeaving) {
  fillFindings(host_);
  FindingBannerPresenter banner;
  banner.setController(&controller_);
  EXPECT_FALSE(banner.present());
  host_.banner = host_.findingList[0];
  {
    ScopedLanguage chinese(UILanguage::kSimplifiedChinese);
    controller_.refresh();
    EXPECT_TRUE(banner.present());
    EXPECT_EQ(banner.headline(), QStringLiteral("新的严重风险：Large upload after file access"));
    EXPECT_EQ(banner.subject(), QStringLiteral("uploader → files.example.com"));
    EXPECT_EQ(banner.icon(), QStringLiteral("shieldBolt"));
    EXPECT_EQ(banner.swatch(), QStringLiteral("purple"));
    EXPECT_EQ(banner.dismiss(), QStringLiteral("关闭提醒"));
  }
  ScopedLanguage english(UILanguage::kEnglish);
  host_.banner = host_.findingList[1];
  controller_.refresh();
  EXPECT_EQ(banner.headline(), QStringLiteral("New High risk: Beacon-like timing"));
  EXPECT_EQ(banner.subject(), QStringLiteral("uploader"));
  EXPECT_EQ(banner.view(), QStringLiteral("View"));
  host_.banner.reset();
  controller_.refresh();
  EXPECT_FALSE(banner.present());
  EXPECT_EQ(banner.headline(), QStringLiteral("New High risk: Beacon-like timing"));
}

// --- Offscreen ---

// The sheet at its width and tall enough for every section; the banner at its width.
constexpr testing::ScreenCase kViews[] = {
    {"findings", "FindingsScreen", {1000, 820}},
    {"finding-sheet", "FindingDetailView", {640, 1140}},
    {"finding-banner", "FindingAlertBanner", {560, 76}},
};

class FindingsQml : public FindingsTest {
 protected:
  // The dashboard frame over the recorded state, told of every change; the engine outlives the
  // window.
  struct FrameShown {
    std::unique_ptr<QQmlEngine> engine;
    harness::Shown shown;
  };
  FrameShown showTheFrame() {
    refreshFrameToo(frame_);
    FrameShown shownFrame;
    shownFrame.engine = harness::makeEngine();
    shownFrame.shown = testing::showFrame(*shownFrame.engine, &frame_, &controller_);
    return shownFrame;
  }
  ui::DashboardFramePresenter frame_{host_};

  harness::Shown showView(QQmlEngine& engine, const testing::ScreenCase& view) {
    return testing::showScreenType(engine, view.type, &controller_, view.size);
  }
  void present() {
    host_.presented = "finding-upload";
    host_.banner = host_.findingList[0];
  }
};

// Every view, in both languages and both appearances, with data and without: it loads, draws,
// and Qt reports nothing.
TEST_F(FindingsQml, EveryViewLoadsWithoutWarnings) {
  for (const bool filled : {true, false}) {
    host_ = FakeScreensHost();
    host_.onChange = [this] { controller_.stateChanged(); };
    if (filled) {
      fillFindings(host_);
      present();
      host_.blockError = "The core refused the change.";
      host_.trustError = "The core refused the approval.";
    }
    for (const testing::ScreenCase& view : kViews) {
      SCOPED_TRACE(filled ? "filled" : "empty");
      testing::expectEveryLook(QString::fromLatin1(view.name),
                               [&](QQmlEngine& engine) { return showView(engine, view); });
    }
  }
}

TEST_F(FindingsQml, GoldenViews) {
  testing::ScopedTimeZone zone("UTC");
  fillFindings(host_);
  present();
  host_.blocked = {BlockedProgram{kTool}};
  for (const testing::ScreenCase& view : kViews) {
    testing::expectEveryLook(
        QString::fromLatin1(view.name), [&](QQmlEngine& engine) { return showView(engine, view); },
        QStringLiteral(VELK_SCREENS_SOURCE_DIR "/golden"));
  }
}

// The places left for the AI views: the leads between the coverage and the filter, the
// explanation between the file activity and the recommendation, told the shown finding's id.
TEST_F(FindingsQml, AiViewsHaveTheirPlaces) {
  fillFindings(host_);
  host_.presented = "finding-upload";
  harness::WarningCatcher warnings;
  auto engine = harness::makeEngine();
  const QString stub = QStringLiteral(
      "Component { Rectangle { objectName: \"%1\"; property string findingID; "
      "implicitHeight: 40; color: \"teal\" } }");
  const auto showWithStub = [&](const char* type, const char* slot, const QString& name) {
    return harness::show(
        *engine,
        QStringLiteral("import QtQuick\nimport Velk.Screens\n%1 { %2: %3 }\n")
            .arg(QString::fromLatin1(type), QString::fromLatin1(slot), stub.arg(name)),
        {{"controller", QVariant::fromValue(&controller_)}, {"width", 900}, {"height", 1400}},
        QSize(900, 1400));
  };
  const auto top = [](QQuickItem* item) { return item->mapToScene(QPointF(0, 0)).y(); };

  harness::Shown list = showWithStub("FindingsScreen", "aiLeadsComponent", "leads");
  ASSERT_TRUE(list.error.isEmpty()) << list.error.toStdString();
  QCoreApplication::processEvents();
  QQuickItem* leads = findVisible(list.item, QStringLiteral("leads"));
  ASSERT_NE(leads, nullptr);
  EXPECT_GT(top(leads), top(findVisible(list.item, QStringLiteral("coverage"))));
  EXPECT_LT(top(leads), top(findVisible(list.item, QStringLiteral("filterRow"))));
  EXPECT_EQ(leads->height(), 40);

  harness::Shown sheet = showWithStub("FindingDetailView", "aiExplanationComponent", "explain");
  ASSERT_TRUE(sheet.error.isEmpty()) << sheet.error.toStdString();
  QCoreApplication::processEvents();
  QQuickItem* explanation = findVisible(sheet.item, QStringLiteral("explain"));
  ASSERT_NE(explanation, nullptr);
  EXPECT_EQ(explanation->property("findingID").toString(), QStringLiteral("finding-upload"));
  EXPECT_GT(top(explanation), top(findVisible(sheet.item, QStringLiteral("filesSection"))));
  EXPECT_LT(top(explanation),
            top(findVisible(sheet.item, QStringLiteral("recommendationSection"))));
  host_.presented = "finding-beacon";
  controller_.refresh();
  EXPECT_EQ(explanation->property("findingID").toString(), QStringLiteral("finding-beacon"));
  EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join('\n').toStdString();
}

// Long values at the smallest window: the banner's program line stays one line cut in the
// middle while its headline wraps inside the strip; a card's title wraps beside the rule and
// time, its recommendation is one line cut at the end; a long file path in the sheet is one line
// cut in the middle.
TEST_F(FindingsQml, LongValuesWrapOrCutAsEachLineDoes) {
  ScopedLanguage english(UILanguage::kEnglish);
  fillFindings(host_);
  const std::string longWords =
      "Sustained uploads to a host first seen today from a program that read many documents in "
      "the minutes before each transfer started";
  SecurityFinding& upload = host_.findingList[0];
  upload.title = longWords;
  upload.subject = "uploader → " + std::string(160, 'x') + ".files.example.com";
  upload.recommendation = longWords + "; " + longWords;
  host_.activities[0].path = "/home/ana/" + std::string(200, 'd') + "/report.xlsx";
  host_.banner = upload;
  host_.presented = upload.id;
  host_.section = ui::DashboardSection::kFindings;
  harness::WarningCatcher warnings;
  const FrameShown frame = showTheFrame();
  ASSERT_TRUE(frame.shown.error.isEmpty()) << frame.shown.error.toStdString();
  const harness::Shown& shown = frame.shown;
  QQuickItem* root = shown.item;
  QCoreApplication::processEvents();
  harness::grab(*shown.window);

  const auto sceneRect = [](QQuickItem* item) {
    return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
  };
  QQuickItem* banner = findVisible(root, QStringLiteral("findingBanner"));
  ASSERT_NE(banner, nullptr);
  QQuickItem* subject = findVisible(banner, QStringLiteral("bannerSubject"));
  QQuickItem* headline = findVisible(banner, QStringLiteral("bannerHeadline"));
  ASSERT_NE(subject, nullptr);
  ASSERT_NE(headline, nullptr);
  EXPECT_EQ(subject->property("lineCount").toInt(), 1);
  EXPECT_TRUE(subject->property("truncated").toBool());
  EXPECT_GT(headline->property("lineCount").toInt(), 1);
  EXPECT_TRUE(sceneRect(banner).contains(sceneRect(headline)));
  EXPECT_TRUE(sceneRect(banner).contains(sceneRect(subject)));

  QQuickItem* sheet = testing::sheetContent(root);
  ASSERT_NE(sheet, nullptr);
  QQuickItem* file = findVisible(sheet, QStringLiteral("sheetFile"));
  ASSERT_NE(file, nullptr);
  QQuickItem* path = findVisible(file, QStringLiteral("sheetFilePathShown"));
  QQuickItem* selectable = file->findChild<QQuickItem*>(QStringLiteral("sheetFilePath"));
  ASSERT_NE(path, nullptr);
  ASSERT_NE(selectable, nullptr);
  const QString fullPath = QString::fromStdString(host_.activities[0].path);
  EXPECT_EQ(path->property("lineCount").toInt(), 1);
  EXPECT_TRUE(path->property("truncated").toBool());
  EXPECT_LE(sceneRect(path).right(), sceneRect(file).right());
  EXPECT_EQ(selectable->opacity(), 0);
  // A press gives the full path the focus: it shows, selectable, and copies whole; without
  // the focus the elided one shows again.
  shown.window->requestActivate();
  ASSERT_TRUE(QTest::qWaitForWindowActive(shown.window.get()));
  QQuickItem* scroll = findVisible(sheet, QStringLiteral("sheetScroll"));
  ASSERT_NE(scroll, nullptr);
  auto* scrolled = scroll->property("contentItem").value<QQuickItem*>();
  ASSERT_NE(scrolled, nullptr);
  scroll->setProperty("contentY", file->mapToItem(scrolled, QPointF(0, 0)).y() - 100);
  QCoreApplication::processEvents();
  QTest::mouseClick(shown.window.get(), Qt::LeftButton, {},
                    path->mapToScene(QPointF(20, path->height() / 2)).toPoint());
  QCoreApplication::processEvents();
  EXPECT_TRUE(selectable->hasActiveFocus());
  EXPECT_EQ(selectable->opacity(), 1);
  EXPECT_FALSE(path->isVisible());
  QMetaObject::invokeMethod(selectable, "selectAll");
  EXPECT_EQ(selectable->property("selectedText").toString(), fullPath);
  QMetaObject::invokeMethod(selectable, "deselect");
  selectable->setFocus(false);
  EXPECT_TRUE(path->isVisible());
  EXPECT_EQ(selectable->opacity(), 0);
  // The time's digits take one advance each.
  QQuickItem* time = findVisible(file, QStringLiteral("sheetFileTime"));
  ASSERT_NE(time, nullptr);
  const QFontMetricsF digits(time->property("font").value<QFont>());
  for (char digit = '1'; digit <= '9'; ++digit) {
    EXPECT_EQ(digits.horizontalAdvance(QLatin1Char(digit)),
              digits.horizontalAdvance(QLatin1Char('0')))
        << digit;
  }

  // The list behind the sheet.
  QQuickItem* card = findVisible(root, QStringLiteral("findingCard"));
  ASSERT_NE(card, nullptr);
  QQuickItem* title = findVisible(card, QStringLiteral("findingTitle"));
  QQuickItem* detected = findVisible(card, QStringLiteral("findingDetected"));
  QQuickItem* recommendation = findVisible(card, QStringLiteral("findingRecommendation"));
  ASSERT_NE(title, nullptr);
  ASSERT_NE(detected, nullptr);
  ASSERT_NE(recommendation, nullptr);
  EXPECT_GT(title->property("lineCount").toInt(), 1);
  EXPECT_LT(sceneRect(title).right(), sceneRect(detected).left());
  QQuickItem* recommendationText = recommendation->childItems().value(1);
  ASSERT_NE(recommendationText, nullptr);
  EXPECT_EQ(recommendationText->property("lineCount").toInt(), 1);
  EXPECT_TRUE(recommendationText->property("truncated").toBool());
  EXPECT_TRUE(sceneRect(card).contains(sceneRect(recommendation)));
  EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join('\n').toStdString();
}

// Through the frame the application shows: the banner opens its finding on the findings
// screen; a card opens its sheet; blocking asks first and a cancel changes nothing; the block
// shows in the sheet; approving asks first, and the approved finding leaves the list while the
// hidden count grows and the sheet closes.
TEST_F(FindingsQml, OpenBlockAndApproveAFindingThroughTheFrame) {
  ScopedLanguage english(UILanguage::kEnglish);
  fillFindings(host_);
  host_.section = ui::DashboardSection::kApplications;
  host_.banner = host_.findingList[1];
  harness::WarningCatcher warnings;
  const FrameShown frame = showTheFrame();
  ASSERT_TRUE(frame.shown.error.isEmpty()) << frame.shown.error.toStdString();
  const harness::Shown& shown = frame.shown;
  QQuickItem* root = shown.item;
  QCoreApplication::processEvents();

  // The banner's view: the findings section, the banner's finding in the sheet, no banner.
  QQuickItem* banner = findVisible(root, QStringLiteral("findingBanner"));
  ASSERT_NE(banner, nullptr);
  QMetaObject::invokeMethod(banner, "open");
  QCoreApplication::processEvents();
  EXPECT_EQ(host_.selectedSection(), ui::DashboardSection::kFindings);
  EXPECT_EQ(host_.presented, "finding-beacon");
  EXPECT_FALSE(host_.banner.has_value());
  ASSERT_NE(findVisible(root, QStringLiteral("findingsScreen")), nullptr);
  QQuickItem* sheet = sheetContent(root);
  ASSERT_NE(sheet, nullptr);
  // "Done" closes it.
  press(findVisible(sheet, QStringLiteral("doneButton")));
  EXPECT_EQ(host_.presented, std::nullopt);
  EXPECT_EQ(sheetContent(root), nullptr);

  // Closed by the platform (as by Escape) and presented again before the close is reported:
  // the late report leaves the new finding open.
  controller_.openFinding(QStringLiteral("finding-dns"));
  QCoreApplication::processEvents();
  QObject* popup = root->findChild<QObject*>(QStringLiteral("sheet"));
  ASSERT_NE(popup, nullptr);
  ASSERT_TRUE(popup->property("visible").toBool());
  QMetaObject::invokeMethod(popup, "close");
  controller_.openFinding(QStringLiteral("finding-port"));
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  EXPECT_EQ(host_.presented, "finding-port");
  EXPECT_NE(sheetContent(root), nullptr);
  // Escape closes it.
  shown.window->requestActivate();
  ASSERT_TRUE(QTest::qWaitForWindowActive(shown.window.get()));
  QTest::keyClick(shown.window.get(), Qt::Key_Escape);
  QCoreApplication::processEvents();
  EXPECT_EQ(host_.presented, std::nullopt);
  EXPECT_EQ(sheetContent(root), nullptr);

  // A click on the card, away from its button, opens the first finding.
  QList<QQuickItem*> cards;
  collectVisible(root, QStringLiteral("findingCard"), cards);
  ASSERT_EQ(cards.size(), 4);
  QTest::mouseClick(shown.window.get(), Qt::LeftButton, {},
                    cards[0]->mapToScene(QPointF(cards[0]->width() / 2, 20)).toPoint());
  QCoreApplication::processEvents();
  EXPECT_EQ(host_.presented, "finding-upload");
  sheet = sheetContent(root);
  ASSERT_NE(sheet, nullptr);
  QList<QQuickItem*> flows;
  collectVisible(sheet, QStringLiteral("sheetFlow"), flows);
  EXPECT_EQ(flows.size(), 3);

  // Blocking asks first; a cancel leaves everything as it was.
  press(findVisible(sheet, QStringLiteral("findingBlockButton")));
  EXPECT_TRUE(host_.blockCalls.empty());
  answerDialog(sheet, "findingBlockDialog", "cancelButton");
  EXPECT_TRUE(host_.blockCalls.empty());
  press(findVisible(sheet, QStringLiteral("findingBlockButton")));
  answerDialog(sheet, "findingBlockDialog", "confirmButton");
  ASSERT_EQ(host_.blockCalls.size(), 1u);
  EXPECT_EQ(host_.blockCalls[0].path, kTool);
  EXPECT_EQ(host_.blockCalls[0].ruleID, "FILE-UPLOAD-001");
  host_.decide();
  QCoreApplication::processEvents();
  // The sheet stays open with the blocked row; lifting the block acts at once.
  ASSERT_EQ(sheetContent(root), sheet);
  EXPECT_NE(findVisible(sheet, QStringLiteral("findingBlockedRow")), nullptr);
  EXPECT_EQ(findVisible(sheet, QStringLiteral("findingBlockButton")), nullptr);
  press(findVisible(sheet, QStringLiteral("findingUnblockButton")));
  ASSERT_EQ(host_.blockCalls.size(), 1u);
  EXPECT_FALSE(host_.blockCalls[0].blocked);
  host_.decide();
  QCoreApplication::processEvents();
  EXPECT_NE(findVisible(sheet, QStringLiteral("findingBlockButton")), nullptr);

  // A confirmation left open when the finding goes with a snapshot closes with the sheet and
  // decides nothing; the sheet comes back for the finding at the top with no confirmation open.
  press(findVisible(sheet, QStringLiteral("findingBlockButton")));
  QObject* blockDialog = sheet->findChild<QObject*>(QStringLiteral("findingBlockDialog"));
  ASSERT_NE(blockDialog, nullptr);
  ASSERT_TRUE(blockDialog->property("visible").toBool());
  QQuickItem* scroll = findVisible(sheet, QStringLiteral("sheetScroll"));
  ASSERT_NE(scroll, nullptr);
  scroll->setProperty("contentY", 200);
  const std::vector<SecurityFinding> before = host_.findingList;
  host_.findingList.erase(host_.findingList.begin());
  host_.changed();
  QCoreApplication::processEvents();
  EXPECT_EQ(sheetContent(root), nullptr);
  EXPECT_FALSE(blockDialog->property("visible").toBool());
  EXPECT_TRUE(host_.blockCalls.empty());
  host_.findingList = before;
  controller_.openFinding(QStringLiteral("finding-upload"));
  QCoreApplication::processEvents();
  ASSERT_EQ(sheetContent(root), sheet);
  EXPECT_FALSE(blockDialog->property("visible").toBool());
  EXPECT_EQ(scroll->property("contentY").toReal(), 0);

  // Approving asks first; cancelled, nothing changes; confirmed, the finding leaves the list
  // and the sheet closes.
  QQuickItem* screen = findVisible(root, QStringLiteral("findingsScreen"));
  ASSERT_NE(screen, nullptr);
  auto* screenState = screen->property("screen").value<FindingsPresenter*>();
  ASSERT_NE(screenState, nullptr);
  EXPECT_TRUE(screenState->hiddenNote().startsWith(QStringLiteral("2 approved")));
  press(findVisible(sheet, QStringLiteral("findingApproveButton")));
  answerDialog(sheet, "findingApproveDialog", "cancelButton");
  EXPECT_TRUE(host_.trustCalls.empty());
  EXPECT_EQ(sheetContent(root), sheet);
  press(findVisible(sheet, QStringLiteral("findingApproveButton")));
  EXPECT_TRUE(host_.trustCalls.empty());
  answerDialog(sheet, "findingApproveDialog", "confirmButton");
  ASSERT_EQ(host_.trustCalls.size(), 1u);
  host_.decide();
  QCoreApplication::processEvents();
  EXPECT_EQ(sheetContent(root), nullptr);
  // The list lays out its change when the window is next drawn, and lets go of the approved
  // finding's card on the event loop's next turn.
  harness::grab(*shown.window);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  cards.clear();
  collectVisible(root, QStringLiteral("findingCard"), cards);
  EXPECT_EQ(cards.size(), 3);
  EXPECT_EQ(cardIDs(*screenState), (QStringList{"finding-beacon", "finding-port", "finding-dns"}));
  EXPECT_TRUE(screenState->hiddenNote().startsWith(QStringLiteral("3 approved")));
  EXPECT_NE(findVisible(root, QStringLiteral("hiddenNote")), nullptr);

  EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join('\n').toStdString();
}

// A finding keeps its texts as values (the texts table's rows, the evidence as the core gave
// it): when the window is built again after a change of language, with no new snapshot, the
// card, the sheet and the banner are all in the new language, the evidence source included.
TEST_F(FindingsQml, ALanguageChangeRedrawsTheFindingsTextsAtOnce) {
  fillFindings(host_);
  SecurityFinding& finding = host_.findingList[1];
  finding.title = "应用签名不可信";
  finding.summary = "没有可信代码签名的应用正在产生网络连接。";
  finding.recommendation = "确认应用来源；无法验证时暂停应用并隔离文件。";
  finding.evidenceValues = {
      {"process.executable_path", kTool, EvidenceQuality::kExact, "collector"}};
  finding.evidence.clear();
  host_.banner = finding;
  host_.presented = finding.id;
  host_.section = ui::DashboardSection::kFindings;
  const auto texts = [](const FrameShown& frame) {
    QQuickItem* root = frame.shown.item;
    QStringList out;
    QQuickItem* banner = findVisible(root, QStringLiteral("findingBanner"));
    QQuickItem* sheet = testing::sheetContent(root);
    if (banner == nullptr || sheet == nullptr) return out;
    out << findVisible(banner, QStringLiteral("bannerHeadline"))->property("text").toString();
    out << findVisible(sheet, QStringLiteral("sheetTitle"))->property("text").toString();
    out << findVisible(sheet, QStringLiteral("evidenceLine"))->property("text").toString();
    QList<QQuickItem*> cards;
    collectVisible(root, QStringLiteral("findingCard"), cards);
    for (QQuickItem* card : cards) {
      if (card->property("finding").toMap()["id"].toString() == "finding-beacon") {
        out << findVisible(card, QStringLiteral("findingTitle"))->property("text").toString();
      }
    }
    return out;
  };
  harness::WarningCatcher warnings;
  {
    ScopedLanguage chinese(UILanguage::kSimplifiedChinese);
    const FrameShown frame = showTheFrame();
    ASSERT_TRUE(frame.shown.error.isEmpty()) << frame.shown.error.toStdString();
    QCoreApplication::processEvents();
    EXPECT_EQ(texts(frame),
              (QStringList{"新的高风险：应用签名不可信", "应用签名不可信",
                           QStringLiteral("进程程序：%1（精确，来源 采集器）").arg(kTool),
                           "应用签名不可信"}));
  }
  ScopedLanguage english(UILanguage::kEnglish);
  const QString title = QString::fromStdString(localize("应用签名不可信"));
  ASSERT_NE(title, QStringLiteral("应用签名不可信"));
  const FrameShown frame = showTheFrame();
  ASSERT_TRUE(frame.shown.error.isEmpty()) << frame.shown.error.toStdString();
  QCoreApplication::processEvents();
  EXPECT_EQ(texts(frame),
            (QStringList{"New High risk: " + title, title,
                         QStringLiteral("Process program: %1 (Exact, source Collector)").arg(kTool),
                         title}));
  EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join('\n').toStdString();
}

// With AI off (the leads view says it has nothing to show), the leads take no place: the
// filter row follows the coverage at the list's one spacing; shown, they sit between the two.
TEST_F(FindingsQml, TheLeadsTakeNoPlaceWhileTheyHaveNothingToShow) {
  fillFindings(host_);
  harness::WarningCatcher warnings;
  auto engine = harness::makeEngine();
  for (bool shown : {false, true}) {
    SCOPED_TRACE(shown);
    harness::Shown list = harness::show(
        *engine,
        QStringLiteral("import QtQuick\nimport Velk.Screens\nFindingsScreen { aiLeadsComponent: "
                       "Component { Rectangle { objectName: \"leads\"; visible: screenModel.shown; "
                       "property QtObject screenModel: QtObject { property bool shown: %1 } "
                       "implicitHeight: 40; color: \"teal\" } } }\n")
            .arg(shown ? "true" : "false"),
        {{"controller", QVariant::fromValue(&controller_)}, {"width", 900}, {"height", 1400}},
        QSize(900, 1400));
    ASSERT_TRUE(list.error.isEmpty()) << list.error.toStdString();
    QCoreApplication::processEvents();
    QQuickItem* coverage = findVisible(list.item, QStringLiteral("coverage"));
    QQuickItem* filter = findVisible(list.item, QStringLiteral("filterRow"));
    ASSERT_NE(coverage, nullptr);
    ASSERT_NE(filter, nullptr);
    const qreal gap = filter->mapToScene(QPointF(0, 0)).y() -
                      coverage->mapToScene(QPointF(0, coverage->height())).y();
    EXPECT_EQ(gap, shown ? 20 + 40 + 20 : 20);
    EXPECT_EQ(findVisible(list.item, QStringLiteral("leads")) != nullptr, shown);
  }
  EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join('\n').toStdString();
}

// The alert banner covers nothing of the screen: while it shows, the screen starts below it,
// and takes the place back when it goes. In the dark appearance the window's palette, which
// the stock menus and number fields draw with, is the dark one.
TEST_F(FindingsQml, TheBannerCoversNoneOfTheScreenAndStockControlsFollowTheDark) {
  fillFindings(host_);
  host_.section = ui::DashboardSection::kFindings;
  host_.banner = host_.findingList[0];
  harness::WarningCatcher warnings;
  FrameShown frame = showTheFrame();
  ASSERT_TRUE(frame.shown.error.isEmpty()) << frame.shown.error.toStdString();
  QQuickItem* root = frame.shown.item;
  QTest::qWait(400);  // the banner's arrival
  const auto sceneRect = [](QQuickItem* item) {
    return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
  };
  QQuickItem* banner = findVisible(root, QStringLiteral("findingBanner"));
  QQuickItem* screen = findVisible(root, QStringLiteral("screen"));
  ASSERT_NE(banner, nullptr);
  ASSERT_NE(screen, nullptr);
  EXPECT_GT(sceneRect(banner).height(), 0);
  EXPECT_FALSE(sceneRect(banner).intersects(sceneRect(screen)));
  const qreal below = sceneRect(screen).top();
  const qreal bannerHeight = sceneRect(banner).height();
  host_.banner.reset();
  host_.changed();
  frame_.refresh();
  QTest::qWait(400);  // its departure; the banner's item goes with it
  EXPECT_LT(sceneRect(screen).top(), below - bannerHeight);

  harness::theme(*frame.engine)->setDark(true);
  QCoreApplication::processEvents();
  auto* palette = root->property("palette").value<QObject*>();
  ASSERT_NE(palette, nullptr);
  auto* theme = harness::theme(*frame.engine);
  EXPECT_EQ(palette->property("window").value<QColor>(), theme->windowBackground());
  EXPECT_EQ(palette->property("base").value<QColor>(), theme->controlBackground());
  EXPECT_EQ(palette->property("text").value<QColor>(), theme->text());
  EXPECT_EQ(palette->property("buttonText").value<QColor>(), theme->text());
  harness::theme(*frame.engine)->setDark(false);
  EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join('\n').toStdString();
}

// A refresh that reorders the findings while the pointer is down opens the finding the press
// aimed at, on the card and on its button, never the one that moved under the pointer.
TEST_F(FindingsQml, AClickOpensTheFindingUnderThePointerAtThePress) {
  ScopedLanguage english(UILanguage::kEnglish);
  fillFindings(host_);
  host_.section = ui::DashboardSection::kFindings;
  harness::WarningCatcher warnings;
  const FrameShown frame = showTheFrame();
  ASSERT_TRUE(frame.shown.error.isEmpty()) << frame.shown.error.toStdString();
  const harness::Shown& shown = frame.shown;
  QQuickItem* root = shown.item;
  QCoreApplication::processEvents();
  harness::grab(*shown.window);

  struct Case {
    const char* name;
    // Where on the first card the press lands: away from the button, or on it.
    std::function<QPoint(QQuickItem*)> point;
  };
  const Case cases[] = {
      {"card",
       [](QQuickItem* card) { return card->mapToScene(QPointF(card->width() / 2, 20)).toPoint(); }},
      {"button",
       [](QQuickItem* card) {
         QQuickItem* button = findVisible(card, QStringLiteral("viewDetailButton"));
         return button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host_.presented.reset();
    fillFindings(host_);
    host_.changed();
    QCoreApplication::processEvents();
    harness::grab(*shown.window);
    QList<QQuickItem*> cards;
    collectVisible(root, QStringLiteral("findingCard"), cards);
    ASSERT_EQ(cards.size(), 4);
    std::sort(cards.begin(), cards.end(),
              [](QQuickItem* a, QQuickItem* b) { return a->y() < b->y(); });
    ASSERT_EQ(cards[0]->property("finding").toMap()["id"].toString(), "finding-upload");
    const QPoint point = c.point(cards[0]);
    QTest::mousePress(shown.window.get(), Qt::LeftButton, {}, point);
    // The refresh brings a new finding to the top while the pointer is down.
    SecurityFinding newer = findingOf("finding-newer", RiskLevel::kCritical, "Newer upload", kNow);
    newer.ruleID = "FILE-UPLOAD-001";
    host_.findingList.insert(host_.findingList.begin(), newer);
    host_.changed();
    QCoreApplication::processEvents();
    harness::grab(*shown.window);
    QTest::mouseRelease(shown.window.get(), Qt::LeftButton, {}, point);
    QCoreApplication::processEvents();
    EXPECT_EQ(host_.presented, std::optional<std::string>("finding-upload"));
    controller_.closeFinding();
    QCoreApplication::processEvents();
  }

  // A refresh that rebuilds the whole list under the pressed pointer (more changes than the list
  // replays one by one) opens no other finding than the one pressed.
  fillFindings(host_);
  host_.changed();
  QCoreApplication::processEvents();
  harness::grab(*shown.window);
  QList<QQuickItem*> cards;
  collectVisible(root, QStringLiteral("findingCard"), cards);
  std::sort(cards.begin(), cards.end(),
            [](QQuickItem* a, QQuickItem* b) { return a->y() < b->y(); });
  ASSERT_FALSE(cards.isEmpty());
  const QPoint point = cards[0]->mapToScene(QPointF(cards[0]->width() / 2, 20)).toPoint();
  QTest::mousePress(shown.window.get(), Qt::LeftButton, {}, point);
  std::vector<SecurityFinding> many;
  for (int i = 0; i < 120; ++i) {
    many.push_back(findingOf("finding-many-" + std::to_string(i), RiskLevel::kCritical,
                             "Burst " + std::to_string(i), kNow));
  }
  host_.findingList.insert(host_.findingList.begin(), many.begin(), many.end());
  host_.changed();
  QCoreApplication::processEvents();
  harness::grab(*shown.window);
  QTest::mouseRelease(shown.window.get(), Qt::LeftButton, {}, point);
  QCoreApplication::processEvents();
  EXPECT_TRUE(!host_.presented || *host_.presented == "finding-upload")
      << host_.presented.value_or("");
  EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join('\n').toStdString();
}

}  // namespace
}  // namespace velk::app::screens
