/*
 * Translates the dashboard state's location database kind into the screens' own enum, case by
 * case.
 */
#include "app/screens/view_model_screens_host.h"

namespace velk::app::screens {

LocationDatabaseKind ViewModelScreensHost::locationDatabase() const {
  using Kind = viewmodel::LocationDatabaseState::Kind;
  switch (model_.locationDatabase().kind) {
    case Kind::kOpening:
      return LocationDatabaseKind::kOpening;
    case Kind::kAvailable:
      return LocationDatabaseKind::kAvailable;
    case Kind::kMissing:
      return LocationDatabaseKind::kMissing;
    case Kind::kFailed:
      return LocationDatabaseKind::kFailed;
  }
  // Only a value outside the enumerators gets here, and it is then reported as missing.
  return LocationDatabaseKind::kMissing;
}

}  // namespace velk::app::screens
