/*
 * Turns risk levels, a program's standing and note texts into ready-to-draw values, localising
 * fixed texts at the moment of the call, with applicationRiskBadge falling back on riskBadge for
 * everything but an acknowledged standing so that both share one table of looks.
 */
#include "app/ui/badges.h"

#include "app/model/localization.h"

namespace velk::app::ui {

BadgePresentation riskBadge(std::optional<RiskLevel> level) {
  if (!level) return {localize("正常"), VelkIcon::kShieldCheck, VelkSwatch::blue, std::nullopt};
  switch (*level) {
    case RiskLevel::kLow:
      return {localize("低"), VelkIcon::kInfo, VelkSwatch::blue, std::nullopt};
    case RiskLevel::kMedium:
      return {localize("中"), VelkIcon::kAlert, VelkSwatch::orange, std::nullopt};
    case RiskLevel::kHigh:
      return {localize("高"), VelkIcon::kShieldAlert, VelkSwatch::red, std::nullopt};
    case RiskLevel::kCritical:
      return {localize("严重"), VelkIcon::kShieldBolt, VelkSwatch::purple, std::nullopt};
  }
  // Reached only by a value outside the four enumerators; the recursion ends at once because a
  // null level returns on the first line.
  return riskBadge(std::nullopt);
}

BadgePresentation applicationRiskBadge(const std::optional<RiskStanding>& standing) {
  if (!standing) return riskBadge(std::nullopt);
  if (!standing->isAcknowledged()) return riskBadge(standing->severityLevel());
  // Only an acknowledged standing gets here, so no severity is consulted.
  return {localize("风险确认"), VelkIcon::kSeal, VelkSwatch::green,
          localize("这个应用的风险发现都已被你认可，可在“我的决定”中撤销。")};
}

NotePresentation errorNote(std::string text) {
  return {std::move(text), VelkIcon::kAlert, 13, 6, PaletteRole::kRed, true};
}

NotePresentation pathOnlyTrustWarning() {
  return {
      localize(
          "这个程序没有开发者签名，Velk 只能按路径识别它：之后放到同一路径的其他程序也会被认可。"),
      VelkIcon::kAlert,
      13,
      6,
      PaletteRole::kOrange,
      false};
}

}  // namespace velk::app::ui
