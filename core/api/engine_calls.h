#pragma once

// What each boundary call runs once its own checks have passed: decoding its input,
// reading the clock where the call needs a time after decoding, the engine operation, and
// encoding the result. The boundary (velk_core.cc) owns entry, argument checks, the fault
// guard and the C conventions; everything behind them lives behind these functions.
//
// Each function runs on the caller's thread and, where it takes the state, has it to itself.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/api/core_state.h"
#include "core/base/error_codes.h"
#include "core/base/ip_address.h"
#include "core/base/result.h"

namespace velk::api {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

// The engine's verdict on one observation.
enum class IngestVerdict : uint8_t {
  kAccepted,  // applied, or dropped because monitoring is paused
  kRejected,  // refused and already counted in the ingest diagnostics
  kFailed,    // a store step failed; no verdict on the observation, nothing counted
};

struct IngestOutcome {
  IngestVerdict verdict = IngestVerdict::kAccepted;
  Error error;  // empty when accepted

  static IngestOutcome accepted() { return {}; }
  static IngestOutcome rejected(Error error) {
    return {IngestVerdict::kRejected, std::move(error)};
  }
  static IngestOutcome failed(Error error) { return {IngestVerdict::kFailed, std::move(error)}; }
};

// One encoded velk.v1.ObservationEnvelope of 1 to 1,048,576 bytes, at call time `now`
// (ingest.cc): refresh when due, decode and validate, refuse wall times more than five
// minutes ahead or (except destination enrichments) older than the retention window, drop
// it while paused, normalize, apply it by kind and ask for findings. Refusals are counted
// before they are returned; store failures are returned as failed and count nothing.
IngestOutcome engine_ingest(CoreState& state, ByteView envelope, int64_t now);

// The snapshot call at time `now`: refresh when due, flush pending findings, take the
// snapshot (limits passed through untouched) and encode it as velk.v1.SnapshotResponse.
Result<Bytes> snapshot_protobuf(CoreState& state, int64_t now, int64_t since_unix_ms,
                                size_t flow_limit, size_t finding_limit);

// The three user updates, each 1 to 4,096 encoded bytes. Each decodes its message first (a
// failure is "api.invalid_request"), then reads the clock where the update needs a time
// (block and trust lists; "ffi.clock" on failure), then applies it.
Status update_block_list_protobuf(CoreState& state, ByteView update);
Status update_rule_setting_protobuf(CoreState& state, ByteView update);
Status update_trust_list_protobuf(CoreState& state, ByteView update);

// Deletes what the engine observed and concluded, keeping the user's decisions.
Status engine_clear_local_data(CoreState& state);

enum class AiExchange : uint8_t { kCommand, kPrepareRequest, kIngestResponse };

// One AI exchange at time `now`: decodes velk.v1.AiCommand, AiPrepareRequest or
// AiIngestResponse (any failure: "ai.invalid_request" "Invalid AI protobuf"), runs the
// operation and encodes its velk.v1.AiReply.
Result<Bytes> ai_exchange_protobuf(CoreState& state, AiExchange exchange, ByteView input,
                                   int64_t now);

// Opens the city and ASN databases at the given paths (a failure carries its "geoip." code)
// and hands them to the engine.
Status open_location_databases(CoreState& state, const std::string& city_path,
                               const std::string& asn_path);

// Looks an address up, with Chinese names or English ones. Nothing when no databases are
// open or no record is found; otherwise the encoded velk.v1.IpLocation.
Result<std::optional<Bytes>> locate_protobuf(CoreState& state, const IpAddress& address,
                                             bool chinese_names);

// The build epoch of the location database file at `path`, which must be of `kind`.
Result<uint64_t> build_epoch(const std::string& path, LocationDatabaseKind kind);

// Unpacks a downloaded gzip file, checks it as build_epoch does and moves it to
// `destination_path`; returns its build epoch.
Result<uint64_t> install_gzip(const std::string& source_path, const std::string& destination_path,
                              LocationDatabaseKind kind);

}  // namespace velk::api
