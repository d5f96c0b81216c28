/*
 * Checks the frame's fixed tables (sections, phases, the button's looks) and then the decisions
 * that act on a model. The table tests compare each value with a written-out expectation, setting
 * the interface language before they read translated text. The logic tests run against a fake that
 * holds plain state and appends a word to one list for each change asked of it. A test can
 * therefore check both the resulting state and the order in which the frame asked for it.
 */
#include "app/ui/frame.h"

#include <gtest/gtest.h>

#include <vector>

#include "app/model/test_language.h"

namespace velk::app::ui {
namespace {

using Kind = MonitoringStatus::Kind;

TEST(DashboardSection, TitlesAndIconsInSidebarOrder) {
  struct Case {
    DashboardSection section;
    const char* key;
    const char* chinese;
    const char* english;
    VelkIcon icon;
  };
  // The rows stand in sidebar order, and row i is compared with section i, so moving a section
  // means moving its row here too.
  const Case cases[] = {
      {DashboardSection::kOverview, "overview", "概览", "Overview", VelkIcon::kGrid},
      {DashboardSection::kApplications, "applications", "应用", "App", VelkIcon::kApp},
      {DashboardSection::kConnections, "connections", "连接", "Connections",
       VelkIcon::kConnections},
      {DashboardSection::kFindings, "findings", "风险发现", "Findings", VelkIcon::kShieldAlert},
      {DashboardSection::kRules, "rules", "检测规则", "Detection rules", VelkIcon::kSliders},
      {DashboardSection::kBlocking, "blocking", "我的决定", "My decisions", VelkIcon::kHand},
      {DashboardSection::kSettings, "settings", "设置", "Settings", VelkIcon::kGear},
  };
  // An assertion, not an expectation: with differing sizes the loop below would index past the end
  // of the section list.
  ASSERT_EQ(allDashboardSections().size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.key);
    EXPECT_EQ(allDashboardSections()[i], c.section);
    EXPECT_EQ(sectionKey(c.section), c.key);
    EXPECT_EQ(sectionIcon(c.section), c.icon);
    {
      // The inner block ends the Chinese scope before the English one is made, so the two never
      // overlap.
      ScopedLanguage zh(UILanguage::kSimplifiedChinese);
      EXPECT_EQ(sectionTitle(c.section), c.chinese);
    }
    ScopedLanguage en(UILanguage::kEnglish);
    EXPECT_EQ(sectionTitle(c.section), c.english);
  }
}

TEST(CollectionPhase, FromEveryStatusAndWhatAClickDoes) {
  struct Case {
    MonitoringStatus status;
    CollectionPhase phase;
    CollectionToggle click;
  };
  // Both unavailable rows expect the same result, with a reason text and with an empty one: the
  // kind decides, not the text. The four starting kinds share one phase, and a click on any of
  // them stops.
  const Case cases[] = {
      {MonitoringStatus::of(Kind::kStopped), CollectionPhase::kStopped, CollectionToggle::kStart},
      {MonitoringStatus::unavailable("no core"), CollectionPhase::kStopped,
       CollectionToggle::kStart},
      {MonitoringStatus::unavailable(""), CollectionPhase::kStopped, CollectionToggle::kStart},
      {MonitoringStatus::of(Kind::kActivatingExtension), CollectionPhase::kStarting,
       CollectionToggle::kStop},
      {MonitoringStatus::of(Kind::kAwaitingUserApproval), CollectionPhase::kStarting,
       CollectionToggle::kStop},
      {MonitoringStatus::of(Kind::kEnablingFilter), CollectionPhase::kStarting,
       CollectionToggle::kStop},
      {MonitoringStatus::of(Kind::kConnectingToProvider), CollectionPhase::kStarting,
       CollectionToggle::kStop},
      {MonitoringStatus::of(Kind::kRunning), CollectionPhase::kRunning, CollectionToggle::kStop},
  };
  for (const Case& c : cases) {
    // A failure names the row by the number of its status kind; the two unavailable rows therefore
    // show the same trace.
    SCOPED_TRACE(static_cast<int>(c.status.kind));
    EXPECT_EQ(collectionPhase(c.status), c.phase);
    EXPECT_EQ(collectionToggle(c.status), c.click);
  }
}

// These words are matched as text outside the C++ type system, so a changed spelling would still
// compile; this test is what notices it.
TEST(CollectionPhase, KeysThatQmlAndThePresentersShare) {
  EXPECT_EQ(collectionPhaseKey(CollectionPhase::kStopped), "stopped");
  EXPECT_EQ(collectionPhaseKey(CollectionPhase::kStarting), "starting");
  EXPECT_EQ(collectionPhaseKey(CollectionPhase::kRunning), "running");
}

TEST(CollectionButton, LookOfEachPhase) {
  ScopedLanguage en(UILanguage::kEnglish);
  EXPECT_EQ(
      collectionButton(CollectionPhase::kStopped),
      (CollectionButtonPresentation{VelkSwatch::blue, VelkIcon::kPlay, "Start collection", false}));
  // Starting and running share the pause icon, so colour, help text and ring are what tell them
  // apart; the ring belongs to running alone.
  EXPECT_EQ(collectionButton(CollectionPhase::kStarting),
            (CollectionButtonPresentation{VelkSwatch::orange, VelkIcon::kPause,
                                          "Starting; click to cancel", false}));
  EXPECT_EQ(collectionButton(CollectionPhase::kRunning),
            (CollectionButtonPresentation{VelkSwatch::green, VelkIcon::kPause, "Pause collection",
                                          true}));
  ScopedLanguage zh(UILanguage::kSimplifiedChinese);
  // Only the help text is checked again in Chinese, because the other fields carry no words.
  EXPECT_EQ(collectionButton(CollectionPhase::kStarting).help, "正在启动，点击取消");
}

// Records what the frame asks of the dashboard state.
class FakeFrameModel : public DashboardFrameModel {
 public:
  DashboardSection selectedSection() const override { return section; }
  void setSelectedSection(DashboardSection s) override {
    section = s;
    calls.push_back("section");
  }
  MonitoringStatus monitoringStatus() const override { return status; }
  std::optional<std::string> alertBannerFindingID() const override { return banner; }
  // The word is chosen from the stored value, since the argument has already been moved from. An
  // id records "present", an empty optional "unpresent".
  void setPresentedFindingID(std::optional<std::string> id) override {
    presented = std::move(id);
    calls.push_back(presented ? "present" : "unpresent");
  }
  // Holding an id is not enough: it must also be in the findings list. With "gone" presented and
  // only "other" listed, the answer is false.
  bool hasPresentedFinding() const override {
    if (!presented) return false;
    for (const auto& id : findings) {
      if (id == *presented) return true;
    }
    return false;
  }
  // Starting and stopping are only recorded; the status stays as the test set it, so a test moves
  // it by hand between clicks.
  void startMonitoring() override { calls.push_back("start"); }
  void stopMonitoring() override { calls.push_back("stop"); }
  // The banner is really cleared, so logic that dismissed it before reading its finding id would
  // have nothing left to present.
  void dismissAlertBanner() override {
    banner.reset();
    calls.push_back("dismiss");
  }

  DashboardSection section = DashboardSection::kOverview;
  MonitoringStatus status;
  std::optional<std::string> banner;
  std::optional<std::string> presented;
  std::vector<std::string> findings;
  std::vector<std::string> calls;
};

TEST(DashboardFrameLogic, ToggleReadsTheStatusAtTheClick) {
  FakeFrameModel model;
  DashboardFrameLogic logic(model);
  // One logic object serves three clicks while the status changes beneath it: unavailable gives
  // "start", enabling the filter "stop", running "stop". A status remembered from construction
  // would fail this.
  model.status = MonitoringStatus::unavailable("why");
  logic.toggleCollection();
  model.status = MonitoringStatus::of(Kind::kEnablingFilter);
  logic.toggleCollection();
  model.status = MonitoringStatus::of(Kind::kRunning);
  logic.toggleCollection();
  EXPECT_EQ(model.calls, (std::vector<std::string>{"start", "stop", "stop"}));
}

TEST(DashboardFrameLogic, OpeningTheBannerShowsFindingsPresentsAndDismissesInOrder) {
  FakeFrameModel model;
  DashboardFrameLogic logic(model);
  model.banner = "f1";
  model.findings = {"f1"};
  logic.openAlertBanner();
  // The whole list is compared, so an extra call or a swapped pair fails as well as a lacking one.
  EXPECT_EQ(model.calls, (std::vector<std::string>{"section", "present", "dismiss"}));
  EXPECT_EQ(model.section, DashboardSection::kFindings);
  EXPECT_EQ(model.banner, std::nullopt);
  EXPECT_TRUE(logic.sheetPresented());
}

// The section still changes and the banner still goes, although its finding is no longer listed;
// only the sheet stays shut.
TEST(DashboardFrameLogic, BannerWhoseFindingLeftOpensNoSheet) {
  FakeFrameModel model;
  DashboardFrameLogic logic(model);
  model.banner = "gone";
  model.findings = {"other"};
  logic.openAlertBanner();
  EXPECT_EQ(model.section, DashboardSection::kFindings);
  EXPECT_EQ(model.banner, std::nullopt);
  EXPECT_FALSE(logic.sheetPresented());
}

TEST(DashboardFrameLogic, SheetClosingClearsThePresentedFindingAndOpeningChangesNothing) {
  FakeFrameModel model;
  DashboardFrameLogic logic(model);
  model.presented = "f1";
  model.findings = {"f1"};
  logic.sheetPresentationChanged(true);
  EXPECT_EQ(model.presented, "f1");
  // The empty list shows that an opening report does not even set the same id again.
  EXPECT_TRUE(model.calls.empty());
  logic.sheetPresentationChanged(false);
  EXPECT_EQ(model.presented, std::nullopt);
  EXPECT_FALSE(logic.sheetPresented());
  logic.dismissAlertBanner();
  // Only the last entry is looked at, because closing the sheet has already recorded "unpresent".
  EXPECT_EQ(model.calls.back(), "dismiss");
}

}  // namespace
}  // namespace velk::app::ui
