/*
 * Rebuilds what the card shows from the host's current monitoring status and steps. The status
 * goes through setupHeader into the scalar properties, the steps through setupSteps into rows for
 * steps_, and the last action's error comes straight from the controller. Enums and optionals
 * become strings on the way, so QML has no absent values to handle.
 */
#include "app/screens/rules_overview/collection_setup_presenter.h"

#include <optional>
#include <string>
#include <vector>

#include "app/screens/rules_overview/collection_setup_checklist.h"
#include "app/screens/screen_variants.h"

namespace velk::app::screens {

void CollectionSetupPresenter::recompute() {
  ScreensHost& host = controller()->host();
  const SetupHeaderPresentation header = setupHeader(host.monitoringStatus());
  QString trailing;
  switch (header.trailing) {
    case SetupHeaderPresentation::Trailing::kNothing:
      trailing = QStringLiteral("nothing");
      break;
    // Start and retry look the same to the view, which tells them apart by buttonTitle alone.
    case SetupHeaderPresentation::Trailing::kStartButton:
    case SetupHeaderPresentation::Trailing::kRetryButton:
      trailing = QStringLiteral("button");
      break;
    case SetupHeaderPresentation::Trailing::kProgress:
      trailing = QStringLiteral("progress");
      break;
  }
  QVariantList stepRows;
  const std::vector<CollectionSetupStep> model = host.setupSteps();
  for (const SetupStepPresentation& step : setupSteps(model)) {
    // The keys must match the ten fields given to steps_ in the header, or setRows warns. Absent
    // optionals therefore become empty strings and are not left out, and the action is named only
    // when there is a button to trigger it.
    stepRows.push_back(
        QVariantMap{{"number", qs(step.number)},
                    {"badgeIcon", step.badgeIcon ? iconName(*step.badgeIcon) : QString()},
                    {"badgeColor", roleVariant(step.badgeColor)},
                    {"badgeFilled", step.badgeFilled},
                    {"title", qs(step.title)},
                    {"titleSemibold", step.titleSemibold},
                    {"titleSecondary", step.titleSecondary},
                    {"detail", step.detail ? qs(*step.detail) : QString()},
                    {"buttonTitle", step.buttonTitle ? qs(*step.buttonTitle) : QString()},
                    {"action", step.buttonTitle ? stepActionName(step.action) : QString()}});
  }
  using P = CollectionSetupPresenter;
  assignAndNotify(this, icon_, iconName(header.icon), &P::iconChanged);
  // A header without a colour of its own falls back to the "text" role, so the property holds a
  // role name in either case.
  assignAndNotify(this, color_, header.color ? roleVariant(*header.color) : QStringLiteral("text"),
                  &P::colorChanged);
  assignAndNotify(this, title_, qs(header.title), &P::titleChanged);
  assignAndNotify(this, trailing_, std::move(trailing), &P::trailingChanged);
  assignAndNotify(this, buttonTitle_, qs(header.buttonTitle), &P::buttonTitleChanged);
  assignAndNotify(this, reason_, qs(header.reason.value_or("")), &P::reasonChanged);
  // QML holds the same model object throughout, the property being constant; changes reach it
  // through the model's own signals.
  steps_.setRows(stepRows);
  assignAndNotify(this, actionError_, qs(controller()->stepActionError()), &P::actionErrorChanged);
}

}  // namespace velk::app::screens
