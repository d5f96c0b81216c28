/*
 * Checks the set-up card's presentation at three levels: the header for each status kind, the step
 * rows for chosen states, and the wording of the texts in both languages. Steps come either from
 * CollectionSetupStep::steps, which derives all four from a phase and two flags, or from a single
 * hand-made step where a test needs an exact id and state. Expected texts are literals, so each
 * test first fixes the language with a ScopedLanguage.
 */
#include "app/screens/rules_overview/collection_setup_checklist.h"

#include <gtest/gtest.h>

#include <string_view>

#include "app/model/test_language.h"

namespace velk::app::screens {
namespace {

using Kind = MonitoringStatus::Kind;
using State = CollectionSetupStepState;
using Trailing = SetupHeaderPresentation::Trailing;

// One row per status kind, seven in all, so a new kind needs a row here as well as a case in
// setupHeader.
TEST(SetupHeaderTest, StatusTable) {
  ScopedLanguage chinese(UILanguage::kSimplifiedChinese);
  struct Case {
    MonitoringStatus status;
    ui::VelkIcon icon;
    std::optional<ui::PaletteRole> color;
    const char* title;
    Trailing trailing;
    // An empty string stands for a header without a button.
    const char* button;
  };
  const Case cases[] = {
      {MonitoringStatus::of(Kind::kStopped), ui::VelkIcon::kChecklist, std::nullopt,
       "开始采集前需要完成以下步骤", Trailing::kStartButton, "开始采集"},
      {MonitoringStatus::of(Kind::kActivatingExtension), ui::VelkIcon::kChecklist, std::nullopt,
       "正在启动采集", Trailing::kProgress, ""},
      {MonitoringStatus::of(Kind::kAwaitingUserApproval), ui::VelkIcon::kHand,
       ui::PaletteRole::kOrange, "需要启动网络过滤服务", Trailing::kProgress, ""},
      {MonitoringStatus::of(Kind::kEnablingFilter), ui::VelkIcon::kHand, ui::PaletteRole::kOrange,
       "正在等待网络过滤服务", Trailing::kProgress, ""},
      {MonitoringStatus::of(Kind::kConnectingToProvider), ui::VelkIcon::kChecklist, std::nullopt,
       "正在启动采集", Trailing::kProgress, ""},
      {MonitoringStatus::of(Kind::kRunning), ui::VelkIcon::kChecklist, std::nullopt, "采集运行中",
       Trailing::kNothing, ""},
      {MonitoringStatus::unavailable("extension error 4"), ui::VelkIcon::kAlert,
       ui::PaletteRole::kRed, "采集没有启动", Trailing::kRetryButton, "重试"},
  };
  for (const Case& c : cases) {
    // The checks below are the same for each row, so the title is added to a failure's output to
    // tell which row failed. The two starting statuses share a title and look alike there.
    SCOPED_TRACE(c.title);
    const auto h = setupHeader(c.status);
    EXPECT_EQ(h.icon, c.icon);
    EXPECT_EQ(h.color, c.color);
    EXPECT_EQ(h.title, c.title);
    EXPECT_EQ(h.trailing, c.trailing);
    // Compared for the rows without a button too: text left over in a progress or running header
    // fails the test.
    EXPECT_EQ(h.buttonTitle, c.button);
    // Checked in both directions: the unavailable status must carry a reason and no other status
    // may.
    EXPECT_EQ(h.reason.has_value(), c.status.kind == Kind::kUnavailable);
  }
  // Declared while the Chinese scope is still open; locals are destroyed in reverse order, so this
  // one ends first. A Chinese reason under an English interface shows that the text passes through
  // unchanged.
  ScopedLanguage english(UILanguage::kEnglish);
  // The reason is shown as it comes, never translated.
  EXPECT_EQ(setupHeader(MonitoringStatus::unavailable("采集错误")).reason, "采集错误");
}

// The last flag is false, so the program is not in its install location: the first step is the one
// that needs the user and the three after it wait.
TEST(SetupStepsTest, StoppedOutsideTheApplicationsFolder) {
  ScopedLanguage chinese(UILanguage::kSimplifiedChinese);
  const auto rows =
      setupSteps(CollectionSetupStep::steps(CollectionSetupPhase::kStopped, false, false));
  // An assertion that stops the test, because the checks below index rows 0 to 3 and would read
  // past the end of a shorter vector.
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].state, State::kNeedsAction);
  EXPECT_EQ(rows[0].number, "1");
  EXPECT_EQ(rows[0].badgeColor, ui::PaletteRole::kOrange);
  EXPECT_TRUE(rows[0].badgeFilled);
  EXPECT_EQ(rows[0].buttonTitle, "在文件管理器中显示 Velk");
  EXPECT_EQ(rows[0].action, SetupStepAction::kShowInFileBrowser);
  EXPECT_TRUE(rows[0].detail.has_value());
  // The waiting steps keep their detail text but show no button, and their badge is an unfilled
  // number: i = 1 must show "2".
  for (int i = 1; i < 4; ++i) {
    EXPECT_EQ(rows[i].state, State::kPending);
    EXPECT_EQ(rows[i].number, std::to_string(i + 1));
    EXPECT_FALSE(rows[i].badgeFilled);
    EXPECT_FALSE(rows[i].badgeIcon.has_value());
    EXPECT_TRUE(rows[i].titleSecondary);
    EXPECT_FALSE(rows[i].buttonTitle.has_value());
    EXPECT_TRUE(rows[i].detail.has_value());
  }
}

// Feeds one step at a time, so a state can be paired with any id without finding a phase that
// produces it. The step's number is not checked here, since a lone step is 1 whatever its id.
TEST(SetupStepsTest, BadgesTitlesAndButtonsByState) {
  ScopedLanguage english(UILanguage::kEnglish);
  struct Case {
    CollectionSetupStepID id;
    State state;
    std::optional<ui::VelkIcon> icon;
    ui::PaletteRole color;
    bool semibold;
    bool detail;
    std::optional<std::string> button;
  };
  // The approval step appears in three states to show that its button depends on the state:
  // present when action is needed or the step failed, absent while pending. The failed connect
  // step shows the other half of the rule, that some steps have no button even then.
  const Case cases[] = {
      {CollectionSetupStepID::kInstallLocation, State::kDone, ui::VelkIcon::kCheckCircle,
       ui::PaletteRole::kGreen, false, false, std::nullopt},
      {CollectionSetupStepID::kApproveExtension, State::kNeedsAction, std::nullopt,
       ui::PaletteRole::kOrange, true, true, "Copy the start command"},
      {CollectionSetupStepID::kApproveExtension, State::kFailed, ui::VelkIcon::kXCircle,
       ui::PaletteRole::kRed, true, true, "Copy the start command"},
      {CollectionSetupStepID::kApproveExtension, State::kPending, std::nullopt,
       ui::PaletteRole::kSecondaryText, false, true, std::nullopt},
      {CollectionSetupStepID::kAllowFilter, State::kInProgress, std::nullopt,
       ui::PaletteRole::kAccent, true, true, std::nullopt},
      {CollectionSetupStepID::kConnect, State::kFailed, ui::VelkIcon::kXCircle,
       ui::PaletteRole::kRed, true, true, std::nullopt},
  };
  for (const Case& c : cases) {
    const CollectionSetupStep step{c.id, c.state};
    // The span covers the one local step. The rows come back by value and front() is copied into p
    // before that temporary vector is destroyed.
    const auto p = setupSteps(std::span(&step, 1)).front();
    EXPECT_EQ(p.badgeIcon, c.icon);
    EXPECT_EQ(p.badgeColor, c.color);
    EXPECT_EQ(p.titleSemibold, c.semibold);
    EXPECT_EQ(p.detail.has_value(), c.detail);
    EXPECT_EQ(p.buttonTitle, c.button);
  }
  // Here the program is in its install location. Titles depend on the step's id and not on its
  // state, so one phase is enough to check all four.
  const auto rows =
      setupSteps(CollectionSetupStep::steps(CollectionSetupPhase::kStopped, false, true));
  EXPECT_EQ(rows[0].title, "Run Velk from its install location");
  EXPECT_EQ(rows[1].title, "Start the network filter service");
  EXPECT_EQ(rows[2].title, "Turn on connection reports");
  EXPECT_EQ(rows[3].title, "Connect to the collection service");
  // Comparing the optional with a string also requires the detail to be present: an empty optional
  // is unequal to any string.
  EXPECT_EQ(rows[3].detail, "Connects automatically once the steps above are done.");
}

// Whatever state collection is in, the card never sends a Linux user to a macOS place, tool
// or feature: its steps name the filter service, the install location and the run command.
TEST(SetupStepsTest, EveryCardTextSpeaksLinux) {
  // Looked up as case-sensitive substrings, so a text with a longer word such as "Machine" would
  // also be rejected, through "Mac". The last Chinese entry spans the closing quotation mark, to
  // match the folder's name and not the bare word for application.
  constexpr std::string_view kMacWords[] = {
      "Mac",         "Finder", "Keychain", "System Settings", "Gatekeeper",
      "Login Items", "访达",   "钥匙串",   "系统设置",        "应用程序”文件夹"};
  auto expectLinux = [&](const std::string& text) {
    // Goes on after a match, so one run reports each listed word a text contains, printing the
    // whole text each time.
    for (std::string_view word : kMacWords) {
      EXPECT_EQ(text.find(word), std::string::npos) << text;
    }
  };
  // The status's own title and guidance are checked along with the header, since they are separate
  // texts.
  const MonitoringStatus statuses[] = {MonitoringStatus::of(Kind::kStopped),
                                       MonitoringStatus::of(Kind::kActivatingExtension),
                                       MonitoringStatus::of(Kind::kAwaitingUserApproval),
                                       MonitoringStatus::of(Kind::kEnablingFilter),
                                       MonitoringStatus::of(Kind::kConnectingToProvider),
                                       MonitoringStatus::of(Kind::kRunning)};
  const CollectionSetupPhase phases[] = {CollectionSetupPhase::kStopped,
                                         CollectionSetupPhase::kActivatingExtension,
                                         CollectionSetupPhase::kAwaitingExtensionApproval,
                                         CollectionSetupPhase::kEnablingFilter,
                                         CollectionSetupPhase::kConnecting,
                                         CollectionSetupPhase::kRunning};
  for (UILanguage language : {UILanguage::kSimplifiedChinese, UILanguage::kEnglish}) {
    // Lives for one pass of the loop, so the Chinese texts and then the English ones are read from
    // the same calls.
    ScopedLanguage scoped(language);
    for (const MonitoringStatus& status : statuses) {
      const SetupHeaderPresentation header = setupHeader(status);
      expectLinux(header.title);
      expectLinux(header.buttonTitle);
      expectLinux(status.title());
      expectLinux(status.guidance());
    }
    // Details are optional and the loop skips absent ones; without this count the check would pass
    // even if no row had any. It starts from zero for each language.
    size_t with_details = 0;
    for (CollectionSetupPhase phase : phases) {
      // Six phases with two flags make 24 step lists per language, which covers the steps in each
      // state those inputs can give.
      for (bool unavailable : {false, true}) {
        for (bool installed : {false, true}) {
          // The inner step list is needed only during the call; the rows own their strings and
          // live as long as the loop.
          for (const SetupStepPresentation& row :
               setupSteps(CollectionSetupStep::steps(phase, unavailable, installed))) {
            expectLinux(row.title);
            if (row.detail) {
              ++with_details;
              expectLinux(*row.detail);
            }
            if (row.buttonTitle) expectLinux(*row.buttonTitle);
          }
        }
      }
    }
    EXPECT_GT(with_details, 0u);
  }
  // The steps that need the user name the Linux ways.
  ScopedLanguage english(UILanguage::kEnglish);
  // Unavailable and not installed. The checks below dereference the details of the first two rows,
  // which relies on neither step being done, since a done step has none.
  const auto rows = setupSteps(
      CollectionSetupStep::steps(CollectionSetupPhase::kActivatingExtension, true, false));
  EXPECT_NE(rows[0].detail->find("sudo scripts/run"), std::string::npos) << *rows[0].detail;
  EXPECT_NE(rows[1].detail->find("velk-network-filter.service"), std::string::npos)
      << *rows[1].detail;
  EXPECT_NE(rows[1].detail->find("sudo scripts/run"), std::string::npos) << *rows[1].detail;
}

}  // namespace
}  // namespace velk::app::screens
