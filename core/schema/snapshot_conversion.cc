/*
 * Copies engine records into wire messages field by field, building the larger ones from the
 * smaller: a flow uses the application, destination and capabilities converters, a finding the
 * evidence and trust subject ones, and a trusted behavior the trust subject one. The converters
 * share no state and need no order of calls. A message starts from its defaults and receives only
 * what is assigned here, so a field added to a record stays out of the message until a line for it
 * is added.
 */
#include "core/schema/snapshot_conversion.h"

#include <algorithm>

#include "core/base/ip_address.h"
#include "core/base/uuid.h"

namespace velk::wire {

ApplicationIdentity application_message(const core::ApplicationIdentity& identity) {
  ApplicationIdentity message;
  message.stable_id = identity.stable_id;
  message.display_name = identity.display_name;
  message.bundle_id = identity.bundle_id;
  message.process_id = identity.process_id;
  message.process_instance_id = identity.process_instance_id;
  message.executable_path = identity.executable_path;
  // The core keeps these two as the schema numbers, 0 being unspecified; no shift.
  message.signing_status = static_cast<int32_t>(identity.signing_status);
  message.signing_identifier = identity.signing_identifier;
  message.team_identifier = identity.team_identifier;
  message.binary_identifier = identity.binary_identifier;
  message.version = identity.version;
  // Cast without the shift, like signing_status: through schema_enum_value a developer id
  // signature, stored as 3, would go out as 4.
  message.signature_kind = static_cast<int32_t>(identity.signature_kind);
  message.signer_name = identity.signer_name;
  message.windows_package_family_name = identity.windows_package_family_name;
  message.windows_app_user_model_id = identity.windows_app_user_model_id;
  return message;
}

// Only the address changes form, through format_ip. The hostname, country code and autonomous
// system number are optional and are assigned whole, so an unset one stays unset.
Destination destination_message(const core::Destination& destination) {
  Destination message;
  message.hostname = destination.hostname;
  message.ip_address = format_ip(destination.ip_address);
  message.port = destination.port;
  message.country_code = destination.country_code;
  message.autonomous_system_number = destination.autonomous_system_number;
  return message;
}

// The twenty flags are paired by name, one line each. A missing line would leave that flag at the
// message's default, and two crossed names would still compile, so a new capability needs its own
// line here.
CollectorCapabilities capabilities_message(const core::CollectorCapabilities& c) {
  CollectorCapabilities message;
  message.network_metadata = c.network_metadata;
  message.application_attribution = c.application_attribution;
  message.exact_byte_counters = c.exact_byte_counters;
  message.domain_attribution = c.domain_attribution;
  message.application_signature = c.application_signature;
  message.executable_path = c.executable_path;
  message.process_events = c.process_events;
  message.file_events = c.file_events;
  message.inbound_flows = c.inbound_flows;
  message.enforcement = c.enforcement;
  message.destination_enrichment = c.destination_enrichment;
  message.launch_item_inventory = c.launch_item_inventory;
  message.application_inventory = c.application_inventory;
  message.process_inventory = c.process_inventory;
  message.listening_socket_inventory = c.listening_socket_inventory;
  message.process_traffic_counters = c.process_traffic_counters;
  message.network_configuration = c.network_configuration;
  message.security_posture = c.security_posture;
  message.system_extension_inventory = c.system_extension_inventory;
  message.device_management = c.device_management;
  return message;
}

// Not all of the record is sent: establishment_unconfirmed and the two times that track changes in
// bytes_sent stay in the engine.
NetworkFlow flow_message(const core::NetworkFlow& flow) {
  NetworkFlow message;
  message.id = format_uuid(flow.id);
  message.first_seen_unix_ms = flow.first_seen_unix_ms;
  message.last_seen_unix_ms = flow.last_seen_unix_ms;
  // The check comes before the dereference because the application is optional; without one the
  // message has no application at all, instead of one with empty fields.
  if (flow.application) message.application = application_message(*flow.application);
  message.destination = destination_message(flow.destination);
  message.transport_protocol = schema_enum_value(flow.transport_protocol);
  message.direction = schema_enum_value(flow.direction);
  message.bytes_sent = flow.bytes_sent;
  message.bytes_received = flow.bytes_received;
  message.state = schema_enum_value(flow.state);
  message.platform = schema_enum_value(flow.platform);
  message.collector_version = flow.collector_version;
  // Assigned without a condition, so even a flow whose flags are all false carries the
  // sub-message.
  message.capabilities = capabilities_message(flow.capabilities);
  message.application_quality = schema_enum_value(flow.application_quality);
  message.hostname_quality = schema_enum_value(flow.hostname_quality);
  return message;
}

// Optional fields are assigned whole, without looking at their value: a file size of 0 goes out as
// a present 0, while an unset process id stays absent.
FileActivityRecord file_activity_message(const core::FileActivityRecord& activity) {
  FileActivityRecord message;
  message.id = format_uuid(activity.id);
  message.timestamp_unix_ms = activity.timestamp_unix_ms;
  message.process_instance_id = activity.process_instance_id;
  message.process_id = activity.process_id;
  message.event_kind = schema_enum_value(activity.event_kind);
  message.path = activity.path;
  message.destination_path = activity.destination_path;
  message.file_size = activity.file_size;
  message.process_quality = schema_enum_value(activity.process_quality);
  message.executable_path = activity.executable_path;
  message.signing_identifier = activity.signing_identifier;
  message.team_identifier = activity.team_identifier;
  message.is_platform_binary = activity.is_platform_binary;
  message.path_was_truncated = activity.path_was_truncated;
  return message;
}

// Identifiers and kinds are converted in two separate passes, each entry keeping its index.
// Nothing is sorted or merged, so repeated kinds and paths stay repeated. The record's
// earliest_read_unix_ms is not sent.
FileFlowCorrelation correlation_message(const core::FileFlowCorrelation& correlation) {
  FileFlowCorrelation message;
  message.flow_id = format_uuid(correlation.flow_id);
  message.file_event_ids.reserve(correlation.file_event_ids.size());
  for (const Uuid& id : correlation.file_event_ids)
    message.file_event_ids.push_back(format_uuid(id));
  message.file_event_kinds.reserve(correlation.file_event_kinds.size());
  for (core::FileEventKind kind : correlation.file_event_kinds) {
    message.file_event_kinds.push_back(schema_enum_value(kind));
  }
  message.paths = correlation.paths;
  message.process_instance_id = correlation.process_instance_id;
  message.quality = schema_enum_value(correlation.quality);
  message.confidence = correlation.confidence;
  message.explanation_key = correlation.explanation_key;
  return message;
}

FindingEvidence evidence_message(const core::FindingEvidence& evidence) {
  FindingEvidence message;
  message.key = evidence.key;
  message.value = evidence.value;
  message.quality = schema_enum_value(evidence.quality);
  message.source = evidence.source;
  return message;
}

// Filled by position, so the executable path has to stay first and the signer second.
TrustSubject trust_subject_message(const core::TrustSubject& subject) {
  return TrustSubject{subject.executable_path, subject.signer};
}

SecurityFinding finding_message(const core::SecurityFinding& finding) {
  SecurityFinding message;
  // The finding's own id is already text, such as "APP-SIGN-001|path:/opt/tool", and is copied;
  // only the flow identifiers below go through format_uuid.
  message.id = finding.id;
  message.rule_id = finding.rule_id;
  message.severity = schema_enum_value(finding.severity);
  message.title_key = finding.title_key;
  message.summary_key = finding.summary_key;
  message.remediation_key = finding.remediation_key;
  message.application_id = finding.application_id;
  message.related_flow_ids.reserve(finding.related_flow_ids.size());
  for (const Uuid& id : finding.related_flow_ids)
    message.related_flow_ids.push_back(format_uuid(id));
  message.evidence.reserve(finding.evidence.size());
  for (const core::FindingEvidence& evidence : finding.evidence)
    message.evidence.push_back(evidence_message(evidence));
  message.confidence = finding.confidence;
  message.detected_at_unix_ms = finding.detected_at_unix_ms;
  message.blockable_executable_path = finding.blockable_executable_path;
  // An unset subject must not be dereferenced, and skipping the assignment leaves it absent from
  // the message.
  if (finding.trust_subject) message.trust_subject = trust_subject_message(*finding.trust_subject);
  // With a stored count of 1 and 3 listed identifiers the message says 3; with 120 and 50 it says
  // 120. The explicit template argument makes std::max compare both as uint64_t, whatever type
  // size_t is on the platform.
  message.related_flow_count = std::max<uint64_t>(
      finding.related_flow_count, static_cast<uint64_t>(finding.related_flow_ids.size()));
  return message;
}

BlockedProgram blocked_program_message(const core::BlockedProgram& program) {
  BlockedProgram message;
  message.executable_path = program.executable_path;
  message.source = schema_enum_value(program.source);
  // Needs no guard: the optional is assigned whole, so a manual entry without a rule goes out
  // without the field.
  message.rule_id = program.rule_id;
  message.blocked_at_unix_ms = program.blocked_at_unix_ms;
  return message;
}

// The number of hidden findings is not read from the record; the caller passes the count that
// belongs to this behavior.
TrustedBehavior trusted_behavior_message(const core::TrustedBehavior& behavior,
                                         uint32_t suppressed_findings) {
  TrustedBehavior message;
  message.rule_id = behavior.rule_id;
  message.subject = trust_subject_message(behavior.subject);
  message.trusted_at_unix_ms = behavior.trusted_at_unix_ms;
  message.suppressed_findings = suppressed_findings;
  return message;
}

}  // namespace velk::wire
