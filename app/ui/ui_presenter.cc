#include "app/ui/ui_presenter.h"

#include "app/model/localization.h"
#include "app/ui/controls.h"

namespace velk::app::ui {
namespace {

QString q(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

}  // namespace

QVariantMap toVariant(const BadgePresentation& badge) {
  return {{"text", q(badge.text)},
          {"icon", q(rawValue(badge.icon))},
          {"swatch", q(swatchName(badge.swatch))},
          {"help", badge.help ? q(*badge.help) : QString()}};
}

QVariantMap toVariant(const NotePresentation& note) {
  return {{"text", q(note.text)},
          {"icon", q(rawValue(note.icon))},
          {"iconSize", note.iconSize},
          {"spacing", note.spacing},
          {"color", q(roleName(note.color))},
          {"selectable", note.selectable}};
}

QVariantMap toVariant(const FlowDirectionPresentation& direction) {
  return {{"icon", q(rawValue(direction.icon))}, {"color", q(roleName(direction.color))}};
}

QVariantMap toVariant(const DestinationContextLabelPresentation& label) {
  QVariantList lines;
  for (const auto& line : label.detailLines) {
    lines.push_back(QVariantMap{{"title", q(line.title)}, {"text", q(line.text)}});
  }
  return {{"line", q(label.line)},
          {"hasButton", label.hasButton},
          {"buttonHelp", q(label.buttonHelp)},
          {"detailLines", lines},
          {"caveat", q(label.caveat)}};
}

QVariantMap toVariant(const FlowRowPresentation& row) {
  return {{"direction", toVariant(row.direction)},
          {"program", q(row.program)},
          {"destination", q(row.destination)},
          {"address", row.address ? q(*row.address) : QString()},
          {"context", toVariant(row.context)},
          {"location", row.location ? q(*row.location) : QString()},
          {"transportAndState", q(row.transportAndState)},
          {"bytes", q(row.bytes)},
          {"time", q(row.time)}};
}

QVariantMap toVariant(const CollectionButtonPresentation& button) {
  return {{"swatch", q(swatchName(button.fill))},
          {"icon", q(rawValue(button.icon))},
          {"help", q(button.help)},
          {"ring", button.ring}};
}

UiPresenter::UiPresenter(QObject* parent)
    : QObject(parent),
      language_(currentLanguage() == UILanguage::kEnglish ? QStringLiteral("en")
                                                          : QStringLiteral("zh-Hans")) {}

void UiPresenter::setLanguage(const QString& language) {
  const QString next = language == QStringLiteral("en") ? language : QStringLiteral("zh-Hans");
  if (next == language_) return;
  language_ = next;
  ++revision_;
  emit revisionChanged();
}

QVariantMap UiPresenter::riskBadge(const QString& level) const {
  return toVariant(ui::riskBadge(riskLevelFromRawValue(level.toStdString())));
}

QVariantMap UiPresenter::applicationRiskBadge(const QString& standing) const {
  std::optional<RiskStanding> value;
  if (standing == QStringLiteral("acknowledged")) {
    value = RiskStanding::acknowledged();
  } else if (auto level = riskLevelFromRawValue(standing.toStdString())) {
    value = RiskStanding::severity(*level);
  }
  return toVariant(ui::applicationRiskBadge(value));
}

QVariantMap UiPresenter::errorNote(const QString& text) const {
  return toVariant(ui::errorNote(text.toStdString()));
}

QVariantMap UiPresenter::pathOnlyTrustWarning() const {
  return toVariant(ui::pathOnlyTrustWarning());
}

QVariantMap UiPresenter::flowDirection(const QString& direction, bool blocked) const {
  return toVariant(flowDirectionIcon(
      direction == QStringLiteral("inbound") ? FlowDirection::kInbound : FlowDirection::kOutbound,
      blocked));
}

QString UiPresenter::clearSearchHelp() const { return q(localize("清除搜索")); }

QVariantList UiPresenter::sections() const {
  QVariantList out;
  for (DashboardSection s : allDashboardSections()) {
    out.push_back(QVariantMap{{"key", q(sectionKey(s))},
                              {"title", q(ui::sectionTitle(s))},
                              {"icon", q(rawValue(sectionIcon(s)))}});
  }
  return out;
}

QString UiPresenter::sectionTitle(const QString& key) const {
  for (DashboardSection s : allDashboardSections()) {
    if (q(sectionKey(s)) == key) return q(ui::sectionTitle(s));
  }
  return {};
}

QVariantMap UiPresenter::collectionButton(const QString& phase) const {
  CollectionPhase p = CollectionPhase::kStopped;
  if (phase == q(collectionPhaseKey(CollectionPhase::kStarting))) p = CollectionPhase::kStarting;
  if (phase == q(collectionPhaseKey(CollectionPhase::kRunning))) p = CollectionPhase::kRunning;
  return toVariant(ui::collectionButton(p));
}

QVariantMap UiPresenter::buttonStyle(const QString& kind) const {
  const ButtonStyle style =
      ui::buttonStyle(buttonKindFromName(kind.toStdString()).value_or(ButtonKind::kPrimary));
  return {{"font",
           style.font == VelkFont::kBody ? QStringLiteral("body") : QStringLiteral("bodyStrong")},
          {"medium", style.mediumWeight},
          {"foreground",
           style.whiteForeground ? QStringLiteral("white") : q(roleName(style.foreground))},
          {"fill", q(roleName(style.fill))},
          {"border", style.border}};
}

double UiPresenter::buttonOpacity(bool enabled, bool pressed) const {
  return ui::buttonOpacity(enabled, pressed);
}

}  // namespace velk::app::ui
