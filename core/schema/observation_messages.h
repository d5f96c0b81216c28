/*
 * Mirrors the observation messages as plain structs, each pairing its data members with a
 * constexpr fields() table that ties them to their field numbers. An envelope holds one payload in
 * a variant; the payloads nest identities, destinations and inventory items, and
 * observation_from_wire takes a filled envelope and turns it into the engine's form. Nothing here
 * validates: an empty UUID, port 70000 or enum number -1 can be held as it arrived, so that the
 * conversion can refuse it and quote it. Inner structs are declared before the ones that hold
 * them, because std::optional and std::variant members need complete types. A new member has to be
 * added both as a data member and in the table.
 */
#pragma once

// The records of the observation messages: the envelope a collector sends, its six
// payloads, and the host inventories with their items. Fields keep their schema names,
// order and numbers; enums are held as their wire numbers (int32_t), known or not.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "core/schema/wire_codec.h"

namespace velk::wire {

// These are plain bools, so a flag sent as false and a flag left out look the same. An envelope
// without this message ends up with the same capabilities as one where no flag is set.
struct CollectorCapabilities {
  static constexpr std::string_view kName = "CollectorCapabilities";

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

  friend bool operator==(const CollectorCapabilities&, const CollectorCapabilities&) = default;
  // The table and the data members are kept in step by hand. The defaulted comparison covers a
  // member even when it has no entry here, so leaving one out still compiles.
  static constexpr auto fields() {
    using M = CollectorCapabilities;
    // A protobuf key is the field number shifted left by three plus the wire type, so numbers 1 to
    // 15 take one key byte and 16 to 20 take two. A number identifies its field on the wire, so
    // renumbering an entry changes what existing bytes mean.
    return std::make_tuple(
        VELK_WIRE_FIELD(1, network_metadata), VELK_WIRE_FIELD(2, application_attribution),
        VELK_WIRE_FIELD(3, exact_byte_counters), VELK_WIRE_FIELD(4, domain_attribution),
        VELK_WIRE_FIELD(5, application_signature), VELK_WIRE_FIELD(6, executable_path),
        VELK_WIRE_FIELD(7, process_events), VELK_WIRE_FIELD(8, file_events),
        VELK_WIRE_FIELD(9, inbound_flows), VELK_WIRE_FIELD(10, enforcement),
        VELK_WIRE_FIELD(11, destination_enrichment), VELK_WIRE_FIELD(12, launch_item_inventory),
        VELK_WIRE_FIELD(13, application_inventory), VELK_WIRE_FIELD(14, process_inventory),
        VELK_WIRE_FIELD(15, listening_socket_inventory),
        VELK_WIRE_FIELD(16, process_traffic_counters), VELK_WIRE_FIELD(17, network_configuration),
        VELK_WIRE_FIELD(18, security_posture), VELK_WIRE_FIELD(19, system_extension_inventory),
        VELK_WIRE_FIELD(20, device_management));
  }
};

// Shared by the network payload, where it may be absent, and the process payload, where its
// absence is refused. Optional strings keep "sent but empty" apart from "not sent": an empty
// display_name arrives as a present empty string, while an unsent bundle_id has no value.
struct ApplicationIdentity {
  static constexpr std::string_view kName = "ApplicationIdentity";

  std::string stable_id;
  std::optional<std::string> display_name;
  std::optional<std::string> bundle_id;
  // Process id 0 is a value of its own, so absence needs the optional: a sent 0 stays a present 0
  // through the conversion.
  std::optional<uint32_t> process_id;
  std::optional<std::string> process_instance_id;
  std::optional<std::string> executable_path;
  // An unknown number does not refuse the envelope here, unlike the enums of the payloads
  // themselves. application_from_wire keeps 3, for example, and turns 4, 7 or -5 into unspecified.
  int32_t signing_status = 0;  // SigningStatus
  std::optional<std::string> signing_identifier;
  std::optional<std::string> team_identifier;
  std::optional<std::string> binary_identifier;
  std::optional<std::string> version;
  // Treated like signing_status but with its own range: 5 is kept, while 6, -1 and 1000 become
  // unspecified.
  int32_t signature_kind = 0;  // SignatureKind
  std::optional<std::string> signer_name;
  std::optional<std::string> windows_package_family_name;
  std::optional<std::string> windows_app_user_model_id;

  friend bool operator==(const ApplicationIdentity&, const ApplicationIdentity&) = default;
  static constexpr auto fields() {
    using M = ApplicationIdentity;
    return std::make_tuple(
        VELK_WIRE_FIELD(1, stable_id), VELK_WIRE_FIELD(2, display_name),
        VELK_WIRE_FIELD(3, bundle_id), VELK_WIRE_FIELD(4, process_id),
        VELK_WIRE_FIELD(5, process_instance_id), VELK_WIRE_FIELD(6, executable_path),
        VELK_WIRE_FIELD(7, signing_status), VELK_WIRE_FIELD(8, signing_identifier),
        VELK_WIRE_FIELD(9, team_identifier), VELK_WIRE_FIELD(10, binary_identifier),
        VELK_WIRE_FIELD(11, version), VELK_WIRE_FIELD(12, signature_kind),
        VELK_WIRE_FIELD(13, signer_name), VELK_WIRE_FIELD(14, windows_package_family_name),
        VELK_WIRE_FIELD(15, windows_app_user_model_id));
  }
};

struct Destination {
  static constexpr std::string_view kName = "Destination";

  std::optional<std::string> hostname;
  // Unparsed text as the collector wrote it, possibly with blanks or a zone suffix. It must stay
  // unaltered because the refusal message repeats it exactly; when the field was not sent it is
  // empty, which is refused as an invalid address.
  std::string ip_address;
  // Wider than a real port on purpose of reporting: 65536 has to arrive as 65536 to be refused.
  // Held in 16 bits it would wrap to 0, which is an accepted port.
  uint32_t port = 0;
  std::optional<std::string> country_code;
  // Number 0 is kept as a present value, so it does not stand for "unknown".
  std::optional<uint64_t> autonomous_system_number;

  friend bool operator==(const Destination&, const Destination&) = default;
  static constexpr auto fields() {
    using M = Destination;
    return std::make_tuple(VELK_WIRE_FIELD(1, hostname), VELK_WIRE_FIELD(2, ip_address),
                           VELK_WIRE_FIELD(3, port), VELK_WIRE_FIELD(4, country_code),
                           VELK_WIRE_FIELD(5, autonomous_system_number));
  }
};

// Carries its enums as raw numbers, and for these the default 0 is the unspecified value, which
// the conversion refuses. A sender therefore has to set transport, direction, event kind, counter
// semantics and both qualities explicitly.
struct NetworkObservation {
  static constexpr std::string_view kName = "NetworkObservation";

  std::string flow_id;
  std::optional<ApplicationIdentity> application;
  // Optional here although a flow needs one: the empty state lets the conversion report
  // network.destination as missing. The engine's own struct holds a plain Destination, since by
  // then it must exist.
  std::optional<Destination> destination;
  int32_t transport_protocol = 0;  // TransportProtocol
  int32_t direction = 0;           // FlowDirection
  int32_t event_kind = 0;          // FlowEventKind
  uint64_t bytes_sent = 0;
  uint64_t bytes_received = 0;
  int32_t counter_semantics = 0;    // CounterSemantics
  // A bad value here and a bad value in hostname_quality produce the same error code,
  // schema.invalid_enum:evidence_quality, so the code alone does not tell which of the two was
  // wrong.
  int32_t application_quality = 0;  // EvidenceQuality
  int32_t hostname_quality = 0;     // EvidenceQuality
  int64_t first_seen_unix_ms = 0;

  friend bool operator==(const NetworkObservation&, const NetworkObservation&) = default;
  static constexpr auto fields() {
    using M = NetworkObservation;
    return std::make_tuple(
        VELK_WIRE_FIELD(1, flow_id), VELK_WIRE_FIELD(2, application),
        VELK_WIRE_FIELD(3, destination), VELK_WIRE_FIELD(4, transport_protocol),
        VELK_WIRE_FIELD(5, direction), VELK_WIRE_FIELD(6, event_kind),
        VELK_WIRE_FIELD(7, bytes_sent), VELK_WIRE_FIELD(8, bytes_received),
        VELK_WIRE_FIELD(9, counter_semantics), VELK_WIRE_FIELD(10, application_quality),
        VELK_WIRE_FIELD(11, hostname_quality), VELK_WIRE_FIELD(12, first_seen_unix_ms));
  }
};

// The event kind is checked before the application, so an envelope with kind 3 and no application
// reports the kind.
struct ProcessObservation {
  static constexpr std::string_view kName = "ProcessObservation";

  int32_t event_kind = 0;  // ProcessEventKind
  // Required in this payload, in contrast to the network payload: an absent identity is refused as
  // process.application.
  std::optional<ApplicationIdentity> application;
  std::optional<uint32_t> parent_process_id;

  friend bool operator==(const ProcessObservation&, const ProcessObservation&) = default;
  static constexpr auto fields() {
    using M = ProcessObservation;
    return std::make_tuple(VELK_WIRE_FIELD(1, event_kind), VELK_WIRE_FIELD(2, application),
                           VELK_WIRE_FIELD(3, parent_process_id));
  }
};

struct FileObservation {
  static constexpr std::string_view kName = "FileObservation";

  std::string event_id;
  // Free text despite the neighbouring event_id being a UUID: the conversion copies it without
  // parsing, so a value such as "not parsed" is accepted.
  std::string process_instance_id;
  std::optional<uint32_t> process_id;
  int32_t event_kind = 0;  // FileEventKind
  std::string path;
  std::optional<std::string> destination_path;
  // Optional so that a file of size 0 can be told from one whose size was not reported.
  std::optional<uint64_t> file_size;
  int32_t process_quality = 0;  // EvidenceQuality
  std::string executable_path;
  std::optional<std::string> signing_identifier;
  std::optional<std::string> team_identifier;
  bool is_platform_binary = false;
  bool path_was_truncated = false;

  friend bool operator==(const FileObservation&, const FileObservation&) = default;
  static constexpr auto fields() {
    using M = FileObservation;
    return std::make_tuple(
        VELK_WIRE_FIELD(1, event_id), VELK_WIRE_FIELD(2, process_instance_id),
        VELK_WIRE_FIELD(3, process_id), VELK_WIRE_FIELD(4, event_kind), VELK_WIRE_FIELD(5, path),
        VELK_WIRE_FIELD(6, destination_path), VELK_WIRE_FIELD(7, file_size),
        VELK_WIRE_FIELD(8, process_quality), VELK_WIRE_FIELD(9, executable_path),
        VELK_WIRE_FIELD(10, signing_identifier), VELK_WIRE_FIELD(11, team_identifier),
        VELK_WIRE_FIELD(12, is_platform_binary), VELK_WIRE_FIELD(13, path_was_truncated));
  }
};

struct DnsObservation {
  static constexpr std::string_view kName = "DnsObservation";

  std::string query_name;
  // Kept in the order received, which the conversion preserves. One unusable address refuses the
  // whole envelope, naming the first bad one; an empty list is accepted. NetworkConfiguration's
  // dns_servers behave differently and merely lose the bad entry.
  std::vector<std::string> addresses;
  std::optional<std::string> process_instance_id;
  int32_t process_quality = 0;  // EvidenceQuality

  friend bool operator==(const DnsObservation&, const DnsObservation&) = default;
  static constexpr auto fields() {
    using M = DnsObservation;
    return std::make_tuple(VELK_WIRE_FIELD(1, query_name), VELK_WIRE_FIELD(2, addresses),
                           VELK_WIRE_FIELD(3, process_instance_id),
                           VELK_WIRE_FIELD(4, process_quality));
  }
};

// The address is the part that can refuse this payload: bracketed text such as "[::1]" is not a
// plain literal. An empty source passes.
struct DestinationEnrichment {
  static constexpr std::string_view kName = "DestinationEnrichment";

  std::string ip_address;
  std::optional<std::string> country_code;
  std::optional<uint64_t> autonomous_system_number;
  std::string source;

  friend bool operator==(const DestinationEnrichment&, const DestinationEnrichment&) = default;
  static constexpr auto fields() {
    using M = DestinationEnrichment;
    return std::make_tuple(VELK_WIRE_FIELD(1, ip_address), VELK_WIRE_FIELD(2, country_code),
                           VELK_WIRE_FIELD(3, autonomous_system_number),
                           VELK_WIRE_FIELD(4, source));
  }
};

// Used both by installed applications and, through ExecutableFacts, by items that name a program.
// Its two enums fall back to the unspecified or unknown value when out of range, so a strange
// signature does not cost the item that carries it.
struct CodeSignature {
  static constexpr std::string_view kName = "CodeSignature";

  int32_t status = 0;  // SigningStatus
  std::optional<std::string> signing_identifier;
  std::optional<std::string> team_identifier;
  bool is_platform_binary = false;
  std::vector<std::string> entitlement_keys;
  int32_t signature_kind = 0;  // SignatureKind

  friend bool operator==(const CodeSignature&, const CodeSignature&) = default;
  static constexpr auto fields() {
    using M = CodeSignature;
    return std::make_tuple(
        VELK_WIRE_FIELD(1, status), VELK_WIRE_FIELD(2, signing_identifier),
        VELK_WIRE_FIELD(3, team_identifier), VELK_WIRE_FIELD(4, is_platform_binary),
        VELK_WIRE_FIELD(5, entitlement_keys), VELK_WIRE_FIELD(6, signature_kind));
  }
};

// The two flags are optional bools with three states: true, false and not determined. A sent false
// for quarantined survives the conversion as false, while an unsent set_user_id stays without a
// value.
struct ExecutableFacts {
  static constexpr std::string_view kName = "ExecutableFacts";

  std::string path;
  std::optional<CodeSignature> signature;
  std::optional<bool> quarantined;
  std::optional<bool> set_user_id;

  friend bool operator==(const ExecutableFacts&, const ExecutableFacts&) = default;
  static constexpr auto fields() {
    using M = ExecutableFacts;
    return std::make_tuple(VELK_WIRE_FIELD(1, path), VELK_WIRE_FIELD(2, signature),
                           VELK_WIRE_FIELD(3, quarantined), VELK_WIRE_FIELD(4, set_user_id));
  }
};

struct LaunchItem {
  static constexpr std::string_view kName = "LaunchItem";

  // An item whose kind is outside the schema cannot be used and is dropped and counted. Of kinds
  // 1, 0 and 4 the first and last are kept and the 0 is rejected.
  int32_t kind = 0;  // LaunchItemKind
  std::string identifier;
  std::optional<std::string> label;
  std::optional<ExecutableFacts> program;
  bool run_at_load = false;
  bool keep_alive = false;
  bool disabled = false;
  std::optional<uint32_t> start_interval_seconds;
  bool has_calendar_schedule = false;

  friend bool operator==(const LaunchItem&, const LaunchItem&) = default;
  static constexpr auto fields() {
    using M = LaunchItem;
    return std::make_tuple(VELK_WIRE_FIELD(1, kind), VELK_WIRE_FIELD(2, identifier),
                           VELK_WIRE_FIELD(3, label), VELK_WIRE_FIELD(4, program),
                           VELK_WIRE_FIELD(5, run_at_load), VELK_WIRE_FIELD(6, keep_alive),
                           VELK_WIRE_FIELD(7, disabled), VELK_WIRE_FIELD(8, start_interval_seconds),
                           VELK_WIRE_FIELD(9, has_calendar_schedule));
  }
};

// Wraps the list in a message of its own because a protobuf oneof case cannot be a repeated field.
// The wrapper also makes an empty list visible: a selected inventory with no items is accepted,
// while no selected inventory is refused.
struct LaunchItemInventory {
  static constexpr std::string_view kName = "LaunchItemInventory";

  std::vector<LaunchItem> items;

  friend bool operator==(const LaunchItemInventory&, const LaunchItemInventory&) = default;
  static constexpr auto fields() {
    using M = LaunchItemInventory;
    return std::make_tuple(VELK_WIRE_FIELD(1, items));
  }
};

// Kept even when nothing in it is set; an entry with an empty path and no signature still appears
// in the converted list.
struct InstalledApplication {
  static constexpr std::string_view kName = "InstalledApplication";

  std::string bundle_path;
  std::optional<std::string> bundle_id;
  std::optional<CodeSignature> signature;

  friend bool operator==(const InstalledApplication&, const InstalledApplication&) = default;
  static constexpr auto fields() {
    using M = InstalledApplication;
    return std::make_tuple(VELK_WIRE_FIELD(1, bundle_path), VELK_WIRE_FIELD(2, bundle_id),
                           VELK_WIRE_FIELD(3, signature));
  }
};

struct ApplicationInventory {
  static constexpr std::string_view kName = "ApplicationInventory";

  std::vector<InstalledApplication> applications;

  friend bool operator==(const ApplicationInventory&, const ApplicationInventory&) = default;
  static constexpr auto fields() {
    using M = ApplicationInventory;
    return std::make_tuple(VELK_WIRE_FIELD(1, applications));
  }
};

struct ProcessRecord {
  static constexpr std::string_view kName = "ProcessRecord";

  uint32_t process_id = 0;
  std::optional<uint32_t> parent_process_id;
  uint32_t effective_user_id = 0;
  uint32_t real_user_id = 0;
  std::string name;
  std::optional<ExecutableFacts> executable;
  std::optional<std::string> bundle_id;
  // Signed and not range-checked: a time before 1970 such as -5 is passed on unchanged.
  int64_t start_unix_ms = 0;

  friend bool operator==(const ProcessRecord&, const ProcessRecord&) = default;
  static constexpr auto fields() {
    using M = ProcessRecord;
    return std::make_tuple(VELK_WIRE_FIELD(1, process_id), VELK_WIRE_FIELD(2, parent_process_id),
                           VELK_WIRE_FIELD(3, effective_user_id), VELK_WIRE_FIELD(4, real_user_id),
                           VELK_WIRE_FIELD(5, name), VELK_WIRE_FIELD(6, executable),
                           VELK_WIRE_FIELD(7, bundle_id), VELK_WIRE_FIELD(8, start_unix_ms));
  }
};

struct ProcessInventory {
  static constexpr std::string_view kName = "ProcessInventory";

  std::vector<ProcessRecord> processes;

  friend bool operator==(const ProcessInventory&, const ProcessInventory&) = default;
  static constexpr auto fields() {
    using M = ProcessInventory;
    return std::make_tuple(VELK_WIRE_FIELD(1, processes));
  }
};

// Dropped and counted, without refusing the envelope, when the transport is unknown, the address
// does not parse or the port is above 65535. The wide port serves the same end as in Destination:
// 65536 must not wrap to 0.
struct ListeningSocket {
  static constexpr std::string_view kName = "ListeningSocket";

  uint32_t process_id = 0;
  int32_t transport_protocol = 0;  // TransportProtocol
  std::string local_address;
  uint32_t local_port = 0;
  std::optional<ExecutableFacts> executable;

  friend bool operator==(const ListeningSocket&, const ListeningSocket&) = default;
  static constexpr auto fields() {
    using M = ListeningSocket;
    return std::make_tuple(VELK_WIRE_FIELD(1, process_id), VELK_WIRE_FIELD(2, transport_protocol),
                           VELK_WIRE_FIELD(3, local_address), VELK_WIRE_FIELD(4, local_port),
                           VELK_WIRE_FIELD(5, executable));
  }
};

struct ListeningSocketInventory {
  static constexpr std::string_view kName = "ListeningSocketInventory";

  std::vector<ListeningSocket> sockets;

  friend bool operator==(const ListeningSocketInventory&,
                         const ListeningSocketInventory&) = default;
  static constexpr auto fields() {
    using M = ListeningSocketInventory;
    return std::make_tuple(VELK_WIRE_FIELD(1, sockets));
  }
};

struct ProcessTraffic {
  static constexpr std::string_view kName = "ProcessTraffic";

  uint32_t process_id = 0;
  // Operating systems reuse process ids, so the id alone does not tell two successive processes
  // apart; the start time next to it does.
  int64_t process_start_unix_ms = 0;
  uint64_t bytes_received = 0;
  uint64_t bytes_sent = 0;
  std::optional<ExecutableFacts> executable;

  friend bool operator==(const ProcessTraffic&, const ProcessTraffic&) = default;
  static constexpr auto fields() {
    using M = ProcessTraffic;
    // Received comes before sent here, the reverse of NetworkObservation, where sent is 7 and
    // received is 8. Both members are uint64_t, so swapping the numbers would compile and decode
    // without an error and merely exchange the counters.
    return std::make_tuple(VELK_WIRE_FIELD(1, process_id),
                           VELK_WIRE_FIELD(2, process_start_unix_ms),
                           VELK_WIRE_FIELD(3, bytes_received), VELK_WIRE_FIELD(4, bytes_sent),
                           VELK_WIRE_FIELD(5, executable));
  }
};

struct ProcessTrafficInventory {
  static constexpr std::string_view kName = "ProcessTrafficInventory";

  std::vector<ProcessTraffic> processes;

  friend bool operator==(const ProcessTrafficInventory&, const ProcessTrafficInventory&) = default;
  static constexpr auto fields() {
    using M = ProcessTrafficInventory;
    return std::make_tuple(VELK_WIRE_FIELD(1, processes));
  }
};

// Addresses are text until the conversion, which drops and counts each bad DNS server and clears
// and counts a bad router. An absent router is not counted, which is why the member is optional.
struct NetworkConfiguration {
  static constexpr std::string_view kName = "NetworkConfiguration";

  std::optional<std::string> primary_interface;
  std::vector<std::string> dns_servers;
  std::optional<std::string> router;
  bool proxy_auto_config_enabled = false;

  friend bool operator==(const NetworkConfiguration&, const NetworkConfiguration&) = default;
  static constexpr auto fields() {
    using M = NetworkConfiguration;
    return std::make_tuple(VELK_WIRE_FIELD(1, primary_interface), VELK_WIRE_FIELD(2, dns_servers),
                           VELK_WIRE_FIELD(3, router),
                           VELK_WIRE_FIELD(4, proxy_auto_config_enabled));
  }
};

// The two numbers fail differently. An unknown kind, such as 0 or 4, drops the control; an unknown
// state, such as 0 or 9, keeps it with the state unknown.
struct SecurityControl {
  static constexpr std::string_view kName = "SecurityControl";

  int32_t kind = 0;   // SecurityControlKind
  int32_t state = 0;  // SecurityControlState

  friend bool operator==(const SecurityControl&, const SecurityControl&) = default;
  static constexpr auto fields() {
    using M = SecurityControl;
    return std::make_tuple(VELK_WIRE_FIELD(1, kind), VELK_WIRE_FIELD(2, state));
  }
};

struct SecurityPosture {
  static constexpr std::string_view kName = "SecurityPosture";

  std::vector<SecurityControl> controls;

  friend bool operator==(const SecurityPosture&, const SecurityPosture&) = default;
  static constexpr auto fields() {
    using M = SecurityPosture;
    return std::make_tuple(VELK_WIRE_FIELD(1, controls));
  }
};

struct SystemExtension {
  static constexpr std::string_view kName = "SystemExtension";

  std::string identifier;
  std::optional<std::string> team_identifier;
  // No number refuses the extension: values the engine has no state for, such as 0, 4 or 77,
  // become its "other" state.
  int32_t state = 0;  // SystemExtensionState

  friend bool operator==(const SystemExtension&, const SystemExtension&) = default;
  static constexpr auto fields() {
    using M = SystemExtension;
    return std::make_tuple(VELK_WIRE_FIELD(1, identifier), VELK_WIRE_FIELD(2, team_identifier),
                           VELK_WIRE_FIELD(3, state));
  }
};

struct SystemExtensionInventory {
  static constexpr std::string_view kName = "SystemExtensionInventory";

  std::vector<SystemExtension> extensions;

  friend bool operator==(const SystemExtensionInventory&,
                         const SystemExtensionInventory&) = default;
  static constexpr auto fields() {
    using M = SystemExtensionInventory;
    return std::make_tuple(VELK_WIRE_FIELD(1, extensions));
  }
};

// Enrolment has three states, so a sent false differs from unknown. Profile identifiers are a
// plain list, and repeated ones are kept.
struct DeviceManagement {
  static constexpr std::string_view kName = "DeviceManagement";

  std::optional<bool> mdm_enrolled;
  std::vector<std::string> profile_identifiers;

  friend bool operator==(const DeviceManagement&, const DeviceManagement&) = default;
  static constexpr auto fields() {
    using M = DeviceManagement;
    return std::make_tuple(VELK_WIRE_FIELD(1, mdm_enrolled),
                           VELK_WIRE_FIELD(2, profile_identifiers));
  }
};

// The status is checked before the inventory, and an inventory case is required whatever the
// status says: even an unavailable inventory must select one.
struct HostInventory {
  static constexpr std::string_view kName = "HostInventory";

  int32_t status = 0;  // InventoryStatus
  std::optional<std::string> status_detail;
  // The `inventory` oneof: index 0 when no case is set, else the case below.
  enum InventoryCase : size_t {
    kNoInventory = 0,
    kLaunchItems,           // 10 launch_items
    kApplications,          // 11 applications
    kProcesses,             // 12 processes
    kListeningSockets,      // 13 listening_sockets
    kProcessTraffic,        // 14 process_traffic
    kNetworkConfiguration,  // 15 network_configuration
    kSecurityPosture,       // 16 security_posture
    kSystemExtensions,      // 17 system_extensions
    kDeviceManagement,      // 18 device_management
  };
  // The order of the alternatives must match InventoryCase, since the variant index is read as
  // that enum. The field number is the index plus 9: LaunchItemInventory has index 1 and number
  // 10, DeviceManagement has index 9 and number 18. Moving one alternative needs the same move in
  // the enum.
  std::variant<std::monostate, LaunchItemInventory, ApplicationInventory, ProcessInventory,
               ListeningSocketInventory, ProcessTrafficInventory, NetworkConfiguration,
               SecurityPosture, SystemExtensionInventory, DeviceManagement>
      inventory;

  friend bool operator==(const HostInventory&, const HostInventory&) = default;
  static constexpr auto fields() {
    using M = HostInventory;
    // The single entry gives only the first case number, 10; the later cases follow in the
    // variant's order.
    return std::make_tuple(VELK_WIRE_FIELD(1, status), VELK_WIRE_FIELD(2, status_detail),
                           VELK_WIRE_ONEOF(10, inventory));
  }
};

// PayloadCase is one higher than the engine's ObservationKind, because index 0 here means "no
// payload" and the engine's variant has no such state. A host inventory is 6 here and 5 there, so
// the two must not be cast into each other.
struct ObservationEnvelope {
  static constexpr std::string_view kName = "ObservationEnvelope";

  uint32_t schema_version = 0;
  // UUID text in one of several spellings; a plain, a braced and a "urn:uuid:" form are accepted.
  // It is the first field checked, ahead of the platform.
  std::string observation_id;
  int64_t wall_time_unix_ms = 0;
  uint64_t monotonic_time_ns = 0;
  int32_t platform = 0;  // Platform
  std::string collector_version;
  std::optional<CollectorCapabilities> capabilities;
  // The `payload` oneof: index 0 when no case is set, else the case below.
  enum PayloadCase : size_t {
    kNoPayload = 0,
    kNetwork,                // 10 network
    kProcess,                // 11 process
    kFile,                   // 12 file
    kDns,                    // 13 dns
    kDestinationEnrichment,  // 14 destination_enrichment
    kHostInventory,          // 15 host_inventory
  };
  // A variant holds one alternative at a time, so two payloads cannot coexist. The std::monostate
  // in front keeps index 0 free for an envelope without a payload, which is refused as a missing
  // field.
  std::variant<std::monostate, NetworkObservation, ProcessObservation, FileObservation,
               DnsObservation, DestinationEnrichment, HostInventory>
      payload;

  friend bool operator==(const ObservationEnvelope&, const ObservationEnvelope&) = default;
  static constexpr auto fields() {
    using M = ObservationEnvelope;
    return std::make_tuple(VELK_WIRE_FIELD(1, schema_version), VELK_WIRE_FIELD(2, observation_id),
                           VELK_WIRE_FIELD(3, wall_time_unix_ms),
                           VELK_WIRE_FIELD(4, monotonic_time_ns), VELK_WIRE_FIELD(5, platform),
                           VELK_WIRE_FIELD(6, collector_version), VELK_WIRE_FIELD(7, capabilities),
                           VELK_WIRE_ONEOF(10, payload));
  }
};

}  // namespace velk::wire
