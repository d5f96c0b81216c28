// The dashboard state with its real services over the real core client, whose C functions are
// the fake core's: decisions reach the core and come back as snapshots, new findings become
// notifications and a banner, and summaries come out in the view model's order.

#include "app/viewmodel/dashboard_composition.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/client/testing/fake_core.h"
#include "app/client/velk_core_client.h"
#include "app/model/localization.h"
#include "app/viewmodel/dashboard_view_model.h"
#include "app/viewmodel/testing/fakes.h"
#include "platform/exec/manual_executor.h"
#include "velk/v1/local_api.pb.h"

namespace velk::app::viewmodel {
namespace {

using CoreFake = app::testing::FakeCore;
using testing::FakeInventory;
using testing::FakeNotificationCenter;
using testing::FakeProvider;
using testing::TempSettings;

std::string flowID(int n) {
  char text[40];
  std::snprintf(text, sizeof text, "11111111-1111-4111-8111-%012d", n);
  return text;
}

class DashboardCompositionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setCurrentLanguage(UILanguage::kEnglish);
    std::string pattern =
        (std::filesystem::temp_directory_path() / "velk-composition-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    home_ = pattern;
    // A tiny core: block updates change the block list of the next snapshot.
    fake_.onCall = [this](const CoreFake::Call& call) {
      CoreFake::Reply reply;
      if (call.function != "block") return reply;
      if (refuseBlocks_) return CoreFake::Reply{false, refuseBlocks_, std::nullopt};
      velk::v1::BlockUpdate update;
      if (!update.ParseFromString(call.input)) return CoreFake::Reply{false, "core.bad: x", {}};
      auto* list = fake_.snapshot.mutable_blocked_programs();
      for (int i = 0; i < list->size(); ++i) {
        if (list->Get(i).executable_path() == update.executable_path()) {
          list->DeleteSubrange(i, 1);
          break;
        }
      }
      if (update.blocked()) {
        velk::v1::BlockedProgram* program = list->Add();
        program->set_executable_path(update.executable_path());
        if (update.has_rule_id()) program->set_rule_id(update.rule_id());
      }
      return reply;
    };
  }
  void TearDown() override {
    model_.reset();
    pump();
    EXPECT_EQ(fake_.outstanding(), 0);
    std::filesystem::remove_all(home_);
  }

  void make() {
    VelkCoreClient::Options options;
    options.mainExecutor = &main_;
    options.coreQueue = &coreQueue_;
    options.functions = &fake_.functions();
    options.dataHome = [this] { return std::optional<std::filesystem::path>(home_); };
    auto client = VelkCoreClient::create(std::move(options));
    ASSERT_TRUE(client.ok());
    DashboardViewModel::Dependencies deps;
    deps.main = &main_;
    deps.defaults = &settings_.settings();
    deps.provider = provider_;
    deps.core = std::shared_ptr<VelkCoreClient>(std::move(client).value());
    deps.inventory = std::make_shared<FakeInventory>();
    deps.notifications = notifications_;
    deps.summaryLocale = QLocale(QLocale::English, QLocale::UnitedStates);
    model_ = viewmodel::composeDashboard(std::move(deps));
    pump();
  }
  void pump() {
    while (coreQueue_.run_until_idle() + main_.run_until_idle() > 0) {
    }
  }
  void refresh() {
    model_->refreshSnapshot();
    pump();
  }
  void addFlow(int n, const std::string& app, const std::string& name) {
    velk::v1::NetworkFlow* flow = fake_.snapshot.add_flows();
    flow->set_id(flowID(n));
    flow->set_last_seen_unix_ms(1'800'000'000'000 + n);
    flow->mutable_application()->set_stable_id(app);
    flow->mutable_application()->set_display_name(name);
    flow->mutable_destination()->set_ip_address("192.0.2." + std::to_string(n));
    flow->mutable_destination()->set_port(443);
  }
  void addFinding(const std::string& id, velk::v1::Severity severity,
                  std::optional<std::string> app = std::nullopt) {
    velk::v1::SecurityFinding* finding = fake_.snapshot.add_findings();
    finding->set_id(id);
    finding->set_rule_id("NET-001");
    finding->set_severity(severity);
    if (app) finding->set_application_id(*app);
  }

  platform::FakeClock clock_{1'800'000'000'000};
  platform::ManualExecutor main_{clock_};
  platform::ManualExecutor coreQueue_{clock_};
  CoreFake fake_;
  std::filesystem::path home_;
  TempSettings settings_;
  std::shared_ptr<FakeProvider> provider_ = std::make_shared<FakeProvider>();
  std::shared_ptr<FakeNotificationCenter> notifications_ =
      std::make_shared<FakeNotificationCenter>();
  std::optional<std::string> refuseBlocks_;
  std::shared_ptr<DashboardViewModel> model_;
};

TEST_F(DashboardCompositionTest, BlockIsSavedListedHandedToTheFilterAndRevoked) {
  make();
  refresh();
  ASSERT_EQ(provider_->handedOver.size(), 1u);  // the first snapshot's empty list

  model_->setBlocked("/usr/bin/nc", true, "NET-001");
  pump();
  EXPECT_EQ(fake_.count("block"), 1);
  EXPECT_TRUE(model_->isBlocked("/usr/bin/nc"));
  EXPECT_FALSE(model_->isBlocked("/usr/bin/nc2"));
  ASSERT_EQ(model_->blockedPrograms().size(), 1u);
  EXPECT_EQ(model_->blockedPrograms()[0].executablePath, "/usr/bin/nc");
  EXPECT_EQ(provider_->handedOver.back(), std::vector<std::string>{"/usr/bin/nc"});
  EXPECT_FALSE(model_->blockUpdateError().has_value());

  model_->setBlocked("/usr/bin/nc", false);
  pump();
  EXPECT_FALSE(model_->isBlocked("/usr/bin/nc"));
  EXPECT_TRUE(model_->blockedPrograms().empty());
  EXPECT_TRUE(provider_->handedOver.back().empty());
}

TEST_F(DashboardCompositionTest, RefusedBlockShowsItsTextAndKeepsTheList) {
  struct Case {
    std::string coreError;
    std::string shown;
  };
  for (const Case& c :
       {Case{
            "core.not_blockable: a system program",
            localize("这是系统程序，或位于 App Translocation 临时路径中的程序，Velk 不会阻断它。")},
        Case{"core.io: disk full", ""}}) {
    SCOPED_TRACE(c.coreError);
    make();
    refresh();
    refuseBlocks_ = c.coreError;
    model_->setBlocked("/bin/ls", true);
    pump();
    ASSERT_TRUE(model_->blockUpdateError().has_value());
    if (!c.shown.empty()) {
      EXPECT_EQ(*model_->blockUpdateError(), c.shown);
    } else {
      // Another failure shows the error's own description, not the system-program text.
      EXPECT_NE(model_->blockUpdateError()->find("disk full"), std::string::npos);
    }
    EXPECT_TRUE(model_->blockedPrograms().empty());
    refuseBlocks_.reset();
    // The next success clears the text.
    model_->setBlocked("/bin/ls", true);
    pump();
    EXPECT_FALSE(model_->blockUpdateError().has_value());
    EXPECT_TRUE(model_->isBlocked("/bin/ls"));
    fake_.snapshot.clear_blocked_programs();
  }
}

// An error line is made from its error: a change of language (the cell first, then the stored
// setting, as the language card does) shows it in the new language at once, with no new
// answer from the core.
TEST_F(DashboardCompositionTest, ErrorLinesFollowAChangeOfLanguage) {
  const std::string notBlockable =
      "这是系统程序，或位于 App Translocation 临时路径中的程序，Velk 不会阻断它。";
  setCurrentLanguage(UILanguage::kSimplifiedChinese);
  make();
  refresh();
  refuseBlocks_ = "core.not_blockable: a system program";
  model_->setBlocked("/bin/ls", true);
  pump();
  ASSERT_EQ(model_->blockUpdateError(), notBlockable);
  const int calls = fake_.count("block");

  setCurrentLanguage(UILanguage::kEnglish);
  settings_.settings().set(std::string(kAppLanguageDefaultsKey), std::string("en"));
  EXPECT_EQ(model_->blockUpdateError(), localize(notBlockable));
  EXPECT_NE(*model_->blockUpdateError(), notBlockable);
  EXPECT_EQ(fake_.count("block"), calls);
  // A success clears it for good: the next change of language brings nothing back.
  refuseBlocks_.reset();
  model_->setBlocked("/bin/ls", true);
  pump();
  EXPECT_FALSE(model_->blockUpdateError().has_value());
  setCurrentLanguage(UILanguage::kSimplifiedChinese);
  settings_.settings().set(std::string(kAppLanguageDefaultsKey), std::string("zh-Hans"));
  EXPECT_FALSE(model_->blockUpdateError().has_value());
}

TEST_F(DashboardCompositionTest, NewHighFindingPostsOneAlertAndRaisesTheBanner) {
  make();
  // The first snapshot only fills what is known: an old finding is never announced.
  addFinding("old", velk::v1::SEVERITY_CRITICAL);
  refresh();
  EXPECT_TRUE(notifications_->posted.empty());
  EXPECT_FALSE(model_->alertBanner().has_value());
  EXPECT_EQ(model_->notificationsAllowed(), std::optional<bool>(true));

  addFinding("new", velk::v1::SEVERITY_HIGH);
  refresh();
  ASSERT_EQ(notifications_->posted.size(), 1u);
  EXPECT_EQ(notifications_->posted[0].identifier, "new");
  EXPECT_EQ(notifications_->posted[0].findingID, std::optional<std::string>("new"));
  ASSERT_TRUE(model_->alertBanner().has_value());
  EXPECT_EQ(model_->alertBanner()->id, "new");

  // The same findings again: nothing is posted a second time.
  refresh();
  EXPECT_EQ(notifications_->posted.size(), 1u);

  // The banner goes 10 seconds after it appeared while notifications are deliverable.
  main_.advance(std::chrono::seconds(9));
  EXPECT_TRUE(model_->alertBanner().has_value());
  main_.advance(std::chrono::seconds(1));
  EXPECT_FALSE(model_->alertBanner().has_value());
}

TEST_F(DashboardCompositionTest, FindingsBelowTheMinimumLevelPostNothingAndRaiseNoBanner) {
  settings_.settings().set(std::string(kAlertMinimumLevelDefaultsKey), std::string("high"));
  make();
  refresh();
  addFinding("medium", velk::v1::SEVERITY_MEDIUM);
  refresh();
  EXPECT_TRUE(notifications_->posted.empty());
  EXPECT_FALSE(model_->alertBanner().has_value());
}

TEST_F(DashboardCompositionTest, OpeningANotificationPresentsItsFindingAndRemovesTheBanner) {
  notifications_->state = {true, false};  // not deliverable: the banner would stay
  make();
  refresh();
  addFinding("f1", velk::v1::SEVERITY_HIGH);
  refresh();
  ASSERT_TRUE(model_->alertBanner().has_value());
  main_.advance(std::chrono::seconds(60));
  EXPECT_TRUE(model_->alertBanner().has_value());
  ASSERT_TRUE(notifications_->open);
  notifications_->open("f1");
  EXPECT_EQ(model_->selectedSection(), DashboardSection::kFindings);
  EXPECT_EQ(model_->presentedFindingID(), std::optional<std::string>("f1"));
  EXPECT_EQ(model_->presentedFinding()->id, "f1");
  EXPECT_FALSE(model_->alertBanner().has_value());
}

TEST_F(DashboardCompositionTest, WithoutANotificationServiceAlertsStayInTheWindow) {
  notifications_.reset();  // the desktop has none
  make();
  EXPECT_EQ(model_->notificationsAllowed(), std::optional<bool>(false));
  // The cause goes with the state, for the settings screen to say.
  ASSERT_TRUE(model_->notificationAuthorization().has_value());
  EXPECT_EQ(model_->notificationAuthorization()->cause, services::NotificationCause::noService);
  refresh();
  addFinding("f1", velk::v1::SEVERITY_CRITICAL);
  refresh();
  ASSERT_TRUE(model_->alertBanner().has_value());
  EXPECT_EQ(model_->alertBanner()->id, "f1");
  // Nothing reached the user elsewhere, so the banner does not time out.
  main_.advance(std::chrono::seconds(60));
  EXPECT_TRUE(model_->alertBanner().has_value());
}

TEST_F(DashboardCompositionTest, SummariesFollowTheViewModelsOrder) {
  make();
  addFlow(1, "app.ten", "App 10");
  addFlow(2, "app.two", "app 2");
  addFlow(3, "app.one", "App 1");
  addFlow(4, "app.two", "app 2");
  refresh();
  std::vector<std::string> names;
  for (const auto& summary : model_->applicationSummaries()) names.push_back(summary.id());
  // Numbers by value, letter case ignored.
  EXPECT_EQ(names, (std::vector<std::string>{"app.one", "app.two", "app.ten"}));
  EXPECT_EQ(model_->applicationSummaries()[1].connectionCount, 2);

  // A program with a high finding moves ahead of those without.
  addFinding("f1", velk::v1::SEVERITY_HIGH, "app.ten");
  refresh();
  names.clear();
  for (const auto& summary : model_->applicationSummaries()) names.push_back(summary.id());
  EXPECT_EQ(names, (std::vector<std::string>{"app.ten", "app.one", "app.two"}));
}

}  // namespace
}  // namespace velk::app::viewmodel
