// The names found in the location database folder decide which files are opened and which are
// removed; any name must be read without fault, and a name taken as a month must rebuild to
// itself. Moments from the input exercise the month texts of the update candidates.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/services/location_database_updater.h"

using velk::app::LocationDatabaseKind;
using velk::app::services::fileStem;
using velk::app::services::LocationDatabaseUpdater;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string name(reinterpret_cast<const char*>(data), size);
  for (LocationDatabaseKind kind : {LocationDatabaseKind::kCity, LocationDatabaseKind::kAsn}) {
    if (auto month = LocationDatabaseUpdater::installedMonth(name, kind)) {
      if (month->size() != 7 || (*month)[4] != '-') std::abort();
      if (std::string(fileStem(kind)) + "-" + *month + ".mmdb" != name) std::abort();
    }
  }
  if (size >= 8) {
    int64_t seconds = 0;
    std::memcpy(&seconds, data, sizeof seconds);
    // The clock holds about ±292 years around 1970 in nanoseconds; keep within it.
    seconds %= int64_t{9'000'000'000};
    const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
    auto months = LocationDatabaseUpdater::candidateMonths(now);
    if (months.size() != 2 || months[0] != LocationDatabaseUpdater::monthText(now)) std::abort();
    if (months[1] > months[0] && months[0].size() == months[1].size()) std::abort();
  }
  return 0;
}
