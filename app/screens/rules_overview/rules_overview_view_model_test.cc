// The rules and overview screens over the application's own dashboard state and core client,
// with a fake core behind the client's C functions: the window opens on the overview, which
// shows the state's findings and latest connections; its rules card leads to the rules
// screen, where turning a rule off reaches the core as one rule-setting update and the row
// follows the core's answer; a refused change shows its error until the next one succeeds.

#include <QtQml/qqmlextensionplugin.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QQuickItem>
#include <QQuickWindow>
#include <variant>
#include <vector>

#include "app/client/testing/fake_core.h"
#include "app/model/test_language.h"
#include "app/screens/testing/dashboard_over_fake_core.h"
#include "app/screens/testing/window_support.h"
#include "app/ui/qml_harness.h"
#include "velk/v1/local_api.pb.h"

Q_IMPORT_QML_PLUGIN(Velk_ScreensPlugin)

namespace velk::app::screens {
namespace {

namespace harness = ui::testing;
using testing::click;
using testing::collectVisible;
using testing::findVisible;
using testing::turnUntil;
using ui::testing::rowField;

void addFinding(velk::v1::SnapshotResponse& snapshot, const char* id, const char* rule,
                velk::v1::Severity severity, const char* application, int64_t at_ms) {
  velk::v1::SecurityFinding* finding = snapshot.add_findings();
  finding->set_id(id);
  finding->set_rule_id(rule);
  finding->set_severity(severity);
  finding->set_application_id(application);
  finding->set_detected_at_unix_ms(at_ms);
}

void addRule(velk::v1::SnapshotResponse& snapshot, const char* id) {
  velk::v1::RuleStatus* rule = snapshot.add_rules();
  rule->set_rule_id(id);
  rule->set_state(velk::v1::RULE_STATE_ACTIVE);
}

// The rule row of this identifier on the rules screen, or null.
QQuickItem* ruleRow(QQuickItem* root, const char* id) {
  QList<QQuickItem*> rows;
  collectVisible(root, QStringLiteral("ruleRow"), rows);
  for (QQuickItem* row : rows) {
    if (rowField(row, "rule", "id").toString() == QString::fromLatin1(id)) return row;
  }
  return nullptr;
}

TEST(RulesAndOverviewOverTheDashboardState, OverviewShowsTheStateAndARuleChangeReachesTheCore) {
  harness::ensureGuiApplication();
  ScopedLanguage english(UILanguage::kEnglish);
  app::testing::FakeCore fake;
  const int64_t now_ms = QDateTime::currentMSecsSinceEpoch();
  testing::addSnapshotFlow(fake.snapshot, "6F9619FF-8B86-D011-B42D-00C04FC964FF", "Browser",
                           "/usr/lib/browser/browser", "example.org", now_ms - 60'000);
  testing::addSnapshotFlow(fake.snapshot, "6F9619FF-8B86-D011-B42D-00C04FC96501", "fetch-tool",
                           "/usr/local/bin/fetch-tool", "files.example.com", now_ms - 30'000);
  addFinding(fake.snapshot, "NET-BEACON-001|fetch", "NET-BEACON-001", velk::v1::SEVERITY_HIGH,
             "/usr/local/bin/fetch-tool", now_ms - 20'000);
  addFinding(fake.snapshot, "APP-SIGN-001|fetch", "APP-SIGN-001", velk::v1::SEVERITY_MEDIUM,
             "/usr/local/bin/fetch-tool", now_ms - 40'000);
  addRule(fake.snapshot, "NET-BEACON-001");
  addRule(fake.snapshot, "APP-SIGN-001");
  // The core keeps each accepted setting, as the real one does; it refuses while told to.
  bool refuse = false;
  std::vector<velk::v1::RuleSettingUpdate> updates;
  fake.onCall = [&](const app::testing::FakeCore::Call& call) {
    app::testing::FakeCore::Reply reply;
    if (call.function != "rule") return reply;
    velk::v1::RuleSettingUpdate update;
    if (!update.ParseFromString(call.input)) return reply;
    updates.push_back(update);
    if (refuse) {
      reply.ok = false;
      reply.error = "core.invalid_rule: the rule cannot change now";
      return reply;
    }
    for (velk::v1::RuleStatus& rule : *fake.snapshot.mutable_rules()) {
      if (rule.rule_id() != update.rule_id()) continue;
      rule.set_state(update.enabled() ? velk::v1::RULE_STATE_ACTIVE
                                      : velk::v1::RULE_STATE_DISABLED);
      rule.set_auto_block(update.auto_block());
    }
    return reply;
  };

  testing::DashboardOverFakeCore window(fake);
  ASSERT_NE(window.model, nullptr);
  viewmodel::DashboardViewModel* model = window.model.get();

  harness::WarningCatcher warnings;
  auto engine = harness::makeEngine();
  // Tall enough that the set-up checklist leaves the risks and connections in view.
  harness::Shown shown =
      testing::showFrame(*engine, window.frame.get(), window.controller.get(), QSize(1180, 1300));
  ASSERT_TRUE(shown.error.isEmpty()) << shown.error.toStdString();
  QQuickItem* root = shown.item;
  QCoreApplication::processEvents();

  // The window opens on the overview, with nothing to show yet.
  ASSERT_NE(findVisible(root, QStringLiteral("overviewScreen")), nullptr);
  EXPECT_NE(findVisible(root, QStringLiteral("noRisks")), nullptr);

  // The first snapshot: its findings in the state's order and its connections, newest first.
  model->refreshSnapshot();
  ASSERT_TRUE(turnUntil([&] {
    QList<QQuickItem*> risks;
    collectVisible(root, QStringLiteral("riskRow"), risks);
    return risks.size() == 2;
  }));
  QList<QQuickItem*> risks;
  collectVisible(root, QStringLiteral("riskRow"), risks);
  ASSERT_EQ(model->findings().size(), 2u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(rowField(risks[i], "risk", "id").toString(),
              QString::fromStdString(model->findings()[static_cast<size_t>(i)].id));
  }
  EXPECT_EQ(rowField(risks[0], "risk", "subtitle").toString(), QStringLiteral("fetch-tool"));
  QList<QQuickItem*> flows;
  collectVisible(root, QStringLiteral("latestFlow"), flows);
  ASSERT_EQ(flows.size(), static_cast<int>(model->flows().size()));
  for (int i = 0; i < flows.size(); ++i) {
    EXPECT_EQ(rowField(flows[i], "row", "program").toString(),
              QString::fromStdString(model->flows()[static_cast<size_t>(i)].application.name));
  }
  QQuickItem* rulesCard = findVisible(root, QStringLiteral("rulesCard"));
  ASSERT_NE(rulesCard, nullptr);
  EXPECT_EQ(rulesCard->property("value").toString(), QStringLiteral("2/2"));

  // A risk row opens its finding through the state.
  click(shown.window.get(), risks[1]);
  EXPECT_EQ(model->presentedFindingID(), model->findings()[1].id);
  model->setPresentedFindingID(std::nullopt);

  // The rules card leads to the rules screen.
  click(shown.window.get(), rulesCard);
  ASSERT_TRUE(turnUntil([&] { return findVisible(root, QStringLiteral("rulesScreen")); }));
  QQuickItem* beacon = ruleRow(root, "NET-BEACON-001");
  ASSERT_NE(beacon, nullptr);

  // Turning the rule off sends one update; the switch follows the core's answer.
  click(shown.window.get(), findVisible(beacon, QStringLiteral("enableSwitch")));
  ASSERT_TRUE(turnUntil(
      [&] { return std::holds_alternative<DetectionRule::Disabled>(model->rules()[0].state); }));
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0].rule_id(), "NET-BEACON-001");
  EXPECT_FALSE(updates[0].enabled());
  EXPECT_FALSE(updates[0].auto_block());
  EXPECT_FALSE(updates[0].has_severity_override());
  ASSERT_TRUE(turnUntil([&] {
    QQuickItem* row = ruleRow(root, "NET-BEACON-001");
    return row && !findVisible(row, QStringLiteral("enableSwitch"))->property("on").toBool();
  }));

  // A refused change leaves the rule as it was and shows why; the next success clears it.
  refuse = true;
  click(shown.window.get(),
        findVisible(ruleRow(root, "APP-SIGN-001"), QStringLiteral("enableSwitch")));
  ASSERT_TRUE(turnUntil([&] { return findVisible(root, QStringLiteral("ruleError")); }));
  EXPECT_TRUE(std::holds_alternative<DetectionRule::Active>(model->rules()[1].state));
  refuse = false;
  click(shown.window.get(),
        findVisible(ruleRow(root, "NET-BEACON-001"), QStringLiteral("enableSwitch")));
  ASSERT_TRUE(turnUntil([&] { return !findVisible(root, QStringLiteral("ruleError")); }));
  EXPECT_TRUE(std::holds_alternative<DetectionRule::Active>(model->rules()[0].state));
  EXPECT_EQ(fake.count("rule"), 3);

  EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join('\n').toStdString();
  shown.window.reset();
}

}  // namespace
}  // namespace velk::app::screens
