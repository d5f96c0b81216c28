// The rules and overview screens in QML over a recorded dashboard state: their presenters
// follow the state and send the right changes, both screens load offscreen in both languages
// and appearances without a QML warning, the goldens match, the risk column shows as many
// rows as fit, and their texts stay whole in the smallest window.

#include <QtQml/qqmlextensionplugin.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLocale>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "app/model/localization.h"
#include "app/model/test_language.h"
#include "app/screens/rules_overview/overview_presenter.h"
#include "app/screens/rules_overview/rules_presenter.h"
#include "app/screens/screens_controller.h"
#include "app/screens/screens_test_support.h"
#include "app/screens/testing/fake_screens_host.h"
#include "app/screens/testing/text_layout_walk.h"
#include "app/screens/testing/window_support.h"
#include "app/services/application_summary.h"
#include "app/ui/frame_presenter.h"
#include "app/ui/qml_harness.h"
#include "app/ui/theme.h"

// These tests run the two screens over an in-memory host. A test writes the host's plain fields,
// the controller reads them, and the presenters or a loaded QML screen are then checked against
// what they show. User actions travel the other way and end up in the host as recorded rule calls,
// a chosen section or a presented finding. The host records a rule call without applying it to its
// rule list, so a control that changes by itself is told apart from one that follows the state.
// Fields are filled before a presenter or screen is attached; a later direct write needs a refresh
// of the controller to be seen.
Q_IMPORT_QML_PLUGIN(Velk_ScreensPlugin)

namespace velk::app::screens {
namespace {

using testing::click;
using testing::collectVisible;
using testing::FakeScreensHost;
using testing::findVisible;
using testing::idNumber;
using testing::kNow;
using testing::ScreenCase;
using RuleCall = FakeScreensHost::RuleCall;
namespace harness = ui::testing;

// The order is fixed because the tests address rows by index: 0 has a severity override, 1 blocks
// automatically, 2 is disabled, 3 is skipped. Each rule departs from the defaults in one setting
// or state, so an update that drops a value it should carry differs from the expected call.
std::vector<DetectionRule> sampleRules() {
  return {
      {.id = "NET-BEACON-001",
       .title = "Beacon-like timing",
       .summary = "Connections to one host at a steady interval.",
       .severityOverride = RiskLevel::kHigh},
      {.id = "APP-SIGN-001",
       .title = "Unsigned program on the network",
       .summary = "A program without a valid signature opened connections.",
       .autoBlock = true},
      {.id = "NET-RARE-PORT-001",
       .title = "Rare destination port",
       .summary = "A connection to a port few programs use.",
       .state = DetectionRule::Disabled{}},
      {.id = "FILE-EXFIL-001",
       .title = "File read then upload",
       .summary = "A file was read shortly before a large upload by the same process.",
       .state = DetectionRule::Skipped{{"file_events", "system_extension_inventory"}}},
  };
}

// Everything follows from n, so a row can be predicted: finding 0 is a beacon finding by
// fetch-tool, finding 1 an unsigned-program finding by Browser. Without a subject the field stays
// unset, which is what makes a row fall back to the program's name.
SecurityFinding finding(int n, RiskLevel level, bool withSubject) {
  SecurityFinding f;
  f.id = "finding-" + std::to_string(n);
  f.severity = level;
  f.title = n % 2 == 0 ? "Beacon-like timing" : "Unsigned program on the network";
  f.ruleID = n % 2 == 0 ? "NET-BEACON-001" : "APP-SIGN-001";
  f.application.name = n % 3 == 0 ? "fetch-tool" : "Browser";
  if (withSubject) f.subject = "files" + std::to_string(n) + ".example.com";
  return f;
}

NetworkFlow flow(uint8_t n, const std::string& program, const std::string& domain, double at) {
  NetworkFlow f;
  f.id = idNumber(n);
  f.timestamp = Date{at};
  f.firstSeen = Date{at - 30};
  f.application.name = program;
  f.application.executablePath = "/usr/bin/" + program;
  // An empty domain is left unset rather than stored as an empty string, so the flow has only its
  // address as destination.
  if (!domain.empty()) f.destination.domain = domain;
  f.destination.ipAddress = "93.184.216." + std::to_string(n);
  f.destination.port = 443;
  f.bytesSent = 1200 * n;
  f.bytesReceived = 56000 * n;
  f.state = ConnectionState::kEstablished;
  return f;
}

// Findings and flows enough for every block; collection stopped with a warning and a note.
void fillWorld(FakeScreensHost& host, int findings = 6) {
  host.ruleList = sampleRules();
  // This list is appended to below, unlike the assigned ones, so it must be emptied first: the
  // risk column test fills the same host once per case.
  host.findingList.clear();
  const RiskLevel levels[] = {RiskLevel::kCritical, RiskLevel::kHigh, RiskLevel::kMedium,
                              RiskLevel::kLow};
  // Levels repeat every four findings and only odd ones get a subject. Six findings are thus two
  // critical, two high, one medium and one low, with subjects on 1, 3 and 5; twenty are five of
  // each level.
  for (int i = 0; i < findings; ++i) host.findingList.push_back(finding(i, levels[i % 4], i % 2));
  host.flowList = {flow(1, "Browser", "example.org", kNow - 60),
                   flow(2, "fetch-tool", "", kNow - 120),
                   flow(3, "Browser", "cdn.example.net", kNow - 300)};
  host.thisDevice.name = "workstation";
  host.thisDevice.platform = "Debian GNU/Linux";
  host.thisDevice.operatingSystemVersion = "12.8";
  StorageStatus storage;
  storage.flowCount = 1200;
  storage.databaseBytes = 1000;
  host.storage = storage;
  host.capabilities.networkMetadata = true;
  host.capabilities.applicationAttribution = true;
  host.capabilities.exactByteCounters = true;
  host.capabilities.executablePath = true;
  host.droppedEvents = 7;
  host.status = MonitoringStatus::of(MonitoringStatus::Kind::kRunning);
  // Must come after the flows and findings are in place, since the summaries are computed from
  // them once. Changing either list later does not update the summaries. The fixed locale keeps
  // the summary order independent of the machine's settings.
  host.summaries = services::computeApplicationSummaries(
      host.flowList, host.findingList, host.trusted, services::SummaryOrder(QLocale("en_US")));
}

// Holds the host and the controller over it, wired so that a change the host reports reaches the
// controller as it would in the application.
class RulesOverviewTest : public ::testing::Test {
 protected:
  // Qt needs its application object before any GUI object exists, so it is ensured once, ahead of
  // the first test of the suite.
  static void SetUpTestSuite() { harness::ensureGuiApplication(); }

  RulesOverviewTest() : controller_(host_) {
    // The clock stands still at the moment the sample flows are dated from, so anything worded
    // relative to now is the same in every run.
    controller_.setClock([] { return Date{kNow}; });
    host_.onChange = [this] { controller_.stateChanged(); };
  }

  // Declared before the controller, which is built on it: members are constructed in this order
  // and destroyed in reverse, so the host outlives the controller.
  FakeScreensHost host_;
  ScreensController controller_;
};

// --- The presenters over the state ---

TEST_F(RulesOverviewTest, RulesPresenterFiltersAndEachControlSendsTheWholeSetting) {
  // The expected texts below are English; the guard holds that language for the length of the
  // test.
  ScopedLanguage english(UILanguage::kEnglish);
  fillWorld(host_);
  RulesPresenter rules;
  rules.setController(&controller_);
  ASSERT_EQ(rules.content(), QStringLiteral("list"));
  ASSERT_EQ(rules.rows()->count(), 4);
  EXPECT_TRUE(rules.rows()->rowAt(2)["disabled"].toBool());
  EXPECT_FALSE(rules.rows()->rowAt(2)["enabled"].toBool());
  // A skipped rule's switch is on; its line names what is missing.
  EXPECT_TRUE(rules.rows()->rowAt(3)["enabled"].toBool());
  // The line names the missing data in the order of the rule's keys: file_events, then
  // system_extension_inventory.
  EXPECT_EQ(rules.rows()->rowAt(3)["status"].toMap()["text"].toString(),
            QStringLiteral("Skipped: missing File activity, System extension"));
  // A divider separates a row from the next one, so the last row has none.
  EXPECT_FALSE(rules.rows()->rowAt(3)["divider"].toBool());
  EXPECT_TRUE(rules.rows()->rowAt(0)["divider"].toBool());

  // Lower case on purpose: it has to match the upper-case identifiers NET-BEACON-001 and
  // NET-RARE-PORT-001.
  rules.setSearchText(QStringLiteral("net-"));
  EXPECT_EQ(rules.rows()->count(), 2);
  // These words occur only in the beacon rule's summary, and a summary is not searched, so nothing
  // matches.
  rules.setSearchText(QStringLiteral("steady interval"));
  EXPECT_EQ(rules.content(), QStringLiteral("noMatch"));
  EXPECT_EQ(rules.emptyState().title, QStringLiteral("No matching rules"));
  rules.setSearchText(QString());

  // One action and the exact calls it must produce. A call lists the rule, enabled, severity
  // override and automatic blocking, in that order; an empty list means nothing may be sent.
  struct Case {
    const char* what;
    std::function<void()> act;
    std::vector<RuleCall> sent;
  };
  // The cases share one presenter and run in order. The first sends the beacon rule as off, yet
  // the third expects it sent as enabled, because the host's rule list never changed. The request
  // to turn blocking on must stay the last one that opens a confirmation, as the checks after the
  // loop confirm it.
  const Case cases[] = {
      {"turn a rule off keeps its override",
       [&] { rules.setEnabled("NET-BEACON-001", false); },
       {{"NET-BEACON-001", false, RiskLevel::kHigh, false}}},
      {"turn a disabled rule on keeps its other values",
       [&] { rules.setEnabled("NET-RARE-PORT-001", true); },
       {{"NET-RARE-PORT-001", true, std::nullopt, false}}},
      {"back to the evidence's severity",
       [&] { rules.setSeverity("NET-BEACON-001", ""); },
       {{"NET-BEACON-001", true, std::nullopt, false}}},
      {"a skipped rule counts as enabled",
       [&] { rules.setSeverity("FILE-EXFIL-001", "critical"); },
       {{"FILE-EXFIL-001", true, RiskLevel::kCritical, false}}},
      {"automatic blocking off goes at once",
       [&] { rules.setAutoBlock("APP-SIGN-001", false); },
       {{"APP-SIGN-001", true, std::nullopt, false}}},
      {"automatic blocking on only asks", [&] { rules.setAutoBlock("NET-BEACON-001", true); }, {}},
      {"a rule no longer in the state is left alone",
       [&] { rules.setEnabled("GONE-RULE-001", false); },
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host_.ruleCalls.clear();
    c.act();
    EXPECT_EQ(host_.ruleCalls, c.sent);
  }
  // The last ask left the confirmation open on the beacon rule; confirming sends one update.
  EXPECT_EQ(rules.confirmingRuleID(), QStringLiteral("NET-BEACON-001"));
  EXPECT_EQ(rules.confirmTitle(),
            QStringLiteral("Turn on automatic blocking for “Beacon-like timing”?"));
  // The last case cleared the calls and sent none, so the one expected below can come only from
  // this confirmation. It carries the rule's high override along with blocking turned on.
  rules.confirmAutoBlock();
  EXPECT_EQ(host_.ruleCalls,
            (std::vector<RuleCall>{{"NET-BEACON-001", true, RiskLevel::kHigh, true}}));

  // An error shows until the state clears it; no rules at all is the unavailable state.
  host_.ruleError = "The core refused the change.";
  // Writing the host's field does not notify anyone; the refresh makes the presenter see it.
  controller_.refresh();
  EXPECT_EQ(rules.error(), QStringLiteral("The core refused the change."));
  host_.ruleError.reset();
  host_.ruleList.clear();
  controller_.refresh();
  EXPECT_EQ(rules.error(), QString());
  // With no rules at all, a search that matches nothing must still report missing rules, not a
  // failed search.
  rules.setSearchText(QStringLiteral("net"));
  EXPECT_EQ(rules.content(), QStringLiteral("unavailable"));
  EXPECT_EQ(rules.emptyState().title, QStringLiteral("Rules unavailable"));
}

TEST_F(RulesOverviewTest, OverviewPresenterReadsEveryBlockFromTheState) {
  ScopedLanguage english(UILanguage::kEnglish);
  // Twenty findings exceed the fifteen rows the risk column can hold, so the limit and the link to
  // the rest both come into play.
  fillWorld(host_, 20);
  OverviewPresenter overview;
  overview.setController(&controller_);
  EXPECT_FALSE(overview.showsSetup());
  EXPECT_EQ(overview.notice(), QString());
  ASSERT_EQ(overview.statCards().size(), 5);
  // This is the stored flow count of 1200 with digit grouping, not the three flows in the list.
  EXPECT_EQ(overview.statCards()[0].toMap()["value"].toString(), QStringLiteral("1,200"));
  EXPECT_EQ(overview.statCards()[1].toMap()["value"].toString(), QStringLiteral("2"));
  EXPECT_EQ(overview.statCards()[2].toMap()["value"].toString(), QStringLiteral("20"));
  EXPECT_EQ(overview.statCards()[3].toMap()["value"].toString(), QStringLiteral("10"));
  // Two of the four sample rules are active; the disabled one and the skipped one do not count.
  EXPECT_EQ(overview.statCards()[4].toMap()["value"].toString(), QStringLiteral("2/4"));
  EXPECT_EQ(overview.deviceDetail(), QStringLiteral("Debian GNU/Linux · 12.8"));
  EXPECT_EQ(overview.texts().filter, QStringLiteral("velk-network-filter"));
  EXPECT_EQ(overview.warnings(),
            QStringLiteral("Dropped 7 connection events while the app was busy; the connection "
                           "list may be incomplete."));
  EXPECT_EQ(overview.risks()->count(), 15);
  // One choice for each possible row count from the fewest, four, to the most, fifteen: 15 - 4 + 1
  // = 12.
  EXPECT_EQ(overview.riskChoices().size(), 12);
  // The link counts the whole list, not just the fifteen rows kept for the column.
  EXPECT_EQ(overview.allFindings(), QStringLiteral("View all 20 findings"));
  // A finding without a subject shows its program.
  EXPECT_EQ(overview.risks()->rowAt(0)["subtitle"].toString(), QStringLiteral("fetch-tool"));
  ASSERT_EQ(overview.flows()->count(), 3);
  EXPECT_TRUE(overview.flows()->rowAt(1)["divider"].toBool());
  EXPECT_FALSE(overview.flows()->rowAt(2)["divider"].toBool());

  // A failure stops collection: checklist, notice and the not-detecting column.
  host_.failure = "core.io: disk full";
  host_.status = MonitoringStatus::unavailable("core.io: disk full");
  // The empty column's text is read only when no risks are left, so the findings go before the
  // refresh.
  host_.findingList.clear();
  controller_.refresh();
  EXPECT_TRUE(overview.showsSetup());
  EXPECT_EQ(overview.notice(), QStringLiteral("Collection stopped: core.io: disk full"));
  EXPECT_EQ(overview.riskChoices().size(), 0);
  EXPECT_EQ(overview.riskEmpty().title, QStringLiteral("Not detecting"));
  EXPECT_EQ(overview.riskEmpty().detail, QStringLiteral("core.io: disk full"));
}

TEST_F(RulesOverviewTest, OverviewLinksOpenTheirSectionsAndARiskOpensItsFinding) {
  const std::pair<const char*, ui::DashboardSection> links[] = {
      {"rules", ui::DashboardSection::kRules},
      {"settings", ui::DashboardSection::kSettings},
      {"findings", ui::DashboardSection::kFindings},
  };
  for (const auto& [key, section] : links) {
    controller_.openSection(QString::fromLatin1(key));
    EXPECT_EQ(host_.section, section) << key;
  }
  // The loop left the findings section here; without the reset the check could not tell an ignored
  // key from an old result.
  host_.section.reset();
  controller_.openSection(QStringLiteral("nowhere"));
  EXPECT_EQ(host_.section, std::nullopt);
}

// --- Offscreen ---

constexpr ScreenCase kScreens[] = {
    {"rules", "RulesScreen", {980, 760}},
    {"overview", "OverviewScreen", {980, 1160}},
};

// Adds loading of a real QML screen, over the same controller the presenter tests use.
class RulesOverviewQml : public RulesOverviewTest {
 protected:
  harness::Shown showScreen(QQmlEngine& engine, const char* type, QSize size) {
    return testing::showScreenType(engine, type, &controller_, size);
  }
};

TEST_F(RulesOverviewQml, BothScreensLoadWithoutWarnings) {
  for (const bool filled : {true, false}) {
    // The second pass must start from default state, so the whole host is replaced. That also
    // drops its change callback, which the next line installs again; the controller keeps working
    // because the host object itself stays in place.
    host_ = FakeScreensHost();
    host_.onChange = [this] { controller_.stateChanged(); };
    if (filled) {
      fillWorld(host_);
      // The errors and the failure are set together so that the screens' error texts are loaded
      // too, not just their normal content.
      host_.ruleError = "The core refused the change.";
      host_.failure = "core.io: disk full";
      host_.limitError = "refused";
      host_.status = MonitoringStatus::unavailable("core.io: disk full");
    }
    SCOPED_TRACE(filled ? "filled" : "empty");
    testing::expectEveryLookOfScreens(controller_, kScreens);
  }
}

TEST_F(RulesOverviewQml, GoldenScreens) {
  fillWorld(host_);
  host_.status = MonitoringStatus::of(MonitoringStatus::Kind::kStopped);
  // One finished step and three pending ones, so both step states are in the state the goldens are
  // drawn from.
  host_.steps = {{CollectionSetupStepID::kInstallLocation, CollectionSetupStepState::kDone},
                 {CollectionSetupStepID::kApproveExtension, CollectionSetupStepState::kPending},
                 {CollectionSetupStepID::kAllowFilter, CollectionSetupStepState::kPending},
                 {CollectionSetupStepID::kConnect, CollectionSetupStepState::kPending}};
  // Passing a directory turns on the comparison with stored images; the load test makes the same
  // call without one. The directory macro is a string literal joined to the suffix at compile
  // time.
  testing::expectEveryLookOfScreens(controller_, kScreens,
                                    QStringLiteral(VELK_SCREENS_SOURCE_DIR "/golden"));
}

// The risk column never makes the row taller than its fewest rows need, fills the height the
// connections give it with more rows, and shows the link while rows are left out.
TEST_F(RulesOverviewQml, RiskColumnShowsAsManyRowsAsFit) {
  // Rows are given as a range because the exact number depends on text and row heights; the checks
  // at the end of the loop prove that the number shown is the right one within it.
  struct Case {
    int findings;
    int flows;
    int minRows;
    int maxRows;
    bool link;
  };
  const Case cases[] = {
      {3, 3, 3, 3, false},   // one choice of every row, no link
      {10, 0, 4, 4, true},   // the empty connections column is short: the fewest rows
      {10, 5, 5, 9, true},   // five connections are taller than four rows: more rows fit
      {40, 5, 5, 15, true},  // never more than fifteen, the link always there
  };
  ScopedLanguage english(UILanguage::kEnglish);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.findings);
    fillWorld(host_, c.findings);
    // The standard three flows are replaced, since the number of connections sets the height the
    // risk column has to fill.
    host_.flowList.clear();
    for (int i = 0; i < c.flows; ++i) {
      // Each flow is 60 older than the one before, which keeps the list newest first.
      host_.flowList.push_back(
          flow(static_cast<uint8_t>(i + 1), "Browser", "example.org", kNow - 60 * i));
    }
    // Created before the engine so that warnings raised while the engine and the screen load are
    // caught as well.
    harness::WarningCatcher warnings;
    auto engine = harness::makeEngine();
    harness::Shown shown = showScreen(*engine, "OverviewScreen", QSize(980, 800));
    ASSERT_TRUE(shown.error.isEmpty()) << shown.error.toStdString();
    QList<QQuickItem*> rows;
    collectVisible(shown.item, QStringLiteral("riskRow"), rows);
    EXPECT_GE(rows.size(), c.minRows);
    EXPECT_LE(rows.size(), c.maxRows);
    EXPECT_EQ(findVisible(shown.item, QStringLiteral("allFindingsLink")) != nullptr, c.link);
    QQuickItem* risks = findVisible(shown.item, QStringLiteral("recentRisks"));
    QQuickItem* flows = findVisible(shown.item, QStringLiteral("latestConnections"));
    ASSERT_NE(risks, nullptr);
    ASSERT_NE(flows, nullptr);
    EXPECT_EQ(risks->height(), flows->height());
    // The shown rows fit in the column.
    QQuickItem* list = findVisible(shown.item, QStringLiteral("riskList"));
    ASSERT_NE(list, nullptr);
    // The column and the list have different parents, so both rectangles are mapped to scene
    // coordinates before their edges are compared.
    const QRectF column = risks->mapRectToScene(QRectF(0, 0, risks->width(), risks->height()));
    const QRectF content = list->mapRectToScene(QRectF(0, 0, list->width(), list->height()));
    // Half a pixel of slack absorbs fractional layout positions.
    EXPECT_LE(content.bottom(), column.bottom() + 0.5);
    // The largest count that fits: one row more would not.
    const int shownRows = list->property("shownRows").toInt();
    EXPECT_EQ(shownRows, rows.size());
    // Only checked when the number shown is below both limits, the findings there are and fifteen.
    // With 3 findings and 3 rows there is no further row to try; with 40 findings and 9 rows, a
    // tenth must not fit.
    if (shownRows < std::min(c.findings, 15)) {
      QVariant more;
      // A function written in QML takes and returns QVariant when called from C++, hence the
      // argument types. It is asked for the height of one more row, which must exceed the space
      // available.
      QMetaObject::invokeMethod(list, "heightFor", Q_RETURN_ARG(QVariant, more),
                                Q_ARG(QVariant, shownRows + 1));
      EXPECT_GT(more.toReal(), list->property("available").toReal());
    }
    if (c.flows == 5 && c.findings == 10) {
      // Rows follow the state's order from the first finding on.
      EXPECT_EQ(harness::rowField(rows.front(), "risk", "id").toString(),
                QStringLiteral("finding-0"));
    }
    EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join('\n').toStdString();
  }
}

TEST_F(RulesOverviewQml, ClicksOnTheOverviewOpenTheFindingTheRulesAndTheFindings) {
  fillWorld(host_, 10);
  harness::WarningCatcher warnings;
  auto engine = harness::makeEngine();
  harness::Shown shown = showScreen(*engine, "OverviewScreen", QSize(980, 1000));
  ASSERT_TRUE(shown.error.isEmpty()) << shown.error.toStdString();
  QList<QQuickItem*> rows;
  collectVisible(shown.item, QStringLiteral("riskRow"), rows);
  // Fatal, because the next click indexes the second row.
  ASSERT_GE(rows.size(), 2);
  click(shown.window.get(), rows[1]);
  // Rows keep the host's order, so the second row is finding-1.
  EXPECT_EQ(host_.presented, std::optional<std::string>("finding-1"));
  // Each of the three clicks from here expects a different section, so a click that does nothing
  // leaves the earlier value and fails its check.
  click(shown.window.get(), findVisible(shown.item, QStringLiteral("allFindingsLink")));
  EXPECT_EQ(host_.section, ui::DashboardSection::kFindings);
  click(shown.window.get(), findVisible(shown.item, QStringLiteral("rulesCard")));
  EXPECT_EQ(host_.section, ui::DashboardSection::kRules);
  // The row is there because the filled state has seven dropped events to warn about.
  click(shown.window.get(), findVisible(shown.item, QStringLiteral("warningsRow")));
  EXPECT_EQ(host_.section, ui::DashboardSection::kSettings);
  EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join('\n').toStdString();
}

// The switches and the menu only ask: what they show follows the state.
TEST_F(RulesOverviewQml, RuleControlsAskAndShowTheStateOnly) {
  fillWorld(host_);
  harness::WarningCatcher warnings;
  auto engine = harness::makeEngine();
  harness::Shown shown = showScreen(*engine, "RulesScreen", QSize(980, 760));
  ASSERT_TRUE(shown.error.isEmpty()) << shown.error.toStdString();
  QList<QQuickItem*> rows;
  collectVisible(shown.item, QStringLiteral("ruleRow"), rows);
  ASSERT_EQ(rows.size(), 4);

  // Turning the beacon rule off sends the update; the switch stays on until the state says.
  QQuickItem* enable = findVisible(rows[0], QStringLiteral("enableSwitch"));
  click(shown.window.get(), enable);
  EXPECT_EQ(host_.ruleCalls,
            (std::vector<RuleCall>{{"NET-BEACON-001", false, RiskLevel::kHigh, false}}));
  // The host recorded the call but its rule is still enabled, so a switch that flipped on its own
  // would show here.
  EXPECT_TRUE(enable->property("on").toBool());

  // A disabled rule's severity menu and automatic blocking do nothing; its enable switch works.
  host_.ruleCalls.clear();
  click(shown.window.get(), findVisible(rows[2], QStringLiteral("autoBlockSwitch")));
  click(shown.window.get(), findVisible(rows[2], QStringLiteral("severityMenuButton")));
  EXPECT_TRUE(host_.ruleCalls.empty());
  click(shown.window.get(), findVisible(rows[2], QStringLiteral("enableSwitch")));
  EXPECT_EQ(host_.ruleCalls,
            (std::vector<RuleCall>{{"NET-RARE-PORT-001", true, std::nullopt, false}}));

  // Automatic blocking on asks first; cancelling sends nothing, confirming sends one update.
  host_.ruleCalls.clear();
  QQuickItem* autoBlock = findVisible(rows[0], QStringLiteral("autoBlockSwitch"));
  // Looked up as an object child, since a popup's content is not among the screen's visible items.
  QObject* dialog = shown.item->findChild<QObject*>(QStringLiteral("autoBlockDialog"));
  ASSERT_NE(dialog, nullptr);
  // Cancel comes first and the calls are not cleared in between, so the single call expected after
  // the loop shows that cancelling sent nothing.
  for (const char* button : {"cancelButton", "confirmButton"}) {
    click(shown.window.get(), autoBlock);
    ASSERT_TRUE(dialog->property("visible").toBool()) << button;
    auto* content = dialog->property("contentItem").value<QQuickItem*>();
    // The button's signal is raised directly instead of through a mouse click; pending events then
    // run before the next round clicks the switch again.
    QMetaObject::invokeMethod(harness::findItem(content, QString::fromLatin1(button)), "clicked");
    QCoreApplication::processEvents();
  }
  EXPECT_EQ(host_.ruleCalls,
            (std::vector<RuleCall>{{"NET-BEACON-001", true, RiskLevel::kHigh, true}}));
  EXPECT_FALSE(autoBlock->property("on").toBool());

  // The severity menu offers the five choices and sends the picked one.
  host_.ruleCalls.clear();
  click(shown.window.get(), findVisible(rows[1], QStringLiteral("severityMenuButton")));
  QList<QQuickItem*> choices;
  QObject* menu = rows[1]->findChild<QObject*>(QStringLiteral("severityMenu"));
  ASSERT_NE(menu, nullptr);
  collectVisible(menu->property("contentItem").value<QQuickItem*>(),
                 QStringLiteral("severityChoice"), choices);
  ASSERT_EQ(choices.size(), 5);
  // The choices start with the evidence's own severity and then rise from low, so index 2 is
  // medium. The rule's automatic blocking is on and has to stay on in the update.
  click(shown.window.get(), choices[2]);
  EXPECT_EQ(host_.ruleCalls,
            (std::vector<RuleCall>{{"APP-SIGN-001", true, RiskLevel::kMedium, true}}));
  EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join('\n').toStdString();
}

// The longest values both screens show: long rule titles and summaries, a rule missing every
// kind of data, every warning with large counts, a core failure, a long device name and
// findings whose titles and subjects run long.
void fillLongestWorld(FakeScreensHost& host) {
  // Starts from the normal state and lengthens it. This must come first: the code below changes
  // the fourth rule and writes through the storage value, and both exist only after the fill.
  fillWorld(host, 40);
  for (DetectionRule& r : host.ruleList) {
    r.title += " across several programs and destinations at once";
    r.summary +=
        " It looks at every connection of the last day and compares it with the "
        "program's usual destinations before it reports anything.";
  }
  // Index 3 is the sample rule that is already skipped; its two missing keys become eighteen,
  // giving the longest state line.
  host.ruleList[3].state = DetectionRule::Skipped{
      {"network_metadata", "application_attribution", "exact_byte_counters", "domain_attribution",
       "application_signature", "executable_path", "inbound_flows", "enforcement",
       "destination_enrichment", "launch_item_inventory", "application_inventory",
       "process_inventory", "listening_socket_inventory", "process_traffic_counters",
       "network_configuration", "security_posture", "system_extension_inventory",
       "device_management"}};
  host.ruleError =
      "Couldn't change the rule: core.invalid_rule_setting (the rule setting "
      "could not be stored because the database is locked by another process)";
  for (SecurityFinding& f : host.findingList) {
    f.title += " to a destination seen for the first time";
    // Only findings that have a subject get the long one. The others show their program instead,
    // so the long program name set next is tested in the same place.
    if (f.subject) *f.subject = "a-very-long-subdomain-name.of-a-content-delivery.example.com";
    f.application.name = "Extraordinarily Long Program Name For A Background Service";
  }
  host.thisDevice.name = "workstation-in-the-second-floor-meeting-room.office.example.org";
  host.thisDevice.operatingSystemVersion = "12.8 (bookworm), kernel 6.1.0-28-amd64";
  host.failure = "core.io: the core database could not be written because the disk is full";
  // Reads the failure text set on the line above, so the order of the two matters.
  host.status = MonitoringStatus::unavailable(*host.failure);
  host.limitError = "refused";
  host.storage->databaseBytes = 900ull * 1'048'576;
  host.storage->flowCount = 1'234'567'890;
  host.diagnostics.rejectedObservations = 12;
  // Larger than 32 bits can hold, which gives the warning text a ten-digit number to fit.
  host.droppedEvents = 9'876'543'210;
  host.steps = {{CollectionSetupStepID::kInstallLocation, CollectionSetupStepState::kDone},
                {CollectionSetupStepID::kApproveExtension, CollectionSetupStepState::kPending},
                {CollectionSetupStepID::kAllowFilter, CollectionSetupStepState::kPending},
                {CollectionSetupStepID::kConnect, CollectionSetupStepState::kPending}};
}

// Through the frame at the window's smallest size and a common one, in English with the
// longest values: every text of both screens is whole and stands apart.
TEST_F(RulesOverviewQml, EveryTextIsWholeAndApartAtTheSmallestWindow) {
  // The long values are in place before the helper shows anything, because filling the fields
  // notifies no one.
  fillLongestWorld(host_);
  testing::expectWholeTextsInSections(
      host_, controller_, {ui::DashboardSection::kOverview, ui::DashboardSection::kRules});
}

}  // namespace
}  // namespace velk::app::screens
