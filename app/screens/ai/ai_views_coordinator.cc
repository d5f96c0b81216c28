/*
 * Stores the views' callback and hooks the coordinator's change notice to it.
 */
#include "app/screens/ai/ai_views_coordinator.h"

namespace velk::app::screens {

void AiCoordinatorViews::setOnChange(std::function<void()> onChange) {
  onChange_ = std::move(onChange);
  ai_.setOnChange([this] { changed(); });
}

}  // namespace velk::app::screens
