/*
 * Pins down how collection status and setup steps turn into what the checklist displays. The
 * header tests feed one MonitoringStatus at a time to setupHeader, while the step tests feed
 * setupSteps either the list derived from a phase or a single hand-made step. Expected texts are
 * literal, so each test fixes the interface language before it asks for a presentation.
 */
#include "app/screens/collection_setup_checklist.h"

#include <gtest/gtest.h>

#include "app/model/test_language.h"

namespace velk::app::screens {
namespace {

using Kind = MonitoringStatus::Kind;
using State = CollectionSetupStepState;
using Trailing = SetupHeaderPresentation::Trailing;

// Three kinds of trailing element are told apart here: a button when the user can start or retry,
// progress while a start is under way, and nothing once collection runs.
TEST(SetupHeaderTest, StatusTable) {
  ScopedLanguage chinese(UILanguage::kSimplifiedChinese);
  struct Case {
    MonitoringStatus status;
    ui::VelkIcon icon;
    // Empty when the header asks for no colour of its own; only the approval, filter and
    // unavailable cases set one.
    std::optional<ui::PaletteRole> color;
    const char* title;
    Trailing trailing;
    // An empty string where the trailing element is not a button.
    const char* button;
  };
  const Case cases[] = {
      {MonitoringStatus::of(Kind::kStopped), ui::VelkIcon::kChecklist, std::nullopt,
       "开始采集前需要完成以下步骤", Trailing::kStartButton, "开始采集"},
      {MonitoringStatus::of(Kind::kActivatingExtension), ui::VelkIcon::kChecklist, std::nullopt,
       "正在启动采集", Trailing::kProgress, ""},
      {MonitoringStatus::of(Kind::kAwaitingUserApproval), ui::VelkIcon::kHand,
       ui::PaletteRole::kOrange, "需要你在系统设置中允许", Trailing::kProgress, ""},
      {MonitoringStatus::of(Kind::kEnablingFilter), ui::VelkIcon::kHand, ui::PaletteRole::kOrange,
       "需要你在 macOS 弹窗中点击“允许”", Trailing::kProgress, ""},
      {MonitoringStatus::of(Kind::kConnectingToProvider), ui::VelkIcon::kChecklist, std::nullopt,
       "正在启动采集", Trailing::kProgress, ""},
      {MonitoringStatus::of(Kind::kRunning), ui::VelkIcon::kChecklist, std::nullopt, "采集运行中",
       Trailing::kNothing, ""},
      {MonitoringStatus::unavailable("extension error 4"), ui::VelkIcon::kAlert,
       ui::PaletteRole::kRed, "采集没有启动", Trailing::kRetryButton, "重试"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    const auto h = setupHeader(c.status);
    EXPECT_EQ(h.icon, c.icon);
    EXPECT_EQ(h.color, c.color);
    EXPECT_EQ(h.title, c.title);
    EXPECT_EQ(h.trailing, c.trailing);
    EXPECT_EQ(h.buttonTitle, c.button);
    // The reason belongs to the unavailable status alone, so every other row must leave it unset.
    EXPECT_EQ(h.reason.has_value(), c.status.kind == Kind::kUnavailable);
  }
  ScopedLanguage english(UILanguage::kEnglish);
  // The reason is shown as it comes, never translated.
  EXPECT_EQ(setupHeader(MonitoringStatus::unavailable("采集错误")).reason, "采集错误");
}

// The first step needs action here, so it alone gets a filled badge and a button, and the three
// after it wait.
TEST(SetupStepsTest, StoppedOutsideTheApplicationsFolder) {
  ScopedLanguage chinese(UILanguage::kSimplifiedChinese);
  const auto rows =
      setupSteps(CollectionSetupStep::steps(CollectionSetupPhase::kStopped, false, false));
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].state, State::kNeedsAction);
  EXPECT_EQ(rows[0].number, "1");
  EXPECT_EQ(rows[0].badgeColor, ui::PaletteRole::kOrange);
  EXPECT_TRUE(rows[0].badgeFilled);
  EXPECT_EQ(rows[0].buttonTitle, "在访达中显示 Velk");
  EXPECT_EQ(rows[0].action, SetupStepAction::kShowInFileBrowser);
  EXPECT_TRUE(rows[0].detail.has_value());
  // Waiting steps keep their number and their explanation but offer nothing to press, so the user
  // is led through them in order.
  for (int i = 1; i < 4; ++i) {
    EXPECT_EQ(rows[i].state, State::kPending);
    // Numbers count from one: row index 1 shows "2" and index 3 shows "4".
    EXPECT_EQ(rows[i].number, std::to_string(i + 1));
    EXPECT_FALSE(rows[i].badgeFilled);
    EXPECT_FALSE(rows[i].badgeIcon.has_value());
    EXPECT_TRUE(rows[i].titleSecondary);
    EXPECT_FALSE(rows[i].buttonTitle.has_value());
    EXPECT_TRUE(rows[i].detail.has_value());
  }
}

// Each case builds one step directly, which reaches states such as failed without having to find a
// phase that produces them.
TEST(SetupStepsTest, BadgesTitlesAndButtonsByState) {
  ScopedLanguage english(UILanguage::kEnglish);
  struct Case {
    CollectionSetupStepID id;
    State state;
    // Set for done and failed only; in the other states the badge has no icon.
    std::optional<ui::VelkIcon> icon;
    ui::PaletteRole color;
    // Done and pending titles stay regular; steps that need action, run or have failed stand out.
    bool semibold;
    bool detail;
    // Depends on both step and state: approval offers its button when it needs action or has
    // failed but not while pending, and a failed connection offers none.
    std::optional<std::string> button;
  };
  const Case cases[] = {
      {CollectionSetupStepID::kInstallLocation, State::kDone, ui::VelkIcon::kCheckCircle,
       ui::PaletteRole::kGreen, false, false, std::nullopt},
      {CollectionSetupStepID::kApproveExtension, State::kNeedsAction, std::nullopt,
       ui::PaletteRole::kOrange, true, true, "Open System Settings"},
      {CollectionSetupStepID::kApproveExtension, State::kFailed, ui::VelkIcon::kXCircle,
       ui::PaletteRole::kRed, true, true, "Open System Settings"},
      {CollectionSetupStepID::kApproveExtension, State::kPending, std::nullopt,
       ui::PaletteRole::kSecondaryText, false, true, std::nullopt},
      {CollectionSetupStepID::kAllowFilter, State::kInProgress, std::nullopt,
       ui::PaletteRole::kAccent, true, true, std::nullopt},
      {CollectionSetupStepID::kConnect, State::kFailed, ui::VelkIcon::kXCircle,
       ui::PaletteRole::kRed, true, true, std::nullopt},
  };
  for (const Case& c : cases) {
    const CollectionSetupStep step{c.id, c.state};
    // The front element is copied out, because the returned list is a temporary that ends with
    // this statement.
    const auto p = setupSteps(std::span(&step, 1)).front();
    EXPECT_EQ(p.badgeIcon, c.icon);
    EXPECT_EQ(p.badgeColor, c.color);
    EXPECT_EQ(p.titleSemibold, c.semibold);
    EXPECT_EQ(p.detail.has_value(), c.detail);
    EXPECT_EQ(p.buttonTitle, c.button);
  }
  // The real step list fixes the order as well as the titles: install location, extension, filter,
  // connection.
  const auto rows =
      setupSteps(CollectionSetupStep::steps(CollectionSetupPhase::kStopped, false, true));
  EXPECT_EQ(rows[0].title, "Move to the Applications folder");
  EXPECT_EQ(rows[1].title, "Allow the network extension");
  EXPECT_EQ(rows[2].title, "Allow content filtering");
  EXPECT_EQ(rows[3].title, "Connect to the collection service");
  EXPECT_EQ(rows[3].detail, "Connects automatically once the steps above are done.");
}

}  // namespace
}  // namespace velk::app::screens
