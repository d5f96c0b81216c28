// The presenters of the findings screen, the finding sheet and the alert banner over a
// recorded dashboard state, without a window: they follow the state and the screen's own
// filter, and the controller's decisions reach the state with the finding's own path, rule
// and subject.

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
  EXPECT_EQ(sheet.header().title, QStringLiteral("Large upload after file access"));
  EXPECT_EQ(sheet.header().level, QStringLiteral("critical"));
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
  EXPECT_EQ(sheet.block().kind, QStringLiteral("button"));
  EXPECT_TRUE(sheet.approval().approvable);
  EXPECT_TRUE(sheet.approval().pathOnlyWarning);
  EXPECT_EQ(sheet.approvalConfirmation().message,
            QStringLiteral("“Large upload after file access” will no longer alert for uploader. "
                           "Alerts return if the program's signer changes."));

  // The program goes on the block list; an error left from another screen shows here.
  host_.blocked = {BlockedProgram{kTool}};
  host_.blockError = "The core refused the change.";
  controller_.refresh();
  EXPECT_EQ(sheet.block().kind, QStringLiteral("blocked"));
  EXPECT_EQ(sheet.block().error, QStringLiteral("The core refused the change."));

  // A finding with neither a program to block nor a subject to approve, nor related data.
  controller_.openFinding(QStringLiteral("finding-port"));
  controller_.refresh();
  EXPECT_EQ(sheet.block().kind, QStringLiteral("none"));
  EXPECT_EQ(sheet.block().error, QString());
  EXPECT_FALSE(sheet.approval().approvable);
  EXPECT_EQ(sheet.flowsTitle(), QString());
  EXPECT_EQ(sheet.flows()->count(), 0);
  EXPECT_EQ(sheet.filesTitle(), QString());
  EXPECT_FALSE(sheet.evidenceNote().contains(QStringLiteral("file activity")));
  EXPECT_EQ(sheet.header().subject, QStringLiteral("uploader"));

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

}  // namespace
}  // namespace velk::app::screens
