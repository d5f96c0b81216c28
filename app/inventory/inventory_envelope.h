#pragma once

// The observation envelope around one host inventory, and its bytes within the size limit:
// an oversized process inventory first loses its entitlement keys, anything still too large
// is replaced by an "unavailable" inventory of the same section, so the core learns that the
// section is missing instead of receiving nothing.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "platform/clock/clock.h"
#include "velk/v1/observation.pb.h"

namespace velk::inventory {

inline constexpr size_t kMaxEnvelopeBytes = 1'000'000;
// The application's own Linux collectors (/proc, sock_diag, systemd units, desktop entries)
// and the inventory helper produce every host inventory.
inline constexpr char kCollectorVersion[] = "linux-app/0.1.0";

using IdSource = std::function<std::string()>;

// A new random identifier in upper-case standard text form.
std::string random_observation_id();

velk::v1::ObservationEnvelope make_envelope(const velk::v1::HostInventory& inventory,
                                            const platform::Clock& clock, const IdSource& new_id);

// The serialised envelope of `inventory`, reduced or replaced as above; nothing when it
// cannot be serialised or the inventory has no section.
std::optional<std::string> envelope_bytes(const velk::v1::HostInventory& inventory,
                                          const platform::Clock& clock, const IdSource& new_id);

}  // namespace velk::inventory
