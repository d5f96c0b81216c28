#pragma once

// The engine's form of one accepted observation, and the decoding and validation that
// turn an envelope's bytes into it. Open wire enums become the engine's closed enums
// here; faults name the first field that is wrong, in a fixed order, so an envelope with
// several faults always reports the same one.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/base/ip_address.h"
#include "core/base/uuid.h"
#include "core/records/enums.h"
#include "core/records/flow_record.h"
#include "core/records/host_state_record.h"
#include "core/records/inventory_item_records.h"
#include "core/schema/observation_messages.h"
#include "core/schema/outcome.h"
#include "core/schema/schema_error.h"

namespace velk::core {

// The records shared with the store (ApplicationIdentity, Destination,
// CollectorCapabilities, the inventory items, HostInventory and the closed enums) are the
// stored records' own; the types below exist only as observations.

enum class FlowEventKind : uint8_t { kOpened, kStatistics, kClosed, kFailed, kAttempted };
enum class CounterSemantics : uint8_t { kCumulative, kDelta };
enum class ProcessEventKind : uint8_t { kStarted, kExited };

struct NetworkObservation {
  Uuid flow_id;
  std::optional<ApplicationIdentity> application;
  Destination destination;
  TransportProtocol transport_protocol = TransportProtocol::kTcp;
  FlowDirection direction = FlowDirection::kOutbound;
  FlowEventKind event_kind = FlowEventKind::kOpened;
  uint64_t bytes_sent = 0;
  uint64_t bytes_received = 0;
  CounterSemantics counter_semantics = CounterSemantics::kCumulative;
  EvidenceQuality application_quality = EvidenceQuality::kExact;
  EvidenceQuality hostname_quality = EvidenceQuality::kExact;
  // The collector's first sight of the flow when it merged earlier events into this one; 0
  // when unknown. Only an earlier time than the observation's own counts.
  int64_t first_seen_unix_ms = 0;

  friend bool operator==(const NetworkObservation&, const NetworkObservation&) = default;
};

struct ProcessObservation {
  ProcessEventKind event_kind = ProcessEventKind::kStarted;
  ApplicationIdentity application;
  std::optional<uint32_t> parent_process_id;

  friend bool operator==(const ProcessObservation&, const ProcessObservation&) = default;
};

struct FileObservation {
  Uuid event_id;
  std::string process_instance_id;
  std::optional<uint32_t> process_id;
  FileEventKind event_kind = FileEventKind::kOpenedForRead;
  std::string path;
  std::optional<std::string> destination_path;
  std::optional<uint64_t> file_size;
  EvidenceQuality process_quality = EvidenceQuality::kExact;
  std::string executable_path;
  std::optional<std::string> signing_identifier;
  std::optional<std::string> team_identifier;
  bool is_platform_binary = false;
  bool path_was_truncated = false;

  friend bool operator==(const FileObservation&, const FileObservation&) = default;
};

struct DnsObservation {
  std::string query_name;
  std::vector<IpAddress> addresses;
  std::optional<std::string> process_instance_id;
  EvidenceQuality process_quality = EvidenceQuality::kExact;

  friend bool operator==(const DnsObservation&, const DnsObservation&) = default;
};

struct DestinationEnrichment {
  IpAddress ip_address;
  std::optional<std::string> country_code;
  std::optional<uint64_t> autonomous_system_number;
  std::string source;

  friend bool operator==(const DestinationEnrichment&, const DestinationEnrichment&) = default;
};

// The six payload kinds in the order of the envelope's payload cases; the value is the
// index in ObservationPayload.
enum class ObservationKind : uint8_t {
  kNetwork,
  kProcess,
  kFile,
  kDns,
  kDestinationEnrichment,
  kHostInventory,
};

using ObservationPayload = std::variant<NetworkObservation, ProcessObservation, FileObservation,
                                        DnsObservation, DestinationEnrichment, HostInventory>;

struct ObservationEnvelope {
  ObservationPayload payload;
  uint32_t schema_version = 0;
  std::string collector_version;
  Uuid observation_id;
  int64_t wall_time_unix_ms = 0;
  uint64_t monotonic_time_ns = 0;
  CollectorCapabilities capabilities;
  Platform platform = Platform::kMacos;

  ObservationKind kind() const { return static_cast<ObservationKind>(payload.index()); }

  friend bool operator==(const ObservationEnvelope&, const ObservationEnvelope&) = default;
};

// Envelopes above this size are refused unread.
inline constexpr size_t kMaxObservationBytes = 1'048'576;

using ObservationResult = Outcome<ObservationEnvelope, SchemaError>;

// Decodes and validates one envelope: the size bound, the wire decode, then the
// conversion. Pure: reads only its input.
ObservationResult decode_observation(const uint8_t* data, size_t length);

// The conversion of a decoded envelope record; decode_observation's second half.
ObservationResult observation_from_wire(wire::ObservationEnvelope envelope);

// An address as a collector may write it: surrounding Unicode white space is removed and a
// zone suffix from the first "%" on is ignored; the rest must be a plain IPv4 or IPv6
// literal. An IPv4-mapped IPv6 text stays IPv6.
std::optional<IpAddress> parse_observation_ip(std::string_view text);

// Copies an application identity; signing status and signature kind outside the
// schema's range become unspecified. Never fails.
ApplicationIdentity application_from_wire(wire::ApplicationIdentity identity);

}  // namespace velk::core
