/*
 * Pins the text, icon, swatch and help of the badges and notes in Chinese and English. The
 * expected texts are written out as literals, so a changed translation fails here as well as a
 * changed mapping. Where two functions must agree, their results are compared with each other
 * instead.
 */
#include "app/ui/badges.h"

#include <gtest/gtest.h>

#include "app/model/test_language.h"

namespace velk::app::ui {
namespace {

TEST(RiskBadge, EachLevelAndNoFindingInBothLanguages) {
  struct Case {
    std::optional<RiskLevel> level;
    const char* chinese;
    const char* english;
    VelkIcon icon;
    VelkSwatch swatch;
  };
  // The null level stands in the same table as the four real ones, so the no-finding look is held
  // to the same checks.
  const Case cases[] = {
      {RiskLevel::kLow, "低", "Low", VelkIcon::kInfo, VelkSwatch::blue},
      {RiskLevel::kMedium, "中", "Medium", VelkIcon::kAlert, VelkSwatch::orange},
      {RiskLevel::kHigh, "高", "High", VelkIcon::kShieldAlert, VelkSwatch::red},
      {RiskLevel::kCritical, "严重", "Critical", VelkIcon::kShieldBolt, VelkSwatch::purple},
      {std::nullopt, "正常", "Normal", VelkIcon::kShieldCheck, VelkSwatch::blue},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.english);
    {
      // The inner block destroys zh before en is created, so the two language overrides do not
      // overlap.
      ScopedLanguage zh(UILanguage::kSimplifiedChinese);
      // Comparing the whole struct also proves that a plain risk badge has no hover help.
      EXPECT_EQ(riskBadge(c.level), (BadgePresentation{c.chinese, c.icon, c.swatch, std::nullopt}));
    }
    ScopedLanguage en(UILanguage::kEnglish);
    EXPECT_EQ(riskBadge(c.level), (BadgePresentation{c.english, c.icon, c.swatch, std::nullopt}));
  }
}

TEST(ApplicationRiskBadge, StandingMapsToRiskBadgeOrApproved) {
  ScopedLanguage en(UILanguage::kEnglish);
  // No standing looks exactly like a risk badge without a level.
  EXPECT_EQ(applicationRiskBadge(std::nullopt), riskBadge(std::nullopt));
  // Going through allRiskLevels() brings a newly listed level under this check without an edit
  // here.
  for (RiskLevel level : allRiskLevels()) {
    EXPECT_EQ(applicationRiskBadge(RiskStanding::severity(level)), riskBadge(level));
  }
  const BadgePresentation approved = applicationRiskBadge(RiskStanding::acknowledged());
  EXPECT_EQ(approved.text, "Risk approved");
  EXPECT_EQ(approved.icon, VelkIcon::kSeal);
  EXPECT_EQ(approved.swatch, VelkSwatch::green);
  // The optional is compared with a plain text, so missing help fails too.
  EXPECT_EQ(approved.help,
            "You approved all of this app's findings. You can revoke that in My decisions.");
  ScopedLanguage zh(UILanguage::kSimplifiedChinese);
  EXPECT_EQ(applicationRiskBadge(RiskStanding::acknowledged()).text, "风险确认");
}

TEST(Notes, ErrorNoteShowsItsTextUnchangedAndSelectable) {
  ScopedLanguage en(UILanguage::kEnglish);
  // A Chinese text that the table would translate stays as given.
  const NotePresentation note = errorNote("本地 Velk Core 不可用。");
  EXPECT_EQ(note.text, "本地 Velk Core 不可用。");
  EXPECT_EQ(note.icon, VelkIcon::kAlert);
  EXPECT_EQ(note.iconSize, 13);
  EXPECT_EQ(note.spacing, 6);
  EXPECT_EQ(note.color, PaletteRole::kRed);
  EXPECT_TRUE(note.selectable);
  // An empty error stays an empty line; no default text is put in its place.
  EXPECT_EQ(errorNote("").text, "");
}

TEST(Notes, PathOnlyWarningIsLocalisedOrangeAndNotSelectable) {
  ScopedLanguage en(UILanguage::kEnglish);
  const NotePresentation warning = pathOnlyTrustWarning();
  EXPECT_EQ(warning.text,
            "This program has no developer signature, so Velk can only identify it by path: any "
            "other program later placed at the same path will be approved too.");
  EXPECT_EQ(warning.color, PaletteRole::kOrange);
  EXPECT_FALSE(warning.selectable);
  ScopedLanguage zh(UILanguage::kSimplifiedChinese);
  // The start of the sentence is enough to show that the text is looked up on each call, in the
  // language then in force.
  EXPECT_TRUE(pathOnlyTrustWarning().text.starts_with("这个程序没有开发者签名"));
}

}  // namespace
}  // namespace velk::app::ui
