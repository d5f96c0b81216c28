#pragma once

// The stored record of one network connection (`network_flows.record_json`) with the
// program that opened it, its remote end and what the reporting collector could see.
// The flow table fills these in memory; the store writes them with serialize() whenever
// a flow changes and reads them back with from_json() at start and for snapshots.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/base/ip_address.h"
#include "core/base/result.h"
#include "core/records/enums.h"
#include "core/records/uuid.h"

namespace velk::records {
class ValueReader;
class JsonWriter;
}  // namespace velk::records

namespace velk::core {

// The program that owns a flow. `stable_id` is the stable application key ("bundle:…",
// "signed:…", "path:…", "process:…", "pid:…", "windows-app:…", "binary:…" or
// "unknown-application"); findings name their program by it.
struct ApplicationIdentity {
  std::string stable_id;
  std::optional<std::string> display_name;
  std::optional<std::string> bundle_id;
  std::optional<uint32_t> process_id;
  std::optional<std::string> process_instance_id;
  std::optional<std::string> executable_path;
  SigningStatus signing_status = SigningStatus::kUnknown;
  SignatureKind signature_kind = SignatureKind::kUnknown;
  std::optional<std::string> signing_identifier;
  std::optional<std::string> team_identifier;
  std::optional<std::string> binary_identifier;
  std::optional<std::string> version;
  std::optional<std::string> signer_name;
  std::optional<std::string> windows_package_family_name;
  std::optional<std::string> windows_app_user_model_id;

  friend bool operator==(const ApplicationIdentity&, const ApplicationIdentity&) = default;
};

// The remote end of a flow. `country_code` and `autonomous_system_number` come from
// destination enrichment and are none when no location database answered.
struct Destination {
  std::optional<std::string> hostname;
  IpAddress ip_address;
  uint16_t port = 0;
  std::optional<std::string> country_code;
  std::optional<uint64_t> autonomous_system_number;

  friend bool operator==(const Destination&, const Destination&) = default;
};

// One collector capability; the value is the flag's position in CollectorCapabilities,
// the number by which rules declare what they need. Positions 11 to 19 are the nine
// inventory sections in their order (section s is capability s + 11).
enum class Capability : uint8_t {
  kNetworkMetadata,
  kApplicationAttribution,
  kExactByteCounters,
  kDomainAttribution,
  kApplicationSignature,
  kExecutablePath,
  kProcessEvents,
  kFileEvents,
  kInboundFlows,
  kEnforcement,
  kDestinationEnrichment,
  kLaunchItemInventory,
  kApplicationInventory,
  kProcessInventory,
  kListeningSocketInventory,
  kProcessTrafficCounters,
  kNetworkConfiguration,
  kSecurityPosture,
  kSystemExtensionInventory,
  kDeviceManagement,
};
inline constexpr size_t kCapabilityCount = 20;

// The capability's member name ("process_events"); rule statuses name missing
// capabilities this way.
std::string_view capability_name(Capability capability);

// What the collector that reported an observation can see.
struct CollectorCapabilities {
  bool network_metadata = false;
  bool application_attribution = false;
  bool exact_byte_counters = false;
  bool domain_attribution = false;
  bool application_signature = false;
  bool executable_path = false;
  bool process_events = false;
  bool file_events = false;
  bool inbound_flows = false;
  bool enforcement = false;
  bool destination_enrichment = false;
  bool launch_item_inventory = false;
  bool application_inventory = false;
  bool process_inventory = false;
  bool listening_socket_inventory = false;
  bool process_traffic_counters = false;
  bool network_configuration = false;
  bool security_posture = false;
  bool system_extension_inventory = false;
  bool device_management = false;

  // The flag of one capability, so rules can work by position.
  bool& operator[](Capability c) { return this->*kMembers[static_cast<size_t>(c)]; }
  bool operator[](Capability c) const { return this->*kMembers[static_cast<size_t>(c)]; }

  // Sets every flag `other` has set; clears none.
  void merge(const CollectorCapabilities& other) {
    [&]<size_t... I>(std::index_sequence<I...>) {
      ((this->*kMembers[I] = (this->*kMembers[I]) || (other.*kMembers[I])), ...);
    }
    (std::make_index_sequence<kCapabilityCount>{});
  }
  // Whether every flag is set.
  bool all_set() const {
    return [&]<size_t... I>(std::index_sequence<I...>) { return ((this->*kMembers[I]) && ...); }
    (std::make_index_sequence<kCapabilityCount>{});
  }

  friend bool operator==(const CollectorCapabilities&, const CollectorCapabilities&) = default;

 private:
  using Member = bool CollectorCapabilities::*;
  static constexpr std::array<Member, kCapabilityCount> kMembers = {
      &CollectorCapabilities::network_metadata,
      &CollectorCapabilities::application_attribution,
      &CollectorCapabilities::exact_byte_counters,
      &CollectorCapabilities::domain_attribution,
      &CollectorCapabilities::application_signature,
      &CollectorCapabilities::executable_path,
      &CollectorCapabilities::process_events,
      &CollectorCapabilities::file_events,
      &CollectorCapabilities::inbound_flows,
      &CollectorCapabilities::enforcement,
      &CollectorCapabilities::destination_enrichment,
      &CollectorCapabilities::launch_item_inventory,
      &CollectorCapabilities::application_inventory,
      &CollectorCapabilities::process_inventory,
      &CollectorCapabilities::listening_socket_inventory,
      &CollectorCapabilities::process_traffic_counters,
      &CollectorCapabilities::network_configuration,
      &CollectorCapabilities::security_posture,
      &CollectorCapabilities::system_extension_inventory,
      &CollectorCapabilities::device_management,
  };
};

// One connection as the core keeps it.
struct NetworkFlow {
  Uuid id;
  int64_t first_seen_unix_ms = 0;
  int64_t last_seen_unix_ms = 0;
  std::optional<ApplicationIdentity> application;  // none when the collector named no program
  Destination destination;
  TransportProtocol transport_protocol = TransportProtocol::kTcp;
  FlowDirection direction = FlowDirection::kOutbound;
  uint64_t bytes_sent = 0;      // never decreasing
  uint64_t bytes_received = 0;  // never decreasing
  FlowState state = FlowState::kEstablished;
  // Set once an attempted flow received a later event that did not confirm it.
  bool establishment_unconfirmed = false;
  Platform platform = Platform::kMacos;
  std::string collector_version;
  CollectorCapabilities capabilities;
  EvidenceQuality application_quality = EvidenceQuality::kUnavailable;
  EvidenceQuality hostname_quality = EvidenceQuality::kUnavailable;
  // The latest last_seen_unix_ms of an update in which bytes_sent grew.
  std::optional<int64_t> bytes_sent_changed_unix_ms;
  // The last_seen_unix_ms the flow had before the latest update in which bytes_sent grew.
  std::optional<int64_t> bytes_sent_increased_after_unix_ms;

  friend bool operator==(const NetworkFlow&, const NetworkFlow&) = default;

  // Appends the record's compact JSON text to `out`. Writing cannot fail.
  void serialize(std::string& out) const;
  // Reads one stored text; nothing but whitespace may follow the record.
  static Result<NetworkFlow> from_json(std::string_view text);
};

// Writers, found by the JSON writer through argument-dependent lookup.
void write_json_value(records::JsonWriter& w, const ApplicationIdentity& value);
void write_json_value(records::JsonWriter& w, const Destination& value);
void write_json_value(records::JsonWriter& w, const CollectorCapabilities& value);
void write_json_value(records::JsonWriter& w, const NetworkFlow& value);

// Record readers at the reader's position, object or array form; found by the reader
// through argument-dependent lookup.
Status read_json_value(records::ValueReader& r, ApplicationIdentity& out);
Status read_json_value(records::ValueReader& r, Destination& out);
Status read_json_value(records::ValueReader& r, CollectorCapabilities& out);
Status read_json_value(records::ValueReader& r, NetworkFlow& out);

}  // namespace velk::core
