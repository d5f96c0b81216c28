#include "core/api/snapshot.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/api/decision_state.h"
#include "core/api/detection_state.h"
#include "core/api/engine.h"
#include "core/api/engine_findings.h"
#include "core/base/saturating.h"
#include "core/base/uuid.h"
#include "core/records/json_reader.h"
#include "core/records/text_scan.h"
#include "core/risk/destination_context.h"
#include "core/risk/flow_table.h"
#include "core/schema/codec.h"
#include "core/schema/snapshot_conversion.h"
#include "core/store/sqlite_store.h"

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
  if (status.severity_override)
    message.severity_override = wire::schema_enum_value(*status.severity_override);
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
  for (const auto& [code, count] : diagnostics.rejections)
    message.rejections.push_back({code, count});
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

// Which flows the snapshot lists, newest last sighting first (equal times by id ascending), at
// most `limit`, each last seen at or after `since_unix_ms`. By last sighting alone a quiet open
// connection (reported when it opens and then seen no more) falls off the list behind any ten
// thousand newer ones while it is still open; listing every open flow first let a machine with
// ten thousand open flows (each destination of an unconnected UDP socket is one) push every
// closed connection, and the programs seen only through them, off the screens. So the list is
// made of three parts, then ordered as one:
//   1. the flows the listed findings name (at most 50 each), so a finding shown always has its
//      connections beside it, whatever else is listed;
//   2. the newest open flows, at most half of the rest unless the closed ones leave room;
//   3. the newest closed (or failed) flows in what is left.
// The engine's table holds every flow the store keeps and says which are open; it is walked
// once, and the chosen rows are then read from the store in one statement, so the list shows
// exactly what is stored (an id whose row is gone is passed over).
Result<std::vector<std::string>> snapshot_flow_ids(CoreState& state, int64_t since_unix_ms,
                                                   uint64_t limit, uint64_t finding_limit) {
  std::vector<std::string> ids;
  if (limit == 0) return ids;
  const risk::FlowTable& table = state.detection->flows;
  std::vector<const core::NetworkFlow*> listed;
  std::unordered_set<const core::NetworkFlow*> evidence;
  if (finding_limit > 0) {
    VELK_RETURN_IF_ERROR(state.store->visit_recent_finding_flow_ids(
        since_unix_ms, store_limit(finding_limit), [&](std::string_view text) {
          if (listed.size() >= limit) return;
          const std::optional<Uuid> id = parse_uuid(text);
          if (!id) return;
          const core::NetworkFlow* flow = table.find(*id);
          if (flow == nullptr || flow->last_seen_unix_ms < since_unix_ms) return;
          if (evidence.insert(flow).second) listed.push_back(flow);
        }));
  }
  risk::FlowRefsByState rest = risk::flow_table_refs_since(table, since_unix_ms);
  if (!evidence.empty()) {
    const auto named = [&](const core::NetworkFlow* flow) { return evidence.contains(flow); };
    std::erase_if(rest.open, named);
    std::erase_if(rest.ended, named);
  }
  const uint64_t room = limit - listed.size();
  const uint64_t ended_room = std::min<uint64_t>(rest.ended.size(), room);
  const uint64_t open_take =
      std::min<uint64_t>(rest.open.size(), std::max(room - room / 2, room - ended_room));
  const uint64_t ended_take = std::min<uint64_t>(rest.ended.size(), room - open_take);
  risk::keep_newest_refs(rest.open, open_take);
  risk::keep_newest_refs(rest.ended, ended_take);
  listed.insert(listed.end(), rest.open.begin(), rest.open.end());
  listed.insert(listed.end(), rest.ended.begin(), rest.ended.end());
  risk::keep_newest_refs(listed, listed.size());
  ids.reserve(listed.size());
  for (const core::NetworkFlow* flow : listed) ids.push_back(format_uuid(flow->id));
  return ids;
}

// The snapshot's flows (snapshot_flow_ids) as the store hands their texts over. Every row
// handed to `visit` counts against the limit, readable or not, as in the store's reads.
Status visit_snapshot_flows(CoreState& state, int64_t since_unix_ms, uint64_t limit,
                            uint64_t finding_limit,
                            const store::SqliteStore::RecordTextVisitor& visit,
                            store::SqliteStore::TextCheck check) {
  auto ids = snapshot_flow_ids(state, since_unix_ms, limit, finding_limit);
  VELK_RETURN_IF_ERROR(ids);
  if (ids->empty()) return Status::Ok();
  return state.store->visit_flows_by_id(*ids, visit, check);
}

}  // namespace

namespace {

// Steps after the four store reads: the small things from the engine, the diagnostics with
// the store's unreadable count as the reads left it, and the storage figures.
Status fill_engine_parts(CoreState& state, CoreSnapshot& snapshot) {
  store::SqliteStore& store = *state.store;
  snapshot.effective_capabilities = state.detection->capabilities;
  snapshot.monitoring_paused = state.bookkeeping.paused;
  snapshot.rules =
      engine_rule_statuses(state.decisions->rule_settings, state.detection->skipped_rules);
  snapshot.blocked_programs = state.decisions->enforcement.blocked_programs;

  const SuppressedFindingCounts& counts = state.detection->suppression->counts;
  snapshot.trusted_behaviors.reserve(state.decisions->trust.behaviors.size());
  for (const core::TrustedBehavior& behavior : state.decisions->trust.behaviors) {
    const auto counted = counts.find(SuppressionKey{behavior.rule_id, behavior.subject});
    snapshot.trusted_behaviors.push_back(
        SnapshotTrustedBehavior{behavior.rule_id, behavior.subject, behavior.trusted_at_unix_ms,
                                counted == counts.end() ? 0 : counted->second});
  }

  const IngestDiagnosticsState& diagnostics = state.bookkeeping.diagnostics;
  snapshot.ingest_diagnostics = IngestDiagnostics{
      diagnostics.last_rejected_unix_ms, diagnostics.rejected_observations,
      diagnostics.rejected_inventory_items, diagnostics.rejections, store.unreadable_records()};

  auto storage = engine_storage_status(state);
  VELK_RETURN_IF_ERROR(storage);
  snapshot.storage = std::move(storage).value();
  return Status::Ok();
}

}  // namespace

Result<CoreSnapshot> engine_snapshot(CoreState& state, int64_t since_unix_ms, uint64_t flow_limit,
                                     uint64_t finding_limit) {
  CoreSnapshot snapshot;
  store::SqliteStore& store = *state.store;

  // The flow limit bounds each of the three flow-sized lists on its own.
  VELK_RETURN_IF_ERROR(visit_snapshot_flows(
      state, since_unix_ms, flow_limit, finding_limit,
      [&](int64_t, std::string_view text) {
        core::NetworkFlow flow;
        if (!records::read_record_json_into<core::NetworkFlow>(text, flow).ok()) return false;
        snapshot.flows.push_back(std::move(flow));
        return true;
      },
      store::SqliteStore::TextCheck::kUtf8));
  auto activities = store.recent_file_activities_page(since_unix_ms, store_limit(flow_limit), 0);
  VELK_RETURN_IF_ERROR(activities);
  snapshot.file_activities = std::move(activities).value();
  auto correlations = store.recent_correlations(since_unix_ms, store_limit(flow_limit));
  VELK_RETURN_IF_ERROR(correlations);
  snapshot.correlations = std::move(correlations).value();
  auto findings = store.recent_findings(since_unix_ms, store_limit(finding_limit));
  VELK_RETURN_IF_ERROR(findings);
  snapshot.findings = std::move(findings).value();

  VELK_RETURN_IF_ERROR(fill_engine_parts(state, snapshot));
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
  for (const core::SecurityFinding& finding : snapshot.findings)
    response.findings.push_back(wire::finding_message(finding));
  response.effective_capabilities = wire::capabilities_message(snapshot.effective_capabilities);
  response.flows.reserve(snapshot.flows.size());
  for (const core::NetworkFlow& flow : snapshot.flows)
    response.flows.push_back(api_flow_to_proto(flow));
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
  for (const RuleStatus& status : snapshot.rules)
    response.rules.push_back(rule_status_message(status));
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

namespace {

// The response with the four long lists as encoded messages; every other field as in
// wire::SnapshotResponse, same numbers, same order.
struct EncodedSnapshotResponse {
  static constexpr std::string_view kName = "SnapshotResponse";

  std::vector<wire::NetworkObservation> recent_network_observations;
  std::vector<wire::EncodedMessage> findings;
  std::optional<wire::CollectorCapabilities> effective_capabilities;
  std::vector<wire::EncodedMessage> flows;
  std::vector<wire::EncodedMessage> file_activities;
  std::vector<wire::EncodedMessage> file_flow_correlations;
  bool monitoring_paused = false;
  std::vector<wire::RuleStatus> rules;
  std::vector<wire::BlockedProgram> blocked_programs;
  std::vector<wire::TrustedBehavior> trusted_behaviors;
  std::optional<wire::IngestDiagnostics> ingest_diagnostics;
  std::optional<wire::StorageStatus> storage;
  std::optional<wire::CollectorHealth> collector_health;
  std::optional<wire::CollectionStatus> collection_status;

  static constexpr auto fields() {
    using M = EncodedSnapshotResponse;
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

// One read of the four lists: the caches keep what it touched when it ends.
struct CacheRound {
  store::SqliteStore& store;
  ~CacheRound() {
    store.flow_cache().end_round();
    store.file_activity_cache().end_round();
    store.correlation_cache().end_round();
    store.finding_cache().end_round();
  }
};

// One list read: each row's encoded message comes from the cache when its stored text is
// unchanged, and is otherwise decoded, converted and encoded, then kept. A text that is not
// UTF-8 or does not decode is refused, so the store skips and counts it as its decoding
// reads do. The store hands the texts over unchecked: one byte-equal to a kept text was
// checked when it was kept, so only the others are checked here.
// `read` is the store's read, given the row visitor and the text check.
template <class Record, class Read, class Convert>
Status read_encoded_by(store::DerivedRecordCache& cache, Read read, Convert convert,
                       std::vector<wire::EncodedMessage>& out) {
  const auto read_row = [&](int64_t row_id, std::string_view text) {
    if (const store::DerivedRecordCache::Bytes* kept = cache.find(row_id, text)) {
      out.push_back(wire::EncodedMessage{*kept});
      return true;
    }
    if (!records::is_valid_utf8_text(text)) return false;
    Record record;
    if (!records::read_record_json_into<Record>(text, record).ok()) return false;
    const Bytes& encoded = cache.keep(row_id, text, wire::encode_message(convert(record)));
    out.push_back(wire::EncodedMessage{encoded});
    return true;
  };
  return read(read_row, store::SqliteStore::TextCheck::kByVisitor);
}

template <class Record, class Convert>
Status read_encoded(store::DerivedRecordCache& cache,
                    Status (store::SqliteStore::*visit)(
                        int64_t, int64_t, const store::SqliteStore::RecordTextVisitor&,
                        store::SqliteStore::TextCheck),
                    store::SqliteStore& store, int64_t since, int64_t limit, Convert convert,
                    std::vector<wire::EncodedMessage>& out) {
  return read_encoded_by<Record>(
      cache,
      [&](const store::SqliteStore::RecordTextVisitor& read_row,
          store::SqliteStore::TextCheck check) {
        return (store.*visit)(since, limit, read_row, check);
      },
      convert, out);
}

}  // namespace

void keep_restored_flow(store::SqliteStore& store, int64_t row_id, std::string_view text,
                        const core::NetworkFlow& flow) {
  store.flow_cache().keep(row_id, text, wire::encode_message(api_flow_to_proto(flow)));
}

void keep_restored_file_activity(store::SqliteStore& store, int64_t row_id, std::string_view text,
                                 const core::FileActivityRecord& activity) {
  store.file_activity_cache().keep(row_id, text,
                                   wire::encode_message(wire::file_activity_message(activity)));
}

Status engine_prepare_snapshot(CoreState& state, int64_t since_unix_ms) {
  store::SqliteStore& store = *state.store;
  // The restore's kept rows and these are one round, which ends here.
  const CacheRound round{store};
  std::vector<wire::EncodedMessage> unused;
  const Status status = store.without_counting_unreadable([&]() -> Status {
    VELK_RETURN_IF_ERROR(read_encoded<core::FileFlowCorrelation>(
        store.correlation_cache(), &store::SqliteStore::visit_recent_correlations, store,
        since_unix_ms, store_limit(kScreenRows), wire::correlation_message, unused));
    unused.clear();
    return read_encoded<core::SecurityFinding>(
        store.finding_cache(), &store::SqliteStore::visit_recent_findings, store, since_unix_ms,
        store_limit(kScreenFindings), wire::finding_message, unused);
  });
  return status;
}

Result<MallocBytes> engine_snapshot_encoded(CoreState& state, int64_t since_unix_ms,
                                            uint64_t flow_limit, uint64_t finding_limit) {
  store::SqliteStore& store = *state.store;
  EncodedSnapshotResponse response;
  MallocBytes encoded;
  {
    // The cached bytes this response points at stay valid until the round ends, which is
    // after the response is encoded.
    const CacheRound round{store};
    const int64_t rows = store_limit(flow_limit);
    VELK_RETURN_IF_ERROR(read_encoded_by<core::NetworkFlow>(
        store.flow_cache(),
        [&](const store::SqliteStore::RecordTextVisitor& visit,
            store::SqliteStore::TextCheck check) {
          return visit_snapshot_flows(state, since_unix_ms, flow_limit, finding_limit, visit,
                                      check);
        },
        api_flow_to_proto, response.flows));
    VELK_RETURN_IF_ERROR(read_encoded<core::FileActivityRecord>(
        store.file_activity_cache(), &store::SqliteStore::visit_recent_file_activities, store,
        since_unix_ms, rows, wire::file_activity_message, response.file_activities));
    VELK_RETURN_IF_ERROR(read_encoded<core::FileFlowCorrelation>(
        store.correlation_cache(), &store::SqliteStore::visit_recent_correlations, store,
        since_unix_ms, rows, wire::correlation_message, response.file_flow_correlations));
    VELK_RETURN_IF_ERROR(read_encoded<core::SecurityFinding>(
        store.finding_cache(), &store::SqliteStore::visit_recent_findings, store, since_unix_ms,
        store_limit(finding_limit), wire::finding_message, response.findings));

    CoreSnapshot rest;
    VELK_RETURN_IF_ERROR(fill_engine_parts(state, rest));
    wire::SnapshotResponse small = snapshot_response(rest);
    response.recent_network_observations = std::move(small.recent_network_observations);
    response.effective_capabilities = std::move(small.effective_capabilities);
    response.monitoring_paused = small.monitoring_paused;
    response.rules = std::move(small.rules);
    response.blocked_programs = std::move(small.blocked_programs);
    response.trusted_behaviors = std::move(small.trusted_behaviors);
    response.ingest_diagnostics = std::move(small.ingest_diagnostics);
    response.storage = std::move(small.storage);
    response.collector_health = std::move(small.collector_health);
    response.collection_status = std::move(small.collection_status);
    encoded = MallocBytes::allocate(wire::encoded_length(response));
    wire::encode_message_into(response, encoded.data());
  }
  return encoded;
}

Result<MallocBytes> snapshot_protobuf(CoreState& state, int64_t now, int64_t since_unix_ms,
                                      size_t flow_limit, size_t finding_limit) {
  state.bookkeeping.now_unix_ms = now;
  VELK_RETURN_IF_ERROR(refresh_when_due(state, now));
  FindingsEngine findings = findings_engine_for(state);
  VELK_RETURN_IF_ERROR(engine_flush_pending_findings(findings, now));
  return engine_snapshot_encoded(state, since_unix_ms, flow_limit, finding_limit);
}

}  // namespace velk::api
