// The findings screen over the application's own dashboard state and core client, with a fake
// core behind the client's C functions: the stored findings are announced by the banner and
// show as cards, the banner and a card open a finding's sheet, blocking its program reaches the
// core and the network filter's block list, and approving a behaviour takes its findings off the
// list while the hidden count shows. Every step goes through the real state, the client's worker
// thread and back.

#include <QtQml/qqmlextensionplugin.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <algorithm>
#include <functional>
#include <memory>

#include "app/client/testing/fake_core.h"
#include "app/model/test_language.h"
#include "app/screens/findings/findings_presenters.h"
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
using testing::collectVisible;
using testing::countVisible;
using testing::findVisible;
using testing::sheetContent;
using testing::turnUntil;
using viewmodel::DashboardViewModel;

constexpr char kToolPath[] = "/opt/tools/bin/uploader";
constexpr char kSigner[] = "team_signed:ABCDE12345";

void addFlow(velk::v1::SnapshotResponse& snapshot, const char* id, int64_t at_ms) {
  velk::v1::NetworkFlow* flow = snapshot.add_flows();
  flow->set_id(id);
  flow->set_first_seen_unix_ms(at_ms - 30'000);
  flow->set_last_seen_unix_ms(at_ms);
  flow->mutable_application()->set_stable_id(kToolPath);
  flow->mutable_application()->set_display_name("uploader");
  flow->mutable_application()->set_executable_path(kToolPath);
  flow->mutable_application()->set_process_id(812);
  flow->mutable_destination()->set_hostname("files.example.com");
  flow->mutable_destination()->set_ip_address("203.0.113.9");
  flow->mutable_destination()->set_port(443);
  flow->set_bytes_sent(25'000'000);
  flow->set_bytes_received(3200);
}

velk::v1::SecurityFinding* addFinding(velk::v1::SnapshotResponse& snapshot, const char* id,
                                      const char* rule, velk::v1::Severity severity,
                                      int64_t at_ms) {
  velk::v1::SecurityFinding* finding = snapshot.add_findings();
  finding->set_id(id);
  finding->set_rule_id(rule);
  finding->set_severity(severity);
  finding->set_application_id(kToolPath);
  finding->set_detected_at_unix_ms(at_ms);
  return finding;
}

// Answers the core's decisions the way the core does: a block goes on its block list; an
// approval hides that rule's findings for that program and counts them.
void decideLikeTheCore(app::testing::FakeCore& fake, const app::testing::FakeCore::Call& call) {
  velk::v1::SnapshotResponse& snapshot = fake.snapshot;
  testing::applyBlockUpdate(snapshot, call);
  if (call.function == "trust") {
    velk::v1::TrustUpdate update;
    if (!update.ParseFromString(call.input) || !update.trusted()) return;
    auto* findings = snapshot.mutable_findings();
    uint32_t hidden = 0;
    for (int i = findings->size() - 1; i >= 0; --i) {
      const velk::v1::SecurityFinding& finding = findings->Get(i);
      if (finding.rule_id() == update.rule_id() &&
          finding.trust_subject().executable_path() == update.subject().executable_path() &&
          finding.trust_subject().signer() == update.subject().signer()) {
        findings->DeleteSubrange(i, 1);
        ++hidden;
      }
    }
    velk::v1::TrustedBehavior* behavior = snapshot.add_trusted_behaviors();
    behavior->set_rule_id(update.rule_id());
    *behavior->mutable_subject() = update.subject();
    behavior->set_trusted_at_unix_ms(1797418000000);
    behavior->set_suppressed_findings(hidden);
  }
}

// Presses the sheet's button and confirms the dialog it opens.
void pressAndConfirm(QQuickItem* sheet, const QString& button, const char* dialogName) {
  testing::press(testing::findVisible(sheet, button));
  testing::answerDialog(sheet, dialogName);
}

TEST(FindingsOverTheDashboardState, OpenBlockAndApproveAStoredFinding) {
  harness::ensureGuiApplication();
  ScopedLanguage english(UILanguage::kEnglish);
  app::testing::FakeCore fake;
  const int64_t now_ms = QDateTime::currentMSecsSinceEpoch();
  addFlow(fake.snapshot, "6F9619FF-8B86-D011-B42D-00C04FC964FF", now_ms - 60'000);
  addFlow(fake.snapshot, "6F9619FF-8B86-D011-B42D-00C04FC96500", now_ms - 120'000);
  addFinding(fake.snapshot, "NET-RARE-PORT-001|uploader", "NET-RARE-PORT-001",
             velk::v1::SEVERITY_MEDIUM, now_ms - 90'000);
  fake.onCall = [&fake](const app::testing::FakeCore::Call& call) {
    decideLikeTheCore(fake, call);
    return app::testing::FakeCore::Reply{};
  };

  testing::DashboardOverFakeCore dashboard(fake);
  ASSERT_NE(dashboard.model, nullptr);
  DashboardViewModel* model = dashboard.model.get();
  viewmodel::testing::FakeProvider* filter = dashboard.filter.get();

  ScreensController& controller = *dashboard.controller;
  ui::DashboardFramePresenter& presenter = *dashboard.frame;
  model->refreshSnapshot();
  ASSERT_TRUE(turnUntil([&] { return model->findings().size() == 1; }));

  harness::WarningCatcher warnings;
  auto engine = harness::makeEngine();
  harness::Shown shown = testing::showFrame(*engine, &presenter, &controller);
  ASSERT_TRUE(shown.error.isEmpty()) << shown.error.toStdString();
  QQuickItem* root = shown.item;

  // The first snapshot is what the user already knew; a finding new in the next one is
  // announced by the banner, whose view opens the findings section and that finding's sheet.
  // "Done" closes the sheet.
  velk::v1::SecurityFinding* beacon =
      addFinding(fake.snapshot, "NET-BEACON-001|uploader", "NET-BEACON-001",
                 velk::v1::SEVERITY_HIGH, now_ms - 30'000);
  beacon->add_related_flow_ids("6F9619FF-8B86-D011-B42D-00C04FC964FF");
  beacon->add_related_flow_ids("6F9619FF-8B86-D011-B42D-00C04FC96500");
  beacon->set_related_flow_count(2);
  beacon->set_blockable_executable_path(kToolPath);
  beacon->mutable_trust_subject()->set_executable_path(kToolPath);
  beacon->mutable_trust_subject()->set_signer(kSigner);
  model->refreshSnapshot();
  ASSERT_TRUE(turnUntil([&] { return model->findings().size() == 2; }));
  ASSERT_TRUE(
      turnUntil([&] { return findVisible(root, QStringLiteral("findingBanner")) != nullptr; }));
  EXPECT_EQ(model->alertBanner()->id, "NET-BEACON-001|uploader");
  QMetaObject::invokeMethod(findVisible(root, QStringLiteral("findingBanner")), "open");
  ASSERT_TRUE(turnUntil([&] { return sheetContent(root) != nullptr; }));
  EXPECT_EQ(model->selectedSection(), ui::DashboardSection::kFindings);
  EXPECT_EQ(model->presentedFindingID(), "NET-BEACON-001|uploader");
  EXPECT_FALSE(model->alertBanner().has_value());
  QQuickItem* done = findVisible(sheetContent(root), QStringLiteral("doneButton"));
  ASSERT_NE(done, nullptr);
  QMetaObject::invokeMethod(done, "clicked");
  ASSERT_TRUE(turnUntil([&] { return sheetContent(root) == nullptr; }));
  EXPECT_EQ(model->presentedFindingID(), std::nullopt);

  ASSERT_TRUE(turnUntil([&] { return countVisible(root, QStringLiteral("findingCard")) == 2; }));

  // The high finding's button opens its sheet with its two connections.
  QList<QQuickItem*> cards;
  collectVisible(root, QStringLiteral("findingCard"), cards);
  const auto high = std::find_if(cards.begin(), cards.end(), [](QQuickItem* card) {
    return harness::rowField(card, "finding", "id").toString() ==
           QStringLiteral("NET-BEACON-001|uploader");
  });
  ASSERT_NE(high, cards.end());
  QQuickItem* view = findVisible(*high, QStringLiteral("viewDetailButton"));
  ASSERT_NE(view, nullptr);
  QMetaObject::invokeMethod(view, "clicked");
  ASSERT_TRUE(turnUntil([&] { return sheetContent(root) != nullptr; }));
  EXPECT_EQ(model->presentedFindingID(), "NET-BEACON-001|uploader");
  QQuickItem* sheet = sheetContent(root);
  // The sheet's presenter reads the state with the screens' next refresh.
  ASSERT_TRUE(turnUntil([&] { return countVisible(sheet, QStringLiteral("sheetFlow")) == 2; }));

  // Block after confirming: the core gets the update, the filter the new block list, and the
  // sheet, still open, shows the blocked row.
  pressAndConfirm(sheet, QStringLiteral("findingBlockButton"), "findingBlockDialog");
  ASSERT_TRUE(turnUntil([&] { return model->isBlocked(kToolPath); }));
  EXPECT_EQ(fake.count("block"), 1);
  EXPECT_EQ(filter->currentBlockList(), std::vector<std::string>{kToolPath});
  ASSERT_TRUE(turnUntil(
      [&] { return findVisible(sheet, QStringLiteral("findingBlockedRow")) != nullptr; }));
  EXPECT_EQ(sheetContent(root), sheet);

  // Approve after confirming: the finding leaves the list, the sheet closes, the hidden count
  // shows, and the block stays.
  pressAndConfirm(sheet, QStringLiteral("findingApproveButton"), "findingApproveDialog");
  ASSERT_TRUE(turnUntil([&] { return model->findings().size() == 1; }));
  EXPECT_EQ(fake.count("trust"), 1);
  ASSERT_TRUE(turnUntil([&] { return sheetContent(root) == nullptr; }));
  // The closed sheet is reported once the frame's bindings settle.
  EXPECT_TRUE(turnUntil([&] { return !model->presentedFindingID().has_value(); }));
  ASSERT_TRUE(turnUntil([&] { return countVisible(root, QStringLiteral("findingCard")) == 1; }));
  QQuickItem* note = findVisible(root, QStringLiteral("hiddenNote"));
  ASSERT_NE(note, nullptr);
  EXPECT_EQ(
      note->property("text").toString(),
      QStringLiteral("1 approved finding isn't shown here. You can revoke it in My decisions."));
  EXPECT_TRUE(model->isBlocked(kToolPath));

  EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join('\n').toStdString();
  shown.window.reset();
}

}  // namespace
}  // namespace velk::app::screens
