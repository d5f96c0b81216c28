// The core client reads the snapshot and location bytes the core hands out: decode them as
// the client does and project them into the model. Nothing may crash or leak, and a failed
// projection must name one of the identifier fields.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/client/snapshot_projection.h"
#include "schema/message_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  velk::v1::SnapshotResponse response;
  if (velk::schema::decode(bytes, response)) {
    velk::app::Result<velk::app::CoreSnapshotProjection> projection =
        velk::app::projectSnapshot(response);
    if (projection.ok()) {
      if (projection.value().flows.size() != static_cast<size_t>(response.flows_size())) {
        std::abort();
      }
    } else if (velk::app::coreErrorCode(projection.error()) != "app.invalid_snapshot") {
      std::abort();
    }
  }
  velk::v1::IpLocation location;
  if (velk::schema::decode(bytes, location)) {
    (void)velk::app::ipGeolocationFromLocation("192.0.2.1", location);
  }
  return 0;
}
