#include "core/api/snapshot.h"

#include <utility>

#include "core/api/engine.h"
#include "core/api/engine_calls.h"
#include "core/api/engine_findings.h"
#include "core/risk/destination_context.h"
#include "core/schema/codec.h"
#include "core/schema/snapshot_conversion.h"

namespace velk::api {
namespace {

// The store takes limits as SQLite does: the same 64 bits read as signed, so 2^63 and above
// arrive negative, which SQLite reads as no limit.
int64_t store_limit(uint64_t limit) { return static_cast<int64_t>(limit); }

wire::DestinationContext context_message(const risk::DestinationContext& context) {
  wire::DestinationContext message;
  message.address_scope = wire::schema_enum_value(context.address_scope);
  message.address_block_key = context.address_block_key;
  message.address_block = context.address_block;
  message.address_source = context.address_source;
  message.port_role = wire::schema_enum_value(context.port_role);
  if (context.service) {
    message.service_key = std::string(context.service->key);
    message.service_confidence = wire::schema_enum_value(context.service->confidence);
    message.service_source = std::string(context.service->source);
  }
  message.caveat_keys = context.caveat_keys;
  return message;
}

wire::RuleStatus rule_status_message(const RuleStatus& status) {
  wire::RuleStatus message;
  message.rule_id = status.rule_id;
  message.state = wire::schema_enum_value(status.state);
  if (status.severity_override) message.severity_override = wire::schema_enum_value(*status.severity_override);
  message.missing_capabilities.reserve(status.missing_capabilities.size());
  for (core::Capability capability : status.missing_capabilities) {
    message.missing_capabilities.emplace_back(core::capability_name(capability));
  }
  message.auto_block = status.auto_block;
  return message;
}

wire::IngestDiagnostics diagnostics_message(const IngestDiagnostics& diagnostics) {
  wire::IngestDiagnostics message;
  message.rejected_observations = diagnostics.rejected_observations;
  message.rejected_inventory_items = diagnostics.rejected_inventory_items;
  message.rejections.reserve(diagnostics.rejections.size());
  for (const auto& [code, count] : diagnostics.rejections) message.rejections.push_back({code, count});
  message.last_rejected_unix_ms = diagnostics.last_rejected_unix_ms;
  message.unreadable_stored_records = diagnostics.unreadable_stored_records;
  return message;
}

wire::StorageStatus storage_message(const StorageStatusValue& storage) {
  wire::StorageStatus message;
  message.database_bytes = storage.database_bytes;
  message.flow_count = storage.flow_count;
  message.file_activity_count = storage.file_activity_count;
  message.finding_count = storage.finding_count;
  message.max_flows = storage.max_flows;
  message.max_file_activities = storage.max_file_activities;
  message.evicted_flows = storage.evicted_flows;
  message.evicted_file_activities = storage.evicted_file_activities;
  message.last_eviction_unix_ms = storage.last_eviction_unix_ms;
  message.oldest_flow_unix_ms = storage.oldest_flow_unix_ms;
  message.retention_ms = storage.retention_ms;
  return message;
}

}  // namespace

Result<CoreSnapshot> engine_snapshot(CoreState& state, int64_t since_unix_ms, uint64_t flow_limit,
                                     uint64_t finding_limit) {
  CoreSnapshot snapshot;
  store::SqliteStore& store = state.store;

  // The flow limit bounds each of the three flow-sized lists on its own.
  auto flows = store.recent_flows_page(since_unix_ms, store_limit(flow_limit), 0);
  VELK_RETURN_IF_ERROR(flows);
  snapshot.flows = std::move(flows).value();
  auto activities = store.recent_file_activities_page(since_unix_ms, store_limit(flow_limit), 0);
  VELK_RETURN_IF_ERROR(activities);
  snapshot.file_activities = std::move(activities).value();
  auto correlations = store.recent_correlations(since_unix_ms, store_limit(flow_limit));
  VELK_RETURN_IF_ERROR(correlations);
  snapshot.correlations = std::move(correlations).value();
  auto findings = store.recent_findings(since_unix_ms, store_limit(finding_limit));
  VELK_RETURN_IF_ERROR(findings);
  snapshot.findings = std::move(findings).value();

  snapshot.effective_capabilities = state.capabilities;
  snapshot.monitoring_paused = state.paused;
  snapshot.rules = engine_rule_statuses(state.rule_settings, state.skipped_rules);
  snapshot.blocked_programs = state.enforcement.blocked_programs;

  const SuppressedFindingCounts& counts = state.suppression->counts;
  snapshot.trusted_behaviors.reserve(state.trust.behaviors.size());
  for (const core::TrustedBehavior& behavior : state.trust.behaviors) {
    const auto counted = counts.find(SuppressionKey{behavior.rule_id, behavior.subject});
    snapshot.trusted_behaviors.push_back(SnapshotTrustedBehavior{
        behavior.rule_id, behavior.subject, behavior.trusted_at_unix_ms, counted == counts.end() ? 0 : counted->second});
  }

  const IngestDiagnosticsState& diagnostics = state.diagnostics;
  snapshot.ingest_diagnostics = IngestDiagnostics{diagnostics.last_rejected_unix_ms, diagnostics.rejected_observations,
                                                  diagnostics.rejected_inventory_items, diagnostics.rejections,
                                                  store.unreadable_records()};

  auto storage = engine_storage_status(state);
  VELK_RETURN_IF_ERROR(storage);
  snapshot.storage = std::move(storage).value();
  return snapshot;
}

wire::NetworkFlow api_flow_to_proto(const core::NetworkFlow& flow) {
  wire::NetworkFlow message = wire::flow_message(flow);
  message.destination_context = context_message(risk::destination_context(
      flow.destination.ip_address, flow.destination.port, flow.transport_protocol, flow.direction));
  return message;
}

wire::SnapshotResponse snapshot_response(const CoreSnapshot& snapshot) {
  wire::SnapshotResponse response;
  response.findings.reserve(snapshot.findings.size());
  for (const core::SecurityFinding& finding : snapshot.findings) response.findings.push_back(wire::finding_message(finding));
  response.effective_capabilities = wire::capabilities_message(snapshot.effective_capabilities);
  response.flows.reserve(snapshot.flows.size());
  for (const core::NetworkFlow& flow : snapshot.flows) response.flows.push_back(api_flow_to_proto(flow));
  response.file_activities.reserve(snapshot.file_activities.size());
  for (const core::FileActivityRecord& activity : snapshot.file_activities) {
    response.file_activities.push_back(wire::file_activity_message(activity));
  }
  response.file_flow_correlations.reserve(snapshot.correlations.size());
  for (const core::FileFlowCorrelation& correlation : snapshot.correlations) {
    response.file_flow_correlations.push_back(wire::correlation_message(correlation));
  }
  response.monitoring_paused = snapshot.monitoring_paused;
  response.rules.reserve(snapshot.rules.size());
  for (const RuleStatus& status : snapshot.rules) response.rules.push_back(rule_status_message(status));
  response.blocked_programs.reserve(snapshot.blocked_programs.size());
  for (const core::BlockedProgram& program : snapshot.blocked_programs) {
    response.blocked_programs.push_back(wire::blocked_program_message(program));
  }
  response.trusted_behaviors.reserve(snapshot.trusted_behaviors.size());
  for (const SnapshotTrustedBehavior& trusted : snapshot.trusted_behaviors) {
    response.trusted_behaviors.push_back(wire::trusted_behavior_message(
        core::TrustedBehavior{trusted.rule_id, trusted.subject, trusted.trusted_at_unix_ms},
        trusted.suppressed_findings));
  }
  response.ingest_diagnostics = diagnostics_message(snapshot.ingest_diagnostics);
  response.storage = storage_message(snapshot.storage);
  return response;
}

wire::Bytes encode_snapshot(CoreSnapshot snapshot) {
  const wire::SnapshotResponse response = snapshot_response(snapshot);
  // The records are no longer needed once converted; release them before the encoding
  // allocates its buffer.
  snapshot = CoreSnapshot{};
  return wire::api_encode_snapshot_response(response);
}

Result<Bytes> snapshot_protobuf(CoreState& state, int64_t now, int64_t since_unix_ms, size_t flow_limit,
                                size_t finding_limit) {
  state.now_unix_ms = now;
  VELK_RETURN_IF_ERROR(refresh_when_due(state, now));
  FindingsEngine findings = findings_engine_for(state);
  VELK_RETURN_IF_ERROR(engine_flush_pending_findings(findings, now));
  auto snapshot = engine_snapshot(state, since_unix_ms, flow_limit, finding_limit);
  VELK_RETURN_IF_ERROR(snapshot);
  return encode_snapshot(std::move(snapshot).value());
}

}  // namespace velk::api
