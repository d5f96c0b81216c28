// engine_ingest: refresh when due, decode and validate, the time window, the pause, then
// normalization and the work of each kind, then the findings request and, once something was
// stored, the size check.
//
// Outcomes: a refusal of the observation (decoding, validation, the time window,
// normalization) is a rejection and is counted; a store failure at any step is a failed call
// and counts nothing, because it says nothing about the observation. Effects of earlier steps
// stay in place after a later failure.

#include "core/api/ingest.h"

#include <utility>
#include <variant>

#include "core/api/destination_enrichment.h"
#include "core/api/detection_state.h"
#include "core/api/engine.h"
#include "core/api/host_inventory.h"
#include "core/api/housekeeping.h"
#include "core/base/error_codes.h"
#include "core/base/saturating.h"
#include "core/base/stage_timer.h"
#include "core/risk/app_registry.h"
#include "core/risk/correlation.h"
#include "core/risk/flow_table.h"
#include "core/risk/normalize.h"
#include "core/schema/observation.h"
#include "core/store/sqlite_store.h"

namespace velk::api {
namespace {

using stage::Stage;
using stage::StageScope;

Status timed_refresh(CoreState& state, int64_t now) {
  const StageScope scope(Stage::kRefresh);
  return refresh_when_due(state, now);
}

IngestOutcome reject(CoreState& state, Error error, int64_t now) {
  engine_record_rejection(state, error.code, now);
  return IngestOutcome::rejected(std::move(error));
}

IngestOutcome finish(const Status& status) {
  return status.ok() ? IngestOutcome::accepted() : IngestOutcome::failed(status.error());
}

// The work of a network, process, file or DNS observation once its capabilities are merged.
Status apply_observation(CoreState& state, risk::NormalizedObservation& observation) {
  const int64_t wall_time = observation.wall_time_unix_ms;

  // Identity: the resolved identity (stable key, cached attributes filled in) replaces the
  // collector's in the observation.
  if (auto* network = std::get_if<core::NetworkObservation>(&observation.payload)) {
    if (network->application) {
      network->application =
          risk::app_registry_resolve(state.detection->identities, std::move(*network->application));
    }
    // Location: a known enrichment replaces what the collector sent, absent values included.
    if (auto enrichment = engine_enrich_destination(state, network->destination.ip_address)) {
      network->destination.country_code = std::move(enrichment->country_code);
      network->destination.autonomous_system_number = enrichment->autonomous_system_number;
      observation.capabilities.destination_enrichment = true;
    }
  } else if (auto* process = std::get_if<core::ProcessObservation>(&observation.payload)) {
    process->application =
        risk::app_registry_resolve(state.detection->identities, std::move(process->application));
  } else if (const auto* file = std::get_if<core::FileObservation>(&observation.payload)) {
    core::FileActivityRecord record = risk::file_activity_record(*file, wall_time);
    VELK_RETURN_IF_ERROR(state.store->upsert_file_activity(record));
    risk::file_activity_log_push(state.detection->correlator, std::move(record));
  }

  // The flow table folds a network observation into its flow; the changed flow is stored
  // without its location data. When the write fails the table keeps the change.
  if (auto* network = std::get_if<core::NetworkObservation>(&observation.payload)) {
    engine_recall_evicted_open_flow(state, *network);
  }
  std::optional<risk::FlowUpsert> upsert = [&] {
    const StageScope scope(Stage::kFlowTable);
    return risk::flow_table_upsert(state.detection->flows, observation);
  }();
  if (upsert) {
    const StageScope scope(Stage::kStoreWrite);
    // Location data is never stored. The upsert hands over a copy of its own, so it comes off
    // that copy in place.
    risk::flow_clear_destination_enrichment(upsert->flow);
    VELK_RETURN_IF_ERROR(state.store->upsert_flow(upsert->flow));
    // The per-application baseline learns established, confirmed flows here once it exists.
  }
  return Status::Ok();
}

}  // namespace

IngestOutcome engine_ingest(CoreState& state, ByteView envelope, int64_t now) {
  state.bookkeeping.now_unix_ms = now;

  // A refresh that is due runs before anything is decoded.
  if (Status refreshed = timed_refresh(state, now); !refreshed.ok())
    return IngestOutcome::failed(refreshed.error());

  auto decoded = [&] {
    const StageScope scope(Stage::kDecode);
    return core::decode_observation(envelope.data(), envelope.size());
  }();
  if (!decoded.ok()) return reject(state, decoded.error().to_error(), now);
  core::ObservationEnvelope observation = std::move(decoded).value();
  const int64_t wall_time = observation.wall_time_unix_ms;
  const core::ObservationKind kind = observation.kind();

  if (wall_time > saturating_add(now, kMaxFutureSkewMs))
    return reject(state, errors::core::future_timestamp(), now);
  // Destination enrichments describe addresses, not events, so their age does not matter.
  if (kind != core::ObservationKind::kDestinationEnrichment &&
      wall_time < saturating_sub(state.bookkeeping.clock_high_water_unix_ms,
                                 state.bookkeeping.retention_ms)) {
    return reject(state, errors::core::expired_observation(), now);
  }

  // Paused: accepted and forgotten. Nothing is counted, stored or remembered.
  if (state.bookkeeping.paused) return IngestOutcome::accepted();

  auto normalized = [&] {
    const StageScope scope(Stage::kNormalize);
    return risk::normalize_observation(std::move(observation));
  }();
  if (!normalized.ok()) return reject(state, normalized.error().to_error(), now);
  risk::NormalizedObservation& accepted = normalized.value();

  // Held back by the throttle as a rule (the first refresh just ran or was held back), so
  // usually this only moves the high-water mark to the observation's time.
  if (Status refreshed = timed_refresh(state, wall_time); !refreshed.ok()) {
    return IngestOutcome::failed(refreshed.error());
  }

  switch (kind) {
    case core::ObservationKind::kDestinationEnrichment:
      // Its own capabilities are not merged: it says nothing about what the collectors of
      // the flows can see.
      engine_remember_destination_enrichment(
          state, std::get<core::DestinationEnrichment>(std::move(accepted.payload)));
      engine_recompute_capabilities(state);
      return finish(engine_request_findings_throttled(state, wall_time));
    case core::ObservationKind::kHostInventory:
      state.detection->capabilities.merge(accepted.capabilities);
      engine_recompute_capabilities(state);
      return finish(engine_ingest_host_inventory(
          state, std::get<core::HostInventory>(std::move(accepted.payload)), wall_time));
    case core::ObservationKind::kNetwork:
    case core::ObservationKind::kProcess:
    case core::ObservationKind::kFile:
    case core::ObservationKind::kDns:
      break;
  }
  state.detection->capabilities.merge(accepted.capabilities);
  engine_recompute_capabilities(state);
  if (Status applied = apply_observation(state, accepted); !applied.ok())
    return IngestOutcome::failed(applied.error());
  // The findings come before the size check: what the throttle holds back is then owed, and
  // the check settles it before it evicts anything.
  Status requested = [&] {
    const StageScope scope(Stage::kFindings);
    return engine_request_findings_throttled(state, wall_time);
  }();
  if (!requested.ok()) return IngestOutcome::failed(requested.error());
  // Fast ingest fills the store far quicker than the throttled refreshes look at its size.
  if (kind == core::ObservationKind::kNetwork || kind == core::ObservationKind::kFile) {
    const StageScope scope(Stage::kSizeCheck);
    return finish(engine_check_size_between_refreshes(state, now));
  }
  return IngestOutcome::accepted();
}

}  // namespace velk::api
