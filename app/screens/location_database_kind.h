#pragma once

namespace velk::app::screens {

// The offline location databases as the connection detail describes them: being opened, open,
// missing, or failed to open. The dashboard state keeps its databases' state in these terms.
enum class LocationDatabaseKind { kOpening, kAvailable, kMissing, kFailed };

}  // namespace velk::app::screens
