// The findings screen, the finding sheet and the alert banner offscreen over a recorded
// dashboard state: every view loads without a QML warning in both languages and appearances,
// the goldens match, and through the dashboard frame a finding opens from its card and from the
// banner, is blocked and approved. (The presenters without a window: findings_state_test.cc.)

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
#include "app/screens/findings/findings_presenters.h"
#include "app/screens/findings/findings_test_world.h"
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
using testing::cardIDs;
using testing::fillFindings;
using testing::findingOf;
using testing::FindingsTest;
using testing::flowOf;
using testing::kTool;
using testing::optionTitles;
using testing::uploader;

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
      if (harness::rowField(card, "finding", "id").toString() == "finding-beacon") {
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

// The banner floats over the screen and moves nothing of it, in both languages and with a
// title long enough to wrap: not when it comes, not when a longer one replaces it, not when it
// goes. A click aimed at a card's button before the banner came opens that card's finding, the
// press made before it came and the release after.
TEST_F(FindingsQml, TheBannerMovesNothingUnderThePointerHoweverLongItsTitle) {
  struct Look {
    UILanguage language;
    const char* title;
  } looks[] = {
      {UILanguage::kSimplifiedChinese,
       "未签名的程序在深夜向一个从未连接过的地址持续上传了大量数据，并且间隔非常规律"},
      {UILanguage::kEnglish,
       "An unsigned program kept uploading a large amount of data at night to an address it "
       "had never used before"},
  };
  const auto sceneRect = [](QQuickItem* item) {
    return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
  };
  for (const Look& look : looks) {
    ScopedLanguage scoped(look.language);
    SCOPED_TRACE(look.title);
    fillFindings(host_);
    host_.section = ui::DashboardSection::kFindings;
    host_.banner.reset();
    host_.presented.reset();
    harness::WarningCatcher warnings;
    FrameShown frame = showTheFrame();
    ASSERT_TRUE(frame.shown.error.isEmpty()) << frame.shown.error.toStdString();
    QQuickWindow& window = *frame.shown.window;
    QQuickItem* root = frame.shown.item;
    QCoreApplication::processEvents();
    harness::grab(window);
    QQuickItem* screen = findVisible(root, QStringLiteral("screen"));
    ASSERT_NE(screen, nullptr);
    const QRectF screenBefore = sceneRect(screen);

    // The lowest card button in the window, below where the banner comes.
    QList<QQuickItem*> cards;
    collectVisible(root, QStringLiteral("findingCard"), cards);
    QQuickItem* card = nullptr;
    QQuickItem* button = nullptr;
    for (QQuickItem* candidate : cards) {
      QQuickItem* its = findVisible(candidate, QStringLiteral("viewDetailButton"));
      if (its == nullptr || sceneRect(its).bottom() > window.height() - 4) continue;
      if (button == nullptr || sceneRect(its).top() > sceneRect(button).top()) {
        card = candidate;
        button = its;
      }
    }
    ASSERT_NE(button, nullptr);
    ASSERT_GT(sceneRect(button).top(), 240);
    const QString aimed = harness::rowField(card, "finding", "id").toString();
    const QRectF buttonBefore = sceneRect(button);
    const QPoint point = buttonBefore.center().toPoint();

    // Pressed, then the banner comes with its long title.
    QTest::mousePress(&window, Qt::LeftButton, {}, point);
    SecurityFinding alert = findingOf("finding-long", RiskLevel::kHigh, look.title, kNow);
    host_.findingList.push_back(alert);
    host_.banner = alert;
    host_.changed();
    QTest::qWait(400);  // the banner's arrival
    harness::grab(window);
    QQuickItem* banner = findVisible(root, QStringLiteral("findingBanner"));
    ASSERT_NE(banner, nullptr);
    QQuickItem* headline = findVisible(banner, QStringLiteral("bannerHeadline"));
    ASSERT_NE(headline, nullptr);
    EXPECT_GE(headline->property("lineCount").toInt(), 2);
    EXPECT_TRUE(sceneRect(banner).contains(sceneRect(headline)));
    EXPECT_FALSE(sceneRect(banner).intersects(buttonBefore));
    EXPECT_EQ(sceneRect(screen), screenBefore);
    EXPECT_EQ(sceneRect(button), buttonBefore);
    QTest::mouseRelease(&window, Qt::LeftButton, {}, point);
    QCoreApplication::processEvents();
    EXPECT_EQ(host_.presented, std::optional<std::string>(aimed.toStdString()));
    controller_.closeFinding();
    QCoreApplication::processEvents();

    // A shorter banner in its place, then none: the screen stays where it was.
    SecurityFinding shorter = findingOf("finding-short", RiskLevel::kLow, "Beacon", kNow);
    host_.findingList.push_back(shorter);
    host_.banner = shorter;
    host_.changed();
    QTest::qWait(400);
    harness::grab(window);
    EXPECT_EQ(sceneRect(screen), screenBefore);
    EXPECT_EQ(sceneRect(button), buttonBefore);
    host_.banner.reset();
    host_.changed();
    QTest::qWait(400);  // its departure
    harness::grab(window);
    EXPECT_EQ(sceneRect(screen), screenBefore);
    EXPECT_EQ(findVisible(root, QStringLiteral("findingBanner")), nullptr);

    // A plain click at the same place, the banner gone, opens the same finding.
    QTest::mouseClick(&window, Qt::LeftButton, {}, point);
    QCoreApplication::processEvents();
    EXPECT_EQ(host_.presented, std::optional<std::string>(aimed.toStdString()));
    controller_.closeFinding();
    QCoreApplication::processEvents();
    EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join('\n').toStdString();
  }
}

// In the dark appearance the frame's palette, which the stock menus and number fields draw
// with, is the dark one.
TEST_F(FindingsQml, TheFramePaletteFollowsTheDark) {
  fillFindings(host_);
  host_.section = ui::DashboardSection::kFindings;
  harness::WarningCatcher warnings;
  FrameShown frame = showTheFrame();
  ASSERT_TRUE(frame.shown.error.isEmpty()) << frame.shown.error.toStdString();
  QQuickItem* root = frame.shown.item;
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
    ASSERT_EQ(harness::rowField(cards[0], "finding", "id").toString(), "finding-upload");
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
