#pragma once

namespace velk::app {

// The offline location databases' state as the dashboard keeps it and the connection detail and
// the settings describe it: being opened, open, missing, or failed to open. (Which of the two
// databases a call names is LocationDatabaseKind, app/client/location_database_kind.h.)
enum class LocationDatabaseStatus { kOpening, kAvailable, kMissing, kFailed };

}  // namespace velk::app
