/*
 * Defines plain value records together with the tables that put them on the wire. Each record
 * holds its data as public members and lists them in a static fields() tuple of number and member,
 * which the generic codec takes; nothing here reads or writes bytes itself. Snapshot data is built
 * bottom up, from small records through findings and flows to one response that is encoded
 * outward, as is the location answer, while the updates are decoded inward. std::optional keeps
 * unset apart from zero or empty; plain members cannot. The numbers are the wire contract, so a
 * number in use must stay with its field.
 */
#pragma once

// The records of the messages the core exchanges with the application besides
// observations and the AI exchange: the snapshot and its records, the three update
// requests, and the location answer.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "core/schema/observation_messages.h"
#include "core/schema/wire_codec.h"

namespace velk::wire {

// Shared by findings, trusted behaviors and trust updates, so a change to its fields alters all
// three. It has to be defined before them because std::optional needs a complete type.
struct TrustSubject {
  // Must equal the schema message's own name: the table tests compare the two and label their
  // failures with it.
  static constexpr std::string_view kName = "TrustSubject";

  // With plain strings, a subject sent with only a signer decodes to an empty path, exactly as if
  // an empty path had been sent.
  std::string executable_path;
  std::string signer;

  // Compares the members, not the fields() table. A member left out of the table would still count
  // here although it never travels, so a record could then differ from its own decoded copy.
  friend bool operator==(const TrustSubject&, const TrustSubject&) = default;
  // The number identifies a field on the wire, not its position or C++ name. A new member needs an
  // unused number here and the same one in the schema. Ascending order matches the order in which
  // libprotobuf writes, and the tests compare the encoded bytes with its output.
  static constexpr auto fields() {
    using M = TrustSubject;
    return std::make_tuple(VELK_WIRE_FIELD(1, executable_path), VELK_WIRE_FIELD(2, signer));
  }
};

// Findings hold these in a vector, not a map, so entries keep their order and the same key may
// occur twice.
struct FindingEvidence {
  static constexpr std::string_view kName = "FindingEvidence";

  std::string key;
  std::string value;
  // Enums are held as raw int32_t, so a number without a name in this build can still be stored.
  // Code that switches on such a member needs a branch for unknown values.
  int32_t quality = 0;  // EvidenceQuality
  std::string source;

  friend bool operator==(const FindingEvidence&, const FindingEvidence&) = default;
  static constexpr auto fields() {
    using M = FindingEvidence;
    return std::make_tuple(VELK_WIRE_FIELD(1, key), VELK_WIRE_FIELD(2, value),
                           VELK_WIRE_FIELD(3, quality), VELK_WIRE_FIELD(4, source));
  }
};

struct SecurityFinding {
  static constexpr std::string_view kName = "SecurityFinding";

  std::string id;
  std::string rule_id;
  int32_t severity = 0;  // Severity
  std::string title_key;
  std::string summary_key;
  std::string remediation_key;
  // An optional string set to "" is not the same as an unset one, so test has_value() rather than
  // empty() to learn whether an application is given.
  std::optional<std::string> application_id;
  std::vector<std::string> related_flow_ids;
  std::vector<FindingEvidence> evidence;
  // A float, so compare it as one: 0.1f widened to double is about 0.10000000149, not 0.1.
  float confidence = 0.0f;
  int64_t detected_at_unix_ms = 0;
  std::optional<std::string> blockable_executable_path;
  // A subject that is set but has only default members is still written, as tag 13 << 3 | 2 = 106
  // followed by length 0. An unset one writes nothing.
  std::optional<TrustSubject> trust_subject;
  // Carried beside related_flow_ids and not computed from it, so the two can differ, for example a
  // count of 500 with 20 ids listed. Whoever fills the record sets both.
  uint64_t related_flow_count = 0;

  friend bool operator==(const SecurityFinding&, const SecurityFinding&) = default;
  static constexpr auto fields() {
    using M = SecurityFinding;
    return std::make_tuple(
        VELK_WIRE_FIELD(1, id), VELK_WIRE_FIELD(2, rule_id), VELK_WIRE_FIELD(3, severity),
        VELK_WIRE_FIELD(4, title_key), VELK_WIRE_FIELD(5, summary_key),
        VELK_WIRE_FIELD(6, remediation_key), VELK_WIRE_FIELD(7, application_id),
        VELK_WIRE_FIELD(8, related_flow_ids), VELK_WIRE_FIELD(9, evidence),
        VELK_WIRE_FIELD(10, confidence), VELK_WIRE_FIELD(11, detected_at_unix_ms),
        VELK_WIRE_FIELD(12, blockable_executable_path), VELK_WIRE_FIELD(13, trust_subject),
        VELK_WIRE_FIELD(14, related_flow_count));
  }
};

struct DestinationContext {
  static constexpr std::string_view kName = "DestinationContext";

  int32_t address_scope = 0;  // AddressScope
  std::string address_block_key;
  // Optional while address_block_key is plain: a missing block can be recognized, but a missing
  // key looks the same as an empty one.
  std::optional<std::string> address_block;
  std::string address_source;
  int32_t port_role = 0;  // PortRole
  // The record does not tie the confidence and source below to this member. When it is unset they
  // simply hold whatever was filled in, 0 and empty by default.
  std::optional<std::string> service_key;
  int32_t service_confidence = 0;  // ExplanationConfidence
  std::string service_source;
  std::vector<std::string> caveat_keys;

  friend bool operator==(const DestinationContext&, const DestinationContext&) = default;
  static constexpr auto fields() {
    using M = DestinationContext;
    return std::make_tuple(VELK_WIRE_FIELD(1, address_scope), VELK_WIRE_FIELD(2, address_block_key),
                           VELK_WIRE_FIELD(3, address_block), VELK_WIRE_FIELD(4, address_source),
                           VELK_WIRE_FIELD(5, port_role), VELK_WIRE_FIELD(6, service_key),
                           VELK_WIRE_FIELD(7, service_confidence),
                           VELK_WIRE_FIELD(8, service_source), VELK_WIRE_FIELD(9, caveat_keys));
  }
};

// Embeds ApplicationIdentity, Destination and CollectorCapabilities from the observation messages,
// so a change to those records changes flows as well.
struct NetworkFlow {
  static constexpr std::string_view kName = "NetworkFlow";

  std::string id;
  // Signed milliseconds in a plain member, so 0 stands both for the Unix epoch and for a time that
  // was never filled in.
  int64_t first_seen_unix_ms = 0;
  int64_t last_seen_unix_ms = 0;
  // Being optional, an absent identity can be told from one whose members are all at their
  // defaults. Test it first: dereferencing an empty optional is undefined behavior.
  std::optional<ApplicationIdentity> application;
  std::optional<Destination> destination;
  int32_t transport_protocol = 0;  // TransportProtocol
  int32_t direction = 0;           // FlowDirection
  // Unsigned, so a difference between two readings wraps when the later one is smaller: 5 - 7
  // gives 18446744073709551614.
  uint64_t bytes_sent = 0;
  uint64_t bytes_received = 0;
  int32_t state = 0;     // FlowState
  int32_t platform = 0;  // Platform
  std::string collector_version;
  std::optional<CollectorCapabilities> capabilities;
  int32_t application_quality = 0;  // EvidenceQuality
  int32_t hostname_quality = 0;     // EvidenceQuality
  std::optional<DestinationContext> destination_context;

  friend bool operator==(const NetworkFlow&, const NetworkFlow&) = default;
  // Numbers 1 to 15 fit a one-byte tag, since 15 << 3 = 120 stays below 128. Field 16 needs two:
  // 16 << 3 | 2 = 130 is written as 0x82 0x01.
  static constexpr auto fields() {
    using M = NetworkFlow;
    return std::make_tuple(
        VELK_WIRE_FIELD(1, id), VELK_WIRE_FIELD(2, first_seen_unix_ms),
        VELK_WIRE_FIELD(3, last_seen_unix_ms), VELK_WIRE_FIELD(4, application),
        VELK_WIRE_FIELD(5, destination), VELK_WIRE_FIELD(6, transport_protocol),
        VELK_WIRE_FIELD(7, direction), VELK_WIRE_FIELD(8, bytes_sent),
        VELK_WIRE_FIELD(9, bytes_received), VELK_WIRE_FIELD(10, state),
        VELK_WIRE_FIELD(11, platform), VELK_WIRE_FIELD(12, collector_version),
        VELK_WIRE_FIELD(13, capabilities), VELK_WIRE_FIELD(14, application_quality),
        VELK_WIRE_FIELD(15, hostname_quality), VELK_WIRE_FIELD(16, destination_context));
  }
};

struct FileActivityRecord {
  static constexpr std::string_view kName = "FileActivityRecord";

  std::string id;
  int64_t timestamp_unix_ms = 0;
  std::string process_instance_id;
  // 0 is a real process id on common platforms, so value_or(0) would lose the difference between
  // that process and no id at all.
  std::optional<uint32_t> process_id;
  int32_t event_kind = 0;  // FileEventKind
  std::string path;
  std::optional<std::string> destination_path;
  // An empty file has size 0, so only an unset member says that no size is given.
  std::optional<uint64_t> file_size;
  int32_t process_quality = 0;  // EvidenceQuality
  std::string executable_path;
  std::optional<std::string> signing_identifier;
  std::optional<std::string> team_identifier;
  // For this flag and the next, false covers both a negative answer and a value that was never
  // filled in.
  bool is_platform_binary = false;
  bool path_was_truncated = false;

  friend bool operator==(const FileActivityRecord&, const FileActivityRecord&) = default;
  static constexpr auto fields() {
    using M = FileActivityRecord;
    return std::make_tuple(
        VELK_WIRE_FIELD(1, id), VELK_WIRE_FIELD(2, timestamp_unix_ms),
        VELK_WIRE_FIELD(3, process_instance_id), VELK_WIRE_FIELD(4, process_id),
        VELK_WIRE_FIELD(5, event_kind), VELK_WIRE_FIELD(6, path),
        VELK_WIRE_FIELD(7, destination_path), VELK_WIRE_FIELD(8, file_size),
        VELK_WIRE_FIELD(9, process_quality), VELK_WIRE_FIELD(10, executable_path),
        VELK_WIRE_FIELD(11, signing_identifier), VELK_WIRE_FIELD(12, team_identifier),
        VELK_WIRE_FIELD(13, is_platform_binary), VELK_WIRE_FIELD(14, path_was_truncated));
  }
};

struct FileFlowCorrelation {
  static constexpr std::string_view kName = "FileFlowCorrelation";

  std::string flow_id;
  // The ids, kinds and paths are three separate lists, and nothing in the record or its table
  // forces equal lengths. Code that pairs them by index has to check the sizes first.
  std::vector<std::string> file_event_ids;
  std::vector<int32_t> file_event_kinds;  // FileEventKind
  std::vector<std::string> paths;
  std::optional<std::string> process_instance_id;
  int32_t quality = 0;  // EvidenceQuality
  float confidence = 0.0f;
  std::string explanation_key;

  friend bool operator==(const FileFlowCorrelation&, const FileFlowCorrelation&) = default;
  static constexpr auto fields() {
    using M = FileFlowCorrelation;
    return std::make_tuple(VELK_WIRE_FIELD(1, flow_id), VELK_WIRE_FIELD(2, file_event_ids),
                           VELK_WIRE_FIELD(3, file_event_kinds), VELK_WIRE_FIELD(4, paths),
                           VELK_WIRE_FIELD(5, process_instance_id), VELK_WIRE_FIELD(6, quality),
                           VELK_WIRE_FIELD(7, confidence), VELK_WIRE_FIELD(8, explanation_key));
  }
};

struct RuleStatus {
  static constexpr std::string_view kName = "RuleStatus";

  std::string rule_id;
  int32_t state = 0;                         // RuleState
  // Presence decides whether there is an override, not the value: 0 is a severity number too, and
  // a set 0 is written while an unset one is not.
  std::optional<int32_t> severity_override;  // Severity
  std::vector<std::string> missing_capabilities;
  bool auto_block = false;

  friend bool operator==(const RuleStatus&, const RuleStatus&) = default;
  static constexpr auto fields() {
    using M = RuleStatus;
    return std::make_tuple(VELK_WIRE_FIELD(1, rule_id), VELK_WIRE_FIELD(2, state),
                           VELK_WIRE_FIELD(3, severity_override),
                           VELK_WIRE_FIELD(4, missing_capabilities),
                           VELK_WIRE_FIELD(5, auto_block));
  }
};

struct BlockedProgram {
  static constexpr std::string_view kName = "BlockedProgram";

  std::string executable_path;
  int32_t source = 0;  // BlockSource
  // Unset says that no rule is named, which is not the same as naming a rule with an empty id.
  std::optional<std::string> rule_id;
  int64_t blocked_at_unix_ms = 0;

  friend bool operator==(const BlockedProgram&, const BlockedProgram&) = default;
  static constexpr auto fields() {
    using M = BlockedProgram;
    return std::make_tuple(VELK_WIRE_FIELD(1, executable_path), VELK_WIRE_FIELD(2, source),
                           VELK_WIRE_FIELD(3, rule_id), VELK_WIRE_FIELD(4, blocked_at_unix_ms));
  }
};

struct TrustedBehavior {
  static constexpr std::string_view kName = "TrustedBehavior";

  std::string rule_id;
  std::optional<TrustSubject> subject;
  int64_t trusted_at_unix_ms = 0;
  // Only 32 bits wide, unlike the 64-bit counters of the status records; adding one to 4294967295
  // wraps to 0.
  uint32_t suppressed_findings = 0;

  friend bool operator==(const TrustedBehavior&, const TrustedBehavior&) = default;
  static constexpr auto fields() {
    using M = TrustedBehavior;
    return std::make_tuple(VELK_WIRE_FIELD(1, rule_id), VELK_WIRE_FIELD(2, subject),
                           VELK_WIRE_FIELD(3, trusted_at_unix_ms),
                           VELK_WIRE_FIELD(4, suppressed_findings));
  }
};

// The type does not keep codes unique within a list, so a reader that collects counts by code
// should add them up rather than overwrite.
struct RejectionCount {
  static constexpr std::string_view kName = "RejectionCount";

  std::string code;
  uint64_t count = 0;

  friend bool operator==(const RejectionCount&, const RejectionCount&) = default;
  static constexpr auto fields() {
    using M = RejectionCount;
    return std::make_tuple(VELK_WIRE_FIELD(1, code), VELK_WIRE_FIELD(2, count));
  }
};

struct IngestDiagnostics {
  static constexpr std::string_view kName = "IngestDiagnostics";

  uint64_t rejected_observations = 0;
  uint64_t rejected_inventory_items = 0;
  // A breakdown that is not checked against the two totals above; the counts here need not sum to
  // them.
  std::vector<RejectionCount> rejections;
  // Unset is the only way to say there is no such time, since 0 would read as the Unix epoch.
  std::optional<int64_t> last_rejected_unix_ms;
  uint64_t unreadable_stored_records = 0;

  friend bool operator==(const IngestDiagnostics&, const IngestDiagnostics&) = default;
  static constexpr auto fields() {
    using M = IngestDiagnostics;
    return std::make_tuple(
        VELK_WIRE_FIELD(1, rejected_observations), VELK_WIRE_FIELD(2, rejected_inventory_items),
        VELK_WIRE_FIELD(3, rejections), VELK_WIRE_FIELD(4, last_rejected_unix_ms),
        VELK_WIRE_FIELD(5, unreadable_stored_records));
  }
};

struct StorageStatus {
  static constexpr std::string_view kName = "StorageStatus";

  uint64_t database_bytes = 0;
  uint64_t flow_count = 0;
  uint64_t file_activity_count = 0;
  uint64_t finding_count = 0;
  // A limit of 0 cannot be told from one that was not filled in. Code that works out a fill level
  // from flow_count must handle 0 before dividing.
  uint64_t max_flows = 0;
  uint64_t max_file_activities = 0;
  uint64_t evicted_flows = 0;
  uint64_t evicted_file_activities = 0;
  std::optional<int64_t> last_eviction_unix_ms;
  std::optional<int64_t> oldest_flow_unix_ms;
  // Milliseconds need the 64 bits: thirty days is 2592000000, already above the int32_t maximum of
  // 2147483647.
  int64_t retention_ms = 0;

  friend bool operator==(const StorageStatus&, const StorageStatus&) = default;
  static constexpr auto fields() {
    using M = StorageStatus;
    return std::make_tuple(
        VELK_WIRE_FIELD(1, database_bytes), VELK_WIRE_FIELD(2, flow_count),
        VELK_WIRE_FIELD(3, file_activity_count), VELK_WIRE_FIELD(4, finding_count),
        VELK_WIRE_FIELD(5, max_flows), VELK_WIRE_FIELD(6, max_file_activities),
        VELK_WIRE_FIELD(7, evicted_flows), VELK_WIRE_FIELD(8, evicted_file_activities),
        VELK_WIRE_FIELD(9, last_eviction_unix_ms), VELK_WIRE_FIELD(10, oldest_flow_unix_ms),
        VELK_WIRE_FIELD(11, retention_ms));
  }
};

struct CollectorHealth {
  static constexpr std::string_view kName = "CollectorHealth";

  bool session_running = false;
  // Unset means no count is given, while 0 is a count of none. Turning one into the other would
  // report missing knowledge as no loss.
  std::optional<uint64_t> source_events_lost;
  std::optional<uint64_t> source_buffers_lost;
  // From here the queue and drop counters are plain, so a missing value reads as 0.
  uint64_t dropped_events = 0;
  uint64_t dropped_observations = 0;
  uint64_t event_queue_depth = 0;
  uint64_t observation_queue_depth = 0;
  bool dns_available = false;
  std::optional<uint64_t> local_api_instance_errors;

  friend bool operator==(const CollectorHealth&, const CollectorHealth&) = default;
  static constexpr auto fields() {
    using M = CollectorHealth;
    return std::make_tuple(
        VELK_WIRE_FIELD(1, session_running), VELK_WIRE_FIELD(2, source_events_lost),
        VELK_WIRE_FIELD(3, source_buffers_lost), VELK_WIRE_FIELD(4, dropped_events),
        VELK_WIRE_FIELD(5, dropped_observations), VELK_WIRE_FIELD(6, event_queue_depth),
        VELK_WIRE_FIELD(7, observation_queue_depth), VELK_WIRE_FIELD(8, dns_available),
        VELK_WIRE_FIELD(9, local_api_instance_errors));
  }
};

struct CollectionStatus {
  static constexpr std::string_view kName = "CollectionStatus";

  // Text here, unlike the int32_t states of flows and rules, so it is matched by exact spelling
  // and is empty by default.
  std::string state;
  std::string reason_key;
  uint64_t coverage_gaps = 0;
  std::optional<int64_t> last_event_unix_ms;
  // Independent of the member of the same name in CollectorHealth; a snapshot can carry both, and
  // nothing here keeps them equal.
  std::optional<uint64_t> source_events_lost;
  uint64_t rejected_frames = 0;
  uint64_t queue_full_events = 0;
  std::optional<uint32_t> collector_protocol_version;
  uint64_t paused_observations = 0;

  friend bool operator==(const CollectionStatus&, const CollectionStatus&) = default;
  static constexpr auto fields() {
    using M = CollectionStatus;
    return std::make_tuple(
        VELK_WIRE_FIELD(1, state), VELK_WIRE_FIELD(2, reason_key),
        VELK_WIRE_FIELD(3, coverage_gaps), VELK_WIRE_FIELD(4, last_event_unix_ms),
        VELK_WIRE_FIELD(5, source_events_lost), VELK_WIRE_FIELD(6, rejected_frames),
        VELK_WIRE_FIELD(7, queue_full_events), VELK_WIRE_FIELD(8, collector_protocol_version),
        VELK_WIRE_FIELD(9, paused_observations));
  }
};

// Owns everything by value: copying a snapshot copies every list and nested record in it, so pass
// it by reference as the encoder does.
struct SnapshotResponse {
  static constexpr std::string_view kName = "SnapshotResponse";

  std::vector<NetworkObservation> recent_network_observations;
  std::vector<SecurityFinding> findings;
  std::optional<CollectorCapabilities> effective_capabilities;
  std::vector<NetworkFlow> flows;
  std::vector<FileActivityRecord> file_activities;
  // Points at flows by flow_id, not by index, and nothing here guarantees that the flow is in the
  // same snapshot.
  std::vector<FileFlowCorrelation> file_flow_correlations;
  bool monitoring_paused = false;
  std::vector<RuleStatus> rules;
  std::vector<BlockedProgram> blocked_programs;
  std::vector<TrustedBehavior> trusted_behaviors;
  // This and the three parts after it are optional, so a receiver can tell a part that was not
  // filled in from one whose counters are all 0.
  std::optional<IngestDiagnostics> ingest_diagnostics;
  std::optional<StorageStatus> storage;
  std::optional<CollectorHealth> collector_health;
  std::optional<CollectionStatus> collection_status;

  friend bool operator==(const SnapshotResponse&, const SnapshotResponse&) = default;
  static constexpr auto fields() {
    using M = SnapshotResponse;
    return std::make_tuple(
        VELK_WIRE_FIELD(1, recent_network_observations), VELK_WIRE_FIELD(2, findings),
        VELK_WIRE_FIELD(3, effective_capabilities), VELK_WIRE_FIELD(4, flows),
        VELK_WIRE_FIELD(5, file_activities), VELK_WIRE_FIELD(6, file_flow_correlations),
        VELK_WIRE_FIELD(7, monitoring_paused), VELK_WIRE_FIELD(8, rules),
        VELK_WIRE_FIELD(9, blocked_programs), VELK_WIRE_FIELD(10, trusted_behaviors),
        VELK_WIRE_FIELD(11, ingest_diagnostics), VELK_WIRE_FIELD(12, storage),
        VELK_WIRE_FIELD(13, collector_health), VELK_WIRE_FIELD(14, collection_status));
  }
};

struct BlockUpdate {
  static constexpr std::string_view kName = "BlockUpdate";

  std::string executable_path;
  // Absent reads as false, so an update holding only a path equals an explicit request with
  // blocked = false. A sender that wants a block has to set it.
  bool blocked = false;
  std::optional<std::string> rule_id;

  friend bool operator==(const BlockUpdate&, const BlockUpdate&) = default;
  static constexpr auto fields() {
    using M = BlockUpdate;
    return std::make_tuple(VELK_WIRE_FIELD(1, executable_path), VELK_WIRE_FIELD(2, blocked),
                           VELK_WIRE_FIELD(3, rule_id));
  }
};

struct TrustUpdate {
  static constexpr std::string_view kName = "TrustUpdate";

  std::string rule_id;
  // Decoding does not require a subject: a message with only a rule_id still decodes, so the
  // receiver tests this before use.
  std::optional<TrustSubject> subject;
  bool trusted = false;

  friend bool operator==(const TrustUpdate&, const TrustUpdate&) = default;
  static constexpr auto fields() {
    using M = TrustUpdate;
    return std::make_tuple(VELK_WIRE_FIELD(1, rule_id), VELK_WIRE_FIELD(2, subject),
                           VELK_WIRE_FIELD(3, trusted));
  }
};

// Only the severity can show that it was left out. Both flags decode to false when absent, so a
// sender changing just the severity has to repeat the current flags.
struct RuleSettingUpdate {
  static constexpr std::string_view kName = "RuleSettingUpdate";

  std::string rule_id;
  bool enabled = false;
  std::optional<int32_t> severity_override;  // Severity
  bool auto_block = false;

  friend bool operator==(const RuleSettingUpdate&, const RuleSettingUpdate&) = default;
  static constexpr auto fields() {
    using M = RuleSettingUpdate;
    return std::make_tuple(VELK_WIRE_FIELD(1, rule_id), VELK_WIRE_FIELD(2, enabled),
                           VELK_WIRE_FIELD(3, severity_override), VELK_WIRE_FIELD(4, auto_block));
  }
};

// With every member optional, a default record encodes to zero bytes. Empty output is therefore a
// valid answer with nothing known, not a failure.
struct IpLocation {
  static constexpr std::string_view kName = "IpLocation";

  std::optional<std::string> country_code;
  std::optional<std::string> country_name;
  std::optional<std::string> region;
  std::optional<std::string> city;
  // A set 0.0, the equator, is kept: it takes nine bytes, tag 5 << 3 | 1 = 41 and eight zero
  // bytes.
  std::optional<double> latitude;
  // Set independently of latitude, so there is a position only when both have values.
  std::optional<double> longitude;
  std::optional<uint64_t> autonomous_system_number;
  std::optional<std::string> organization;

  // Coordinates compare as doubles, so a record holding NaN is unequal even to itself.
  friend bool operator==(const IpLocation&, const IpLocation&) = default;
  static constexpr auto fields() {
    using M = IpLocation;
    return std::make_tuple(VELK_WIRE_FIELD(1, country_code), VELK_WIRE_FIELD(2, country_name),
                           VELK_WIRE_FIELD(3, region), VELK_WIRE_FIELD(4, city),
                           VELK_WIRE_FIELD(5, latitude), VELK_WIRE_FIELD(6, longitude),
                           VELK_WIRE_FIELD(7, autonomous_system_number),
                           VELK_WIRE_FIELD(8, organization));
  }
};

}  // namespace velk::wire
