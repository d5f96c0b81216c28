/*
 * Bridges the C++ presentation functions to QML. A call arrives with a string key, which is turned
 * into an enum, passed to the free function that builds the presentation, and converted into a
 * value whose icons, swatches and palette roles are plain names. List rows take the same route
 * into nested maps. The texts come from functions that are not told `language_`, so the language
 * in force must be switched before setLanguage() makes the bindings run again.
 */
#include "app/ui/ui_presenter.h"

#include "app/model/localization.h"
#include "app/ui/controls.h"

namespace velk::app::ui {
namespace {

// Passes the length explicitly because a string_view need not end in a null character.
QString q(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

}  // namespace

// The braces fill the fields by position, here and in the converters below. Neighbouring fields
// are often all QString, so reordering the members in the header would still compile but swap
// their values.
UiBadge toUiBadge(const BadgePresentation& badge) {
  return {q(badge.text), q(rawValue(badge.icon)), q(swatchName(badge.swatch)),
          badge.help ? q(*badge.help) : QString()};
}

UiNote toUiNote(const NotePresentation& note) {
  return {q(note.text), q(rawValue(note.icon)),  note.iconSize,
          note.spacing, q(roleName(note.color)), note.selectable};
}

UiFlowDirection toUiFlowDirection(const FlowDirectionPresentation& direction) {
  return {q(rawValue(direction.icon)), q(roleName(direction.color))};
}

// Uses the same key names as the properties of UiFlowDirection, so QML reads an arrow alike from a
// row or from an invokable.
QVariantMap toVariant(const FlowDirectionPresentation& direction) {
  const UiFlowDirection value = toUiFlowDirection(direction);
  return {{"icon", value.icon}, {"color", value.color}};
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

// Every key is always present: a missing address or location becomes an empty string, since QML
// would read an absent key as undefined.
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

UiCollectionButton toUiCollectionButton(const CollectionButtonPresentation& button) {
  return {q(swatchName(button.fill)), q(rawValue(button.icon)), q(button.help), button.ring};
}

UiPresenter::UiPresenter(QObject* parent)
    : QObject(parent),
      language_(currentLanguage() == UILanguage::kEnglish ? QStringLiteral("en")
                                                          : QStringLiteral("zh-Hans")) {}

// Anything but "en" counts as "zh-Hans", so passing "fr" while Chinese is set changes nothing and
// emits nothing.
void UiPresenter::setLanguage(const QString& language) {
  const QString next = language == QStringLiteral("en") ? language : QStringLiteral("zh-Hans");
  if (next == language_) return;
  language_ = next;
  // Raised before the signal, so bindings woken by it already read the new number.
  ++revision_;
  emit revisionChanged();
}

// The `ui::` prefix is needed here and in the methods below: without it the name finds this
// member, which hides the free function.
UiBadge UiPresenter::riskBadge(const QString& level) const {
  return toUiBadge(ui::riskBadge(riskLevelFromRawValue(level.toStdString())));
}

// "acknowledged" is tested first because it is a standing, not a level. Text that is neither
// leaves the value empty.
UiBadge UiPresenter::applicationRiskBadge(const QString& standing) const {
  std::optional<RiskStanding> value;
  if (standing == QStringLiteral("acknowledged")) {
    value = RiskStanding::acknowledged();
  } else if (auto level = riskLevelFromRawValue(standing.toStdString())) {
    value = RiskStanding::severity(*level);
  }
  return toUiBadge(ui::applicationRiskBadge(value));
}

UiNote UiPresenter::errorNote(const QString& text) const {
  return toUiNote(ui::errorNote(text.toStdString()));
}

UiNote UiPresenter::pathOnlyTrustWarning() const { return toUiNote(ui::pathOnlyTrustWarning()); }

// Only the exact word "inbound" selects inbound; any other text is shown as outbound.
UiFlowDirection UiPresenter::flowDirection(const QString& direction, bool blocked) const {
  return toUiFlowDirection(flowDirectionIcon(
      direction == QStringLiteral("inbound") ? FlowDirection::kInbound : FlowDirection::kOutbound,
      blocked));
}

QString UiPresenter::clearSearchHelp() const { return q(localize("清除搜索")); }

QVariantList UiPresenter::sections() const {
  QVariantList out;
  for (DashboardSection s : allDashboardSections()) {
    out.push_back(QVariant::fromValue(
        UiSection{q(sectionKey(s)), q(ui::sectionTitle(s)), q(rawValue(sectionIcon(s)))}));
  }
  return out;
}

// An unknown key gives an empty string.
QString UiPresenter::sectionTitle(const QString& key) const {
  for (DashboardSection s : allDashboardSections()) {
    if (q(sectionKey(s)) == key) return q(ui::sectionTitle(s));
  }
  return {};
}

// Starts from stopped, so an unknown phase shows the stopped button.
UiCollectionButton UiPresenter::collectionButton(const QString& phase) const {
  CollectionPhase p = CollectionPhase::kStopped;
  if (phase == q(collectionPhaseKey(CollectionPhase::kStarting))) p = CollectionPhase::kStarting;
  if (phase == q(collectionPhaseKey(CollectionPhase::kRunning))) p = CollectionPhase::kRunning;
  return toUiCollectionButton(ui::collectionButton(p));
}

UiButtonStyle UiPresenter::buttonStyle(const QString& kind) const {
  // An unknown kind falls back to primary.
  const ButtonStyle style =
      ui::buttonStyle(buttonKindFromName(kind.toStdString()).value_or(ButtonKind::kPrimary));
  // White is not taken from the palette, so when whiteForeground is set the style's own foreground
  // role is ignored.
  return {style.font == VelkFont::kBody ? QStringLiteral("body") : QStringLiteral("bodyStrong"),
          style.mediumWeight,
          style.whiteForeground ? QStringLiteral("white") : q(roleName(style.foreground)),
          q(roleName(style.fill)), style.border};
}

double UiPresenter::buttonOpacity(bool enabled, bool pressed) const {
  return ui::buttonOpacity(enabled, pressed);
}

}  // namespace velk::app::ui
