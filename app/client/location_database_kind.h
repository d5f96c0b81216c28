#pragma once

// The two location databases, as the core numbers them; apart from the core client so the
// location updater can name them without the client.

namespace velk::app {

enum class LocationDatabaseKind { kCity = 0, kAsn = 1 };

}  // namespace velk::app
