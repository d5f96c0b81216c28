/*
 * Moves a presenter to another controller: drops the old one's connections, subscribes to the new,
 * runs the hook, announces the change, then recomputes.
 */
#include "app/screens/screen_presenter.h"

namespace velk::app::screens {

void ScreenPresenter::setController(ScreensController* controller) {
  if (controller_ == controller) return;
  if (controller_) disconnect(controller_, nullptr, this, nullptr);
  controller_ = controller;
  if (controller_)
    connect(controller_, &ScreensController::changed, this, &ScreenPresenter::update);
  controllerSet();
  emit controllerChanged();
  update();
}

}  // namespace velk::app::screens
