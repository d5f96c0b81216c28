// The boundary calls whose engine side is not built yet. Each refuses plainly, after the
// boundary has already checked its arguments, and is replaced here by the real operation as
// it lands.

#include "core/api/engine_calls.h"

namespace velk::api {
namespace {

// Location support reports through its own error family, so the application's handling of
// a database it cannot open already covers it.
constexpr std::string_view kNoLocationSupport = "location database support is not available yet";

}  // namespace

Result<Bytes> ai_exchange_protobuf(CoreState& state, AiExchange exchange, ByteView input, int64_t now) {
  return errors::core::not_available("AI analysis");
}

Status open_location_databases(CoreState& state, const std::string& city_path, const std::string& asn_path) {
  return errors::geoip::open_failed(LocationDatabaseKind::kCity, kNoLocationSupport);
}

Result<std::optional<Bytes>> locate_protobuf(CoreState& state, const IpAddress& address, bool chinese_names) {
  // No location databases can be open yet, and without them every lookup finds nothing.
  return std::optional<Bytes>{};
}

Result<uint64_t> build_epoch(const std::string& path, LocationDatabaseKind kind) {
  return errors::geoip::open_failed(kind, kNoLocationSupport);
}

Result<uint64_t> install_gzip(const std::string& source_path, const std::string& destination_path,
                              LocationDatabaseKind kind) {
  return errors::geoip::install_failed(kind, kNoLocationSupport);
}

}  // namespace velk::api
