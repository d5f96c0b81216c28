// The nineteen C functions of the core. Each one: clears its outputs, checks its arguments
// in a fixed order, runs one engine call, and maps the outcome to its C result. Every body
// except the three release functions runs inside the fault guard, so no exception ever
// crosses into the caller.

#include "core/api/velk_core.h"

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/api/ai_exchange.h"
#include "core/api/boundary.h"
#include "core/api/clock.h"
#include "core/api/decisions.h"
#include "core/api/engine.h"
#include "core/api/findings_evaluation.h"
#include "core/api/handle.h"
#include "core/api/housekeeping.h"
#include "core/api/ingest.h"
#include "core/api/location.h"
#include "core/api/snapshot.h"
#include "core/api/test_seams.h"
#include "core/base/error_codes.h"
#include "core/base/ip_address.h"
#include "core/base/saturating.h"
#include "core/base/stage_timer.h"
#include "core/store/sqlite_store.h"

using velk::Error;
using velk::Result;
using velk::Status;
namespace api = velk::api;
namespace errors = velk::errors;

namespace {

// Input bounds, checked before anything is decoded.
constexpr size_t kMaxObservationBytes = 1'048'576;
constexpr size_t kMaxUpdateBytes = 4'096;
constexpr size_t kMaxAiInputBytes = 524'288;

// Activity texts of the panic message.
constexpr std::string_view kCreating = "opening the database";
constexpr std::string_view kIngesting = "ingesting an observation";
constexpr std::string_view kSnapshotting = "creating a snapshot";
constexpr std::string_view kUpdatingBlocks = "updating the block list";
constexpr std::string_view kUpdatingRule = "updating a rule setting";
constexpr std::string_view kUpdatingTrust = "updating the trust list";
constexpr std::string_view kPausing = "changing pause state";
constexpr std::string_view kLimiting = "changing the database limit";
constexpr std::string_view kClearing = "clearing local data";
constexpr std::string_view kHandlingAi = "handling AI state";
constexpr std::string_view kOpeningLocation = "opening the location databases";
constexpr std::string_view kLocating = "locating an address";
constexpr std::string_view kReadingLocation = "reading a location database";
constexpr std::string_view kInstallingLocation = "installing a location database";

enum class Finish { kSuccess, kError, kPanic };

void clear_error(char** err_out) {
  if (err_out != nullptr) *err_out = nullptr;
}

void clear_output(uint8_t** output, size_t* output_len) {
  if (output != nullptr) *output = nullptr;
  if (output_len != nullptr) *output_len = 0;
}

// The fault guard and outcome mapping. Runs `body`; an error it returns goes to `err_out`; a
// fault unwinding out of it becomes "ffi.panic" and poisons `handle` (when there is one),
// because the engine state is left however the fault left it. Whatever the body built is
// released by unwinding.
template <class Body>
Finish ffi_finish(CoreHandle handle, std::string_view activity, char** err_out,
                  Body&& body) noexcept {
  try {
    Status status = body();
    if (status.ok()) return Finish::kSuccess;
    api::ffi_set_error(err_out, status.error().text());
    return Finish::kError;
  } catch (...) {
    if (handle != nullptr) handle->poisoned = 1;
    try {
      api::ffi_set_error(err_out, errors::ffi::panic(activity).text());
    } catch (...) {
      // No memory even for the message: the result alone reports the failure.
    }
    return Finish::kPanic;
  }
}

// Ingest groups its store writes into one transaction (SqliteStore::set_write_grouping); every
// other call on a handle commits that group before it runs, so what it reads, writes, clears or
// compacts follows everything accepted before it. A failing commit fails the call.
Status settle_writes(CoreHandle handle) { return handle->state.store->commit_write_group(); }
static_assert(velk::store::SqliteStore::kMaxGroupAge ==
                  std::chrono::milliseconds(VELK_CORE_WRITE_GROUP_MAX_AGE_MS),
              "the header tells callers the store's group age");

bool succeeded(Finish finish) { return finish == Finish::kSuccess; }

api::ByteView view(const uint8_t* bytes, size_t len) { return api::ByteView(bytes, len); }

// The kind argument of the location-database functions.
Result<velk::LocationDatabaseKind> read_database_kind(int kind) {
  if (kind == VELK_CORE_LOCATION_KIND_CITY) return velk::LocationDatabaseKind::kCity;
  if (kind == VELK_CORE_LOCATION_KIND_ASN) return velk::LocationDatabaseKind::kAsn;
  return errors::ffi::unknown_database_kind(kind);
}

// The shared checks of the three user updates: handle, then an empty input, then the size.
Status check_update(CoreHandle handle, const uint8_t* bytes, size_t bytes_len,
                    std::string_view what) {
  VELK_RETURN_IF_ERROR(api::ffi_check_handle(handle));
  if (bytes == nullptr || bytes_len == 0) return errors::ffi::empty_input(what);
  if (bytes_len > kMaxUpdateBytes) return errors::ffi::too_large(what);
  return Status::Ok();
}

// The shared body of the three AI exchanges. Its pointer and size checks come before the
// handle check, so a caller learns about a bad input even without a handle.
bool ai_exchange(CoreHandle handle, api::AiExchange exchange, const uint8_t* input,
                 size_t input_len, uint8_t** output, size_t* output_len, char** err_out) {
  clear_error(err_out);
  return succeeded(ffi_finish(handle, kHandlingAi, err_out, [&]() -> Status {
    const Error pointers =
        errors::ffi::null_pointers("AI input and output pointers must not be null");
    if (output == nullptr) {
      if (output_len != nullptr) *output_len = 0;
      return pointers;
    }
    *output = nullptr;
    if (output_len == nullptr) return pointers;
    *output_len = 0;
    if (input == nullptr) return pointers;
    if (input_len == 0 || input_len > kMaxAiInputBytes) return errors::ai::input_out_of_bounds();
    VELK_RETURN_IF_ERROR(api::ffi_check_handle(handle));
    auto now = api::clock_now_unix_ms();
    VELK_RETURN_IF_ERROR(now);
    VELK_RETURN_IF_ERROR(settle_writes(handle));
    api::fault_point(kHandlingAi);
    auto reply = api::ai_exchange_protobuf(handle->state, exchange, view(input, input_len), *now);
    VELK_RETURN_IF_ERROR(reply);
    api::ffi_buffer_from_vec(*reply, output, output_len);
    return Status::Ok();
  }));
}

}  // namespace

extern "C" {

VELK_CORE_EXPORT CoreHandle velk_core_create(const char* database_path, char** err_out) {
  clear_error(err_out);
  CoreHandle created = nullptr;
  // No handle exists yet, so a fault here has nothing to poison; unwinding drops the state
  // and closes the store.
  ffi_finish(nullptr, kCreating, err_out, [&]() -> Status {
    auto path = api::ffi_read_c_string(database_path, "database_path");
    VELK_RETURN_IF_ERROR(path);
    // A store error is reported with its own "store." code.
    auto store = velk::store::SqliteStore::open(*path);
    VELK_RETURN_IF_ERROR(store);
    api::CoreState state = api::engine_new(std::move(store).value(), api::kRetentionMs);
    state.store->set_write_grouping(true);
    VELK_RETURN_IF_ERROR(api::engine_bound_write_ahead_log(state));
    state.bookkeeping.throttle =
        api::EngineThrottle{api::kFindingsIntervalMs, api::kRefreshIntervalMs};
    api::fault_point(kCreating);
    auto now = api::clock_now_unix_ms();
    VELK_RETURN_IF_ERROR(now);
    // The refresh runs before the restore, so the restore reads only what retention kept.
    VELK_RETURN_IF_ERROR(api::engine_refresh(state, *now));
    VELK_RETURN_IF_ERROR(api::engine_restore(state, velk::saturating_sub(*now, api::kRetentionMs),
                                             api::kRestorePageRows));
    created = new VelkCoreHandleBlock{std::move(state), 0};
    return Status::Ok();
  });
  return created;
}

VELK_CORE_EXPORT void velk_core_destroy(CoreHandle handle) {
  // Dropping the state closes the store. Nothing is written: a deferred findings evaluation
  // is simply re-run by the next handle's start-up restore.
  delete handle;
}

VELK_CORE_EXPORT void velk_core_bytes_free(uint8_t* ptr, size_t len) {
  // Length 0 is the empty buffer, which was never allocated.
  if (ptr != nullptr && len != 0) std::free(ptr);
}

VELK_CORE_EXPORT void velk_core_string_free(char* error) { std::free(error); }

VELK_CORE_EXPORT int32_t velk_core_ingest_protobuf(CoreHandle handle, const uint8_t* bytes,
                                                   size_t bytes_len, char** err_out) {
  const velk::stage::StageScope stage(velk::stage::Stage::kIngestCall);
  clear_error(err_out);
  int32_t verdict = -1;
  const Finish finish = ffi_finish(handle, kIngesting, err_out, [&]() -> Status {
    VELK_RETURN_IF_ERROR(api::ffi_check_handle(handle));
    auto now = api::clock_now_unix_ms();
    VELK_RETURN_IF_ERROR(now);
    api::CoreState& state = handle->state;
    // The boundary's own refusals are rejections like the engine's, so they are counted.
    std::optional<Error> refusal;
    if (bytes == nullptr || bytes_len == 0) {
      refusal = errors::ffi::empty_input("observation");
    } else if (bytes_len > kMaxObservationBytes) {
      refusal = errors::schema::too_large();
    }
    if (refusal) {
      api::engine_record_rejection(state, refusal->code, *now);
      verdict = 0;
      return *refusal;
    }
    api::fault_point(kIngesting);
    api::IngestOutcome outcome = api::engine_ingest(state, view(bytes, bytes_len), *now);
    switch (outcome.verdict) {
      case api::IngestVerdict::kAccepted:
        verdict = 1;
        return Status::Ok();
      case api::IngestVerdict::kRejected:
        verdict = 0;
        return std::move(outcome.error);
      case api::IngestVerdict::kFailed:
        break;
    }
    verdict = -1;
    return std::move(outcome.error);
  });
  return finish == Finish::kPanic ? -1 : verdict;
}

VELK_CORE_EXPORT bool velk_core_snapshot_protobuf(CoreHandle handle, int64_t since_unix_ms,
                                                  size_t flow_limit, size_t finding_limit,
                                                  uint8_t** output, size_t* output_len,
                                                  char** err_out) {
  const velk::stage::StageScope stage(velk::stage::Stage::kSnapshot);
  clear_error(err_out);
  clear_output(output, output_len);
  return succeeded(ffi_finish(handle, kSnapshotting, err_out, [&]() -> Status {
    if (output == nullptr || output_len == nullptr) {
      return errors::ffi::null_pointers("snapshot output pointers must not be null");
    }
    VELK_RETURN_IF_ERROR(api::ffi_check_handle(handle));
    auto now = api::clock_now_unix_ms();
    VELK_RETURN_IF_ERROR(now);
    VELK_RETURN_IF_ERROR(settle_writes(handle));
    api::fault_point(kSnapshotting);
    auto encoded =
        api::snapshot_protobuf(handle->state, *now, since_unix_ms, flow_limit, finding_limit);
    VELK_RETURN_IF_ERROR(encoded);
    api::ffi_buffer_from_block(std::move(encoded).value(), output, output_len);
    return Status::Ok();
  }));
}

VELK_CORE_EXPORT bool velk_core_update_block_protobuf(CoreHandle handle, const uint8_t* bytes,
                                                      size_t bytes_len, char** err_out) {
  clear_error(err_out);
  return succeeded(ffi_finish(handle, kUpdatingBlocks, err_out, [&]() -> Status {
    VELK_RETURN_IF_ERROR(check_update(handle, bytes, bytes_len, "block update"));
    VELK_RETURN_IF_ERROR(settle_writes(handle));
    api::fault_point(kUpdatingBlocks);
    return api::update_block_list_protobuf(handle->state, view(bytes, bytes_len));
  }));
}

VELK_CORE_EXPORT bool velk_core_update_rule_protobuf(CoreHandle handle, const uint8_t* bytes,
                                                     size_t bytes_len, char** err_out) {
  clear_error(err_out);
  return succeeded(ffi_finish(handle, kUpdatingRule, err_out, [&]() -> Status {
    VELK_RETURN_IF_ERROR(check_update(handle, bytes, bytes_len, "rule setting"));
    VELK_RETURN_IF_ERROR(settle_writes(handle));
    api::fault_point(kUpdatingRule);
    return api::update_rule_setting_protobuf(handle->state, view(bytes, bytes_len));
  }));
}

VELK_CORE_EXPORT bool velk_core_update_trust_protobuf(CoreHandle handle, const uint8_t* bytes,
                                                      size_t bytes_len, char** err_out) {
  clear_error(err_out);
  return succeeded(ffi_finish(handle, kUpdatingTrust, err_out, [&]() -> Status {
    VELK_RETURN_IF_ERROR(check_update(handle, bytes, bytes_len, "trust update"));
    VELK_RETURN_IF_ERROR(settle_writes(handle));
    api::fault_point(kUpdatingTrust);
    return api::update_trust_list_protobuf(handle->state, view(bytes, bytes_len));
  }));
}

VELK_CORE_EXPORT bool velk_core_set_paused(CoreHandle handle, bool paused, char** err_out) {
  clear_error(err_out);
  return succeeded(ffi_finish(handle, kPausing, err_out, [&]() -> Status {
    VELK_RETURN_IF_ERROR(api::ffi_check_handle(handle));
    api::fault_point(kPausing);
    // Memory only: nothing is written and no clock is read.
    handle->state.bookkeeping.paused = paused;
    return Status::Ok();
  }));
}

VELK_CORE_EXPORT bool velk_core_set_database_limit(CoreHandle handle, uint64_t limit_bytes,
                                                   char** err_out) {
  clear_error(err_out);
  return succeeded(ffi_finish(handle, kLimiting, err_out, [&]() -> Status {
    VELK_RETURN_IF_ERROR(api::ffi_check_handle(handle));
    auto now = api::clock_now_unix_ms();
    VELK_RETURN_IF_ERROR(now);
    VELK_RETURN_IF_ERROR(settle_writes(handle));
    api::fault_point(kLimiting);
    return api::engine_set_database_limit(handle->state, limit_bytes, *now);
  }));
}

VELK_CORE_EXPORT bool velk_core_clear(CoreHandle handle, char** err_out) {
  clear_error(err_out);
  return succeeded(ffi_finish(handle, kClearing, err_out, [&]() -> Status {
    VELK_RETURN_IF_ERROR(api::ffi_check_handle(handle));
    VELK_RETURN_IF_ERROR(settle_writes(handle));
    api::fault_point(kClearing);
    return api::engine_clear_local_data(handle->state);
  }));
}

VELK_CORE_EXPORT bool velk_core_ai_command(CoreHandle handle, const uint8_t* input,
                                           size_t input_len, uint8_t** output, size_t* output_len,
                                           char** err_out) {
  return ai_exchange(handle, api::AiExchange::kCommand, input, input_len, output, output_len,
                     err_out);
}

VELK_CORE_EXPORT bool velk_core_ai_prepare_request(CoreHandle handle, const uint8_t* input,
                                                   size_t input_len, uint8_t** output,
                                                   size_t* output_len, char** err_out) {
  return ai_exchange(handle, api::AiExchange::kPrepareRequest, input, input_len, output, output_len,
                     err_out);
}

VELK_CORE_EXPORT bool velk_core_ai_ingest_response(CoreHandle handle, const uint8_t* input,
                                                   size_t input_len, uint8_t** output,
                                                   size_t* output_len, char** err_out) {
  return ai_exchange(handle, api::AiExchange::kIngestResponse, input, input_len, output, output_len,
                     err_out);
}

VELK_CORE_EXPORT bool velk_core_open_geoip(CoreHandle handle, const char* city_path,
                                           const char* asn_path, char** err_out) {
  clear_error(err_out);
  return succeeded(ffi_finish(handle, kOpeningLocation, err_out, [&]() -> Status {
    VELK_RETURN_IF_ERROR(api::ffi_check_handle(handle));
    auto city = api::ffi_read_c_string(city_path, "city_path");
    VELK_RETURN_IF_ERROR(city);
    auto asn = api::ffi_read_c_string(asn_path, "asn_path");
    VELK_RETURN_IF_ERROR(asn);
    VELK_RETURN_IF_ERROR(settle_writes(handle));
    api::fault_point(kOpeningLocation);
    return api::open_location_databases(handle->state, *city, *asn);
  }));
}

VELK_CORE_EXPORT bool velk_core_locate_protobuf(CoreHandle handle, const char* ip_address,
                                                const char* language, uint8_t** output,
                                                size_t* output_len, char** err_out) {
  clear_error(err_out);
  clear_output(output, output_len);
  return succeeded(ffi_finish(handle, kLocating, err_out, [&]() -> Status {
    if (output == nullptr || output_len == nullptr) {
      return errors::ffi::null_pointers("location output pointers must not be null");
    }
    VELK_RETURN_IF_ERROR(api::ffi_check_handle(handle));
    auto text = api::ffi_read_c_string(ip_address, "ip_address");
    VELK_RETURN_IF_ERROR(text);
    // The text is taken as it is: no trimming and no zone suffix.
    const std::optional<velk::IpAddress> address = velk::parse_ip_literal(*text);
    if (!address) return errors::schema::invalid_ip_syntax(*text);
    auto lang = api::ffi_read_c_string(language, "language");
    VELK_RETURN_IF_ERROR(lang);
    VELK_RETURN_IF_ERROR(settle_writes(handle));
    api::fault_point(kLocating);
    auto location = api::locate_protobuf(handle->state, *address, *lang == "zh-CN");
    VELK_RETURN_IF_ERROR(location);
    // No location is a success with nothing handed out.
    if (location->has_value()) api::ffi_buffer_from_vec(**location, output, output_len);
    return Status::Ok();
  }));
}

VELK_CORE_EXPORT bool velk_core_geoip_build_epoch(const char* path, int kind,
                                                  uint64_t* build_epoch_out, char** err_out) {
  clear_error(err_out);
  return succeeded(ffi_finish(nullptr, kReadingLocation, err_out, [&]() -> Status {
    if (build_epoch_out == nullptr)
      return errors::ffi::null_pointers("build_epoch_out must not be null");
    auto file = api::ffi_read_c_string(path, "path");
    VELK_RETURN_IF_ERROR(file);
    auto database_kind = read_database_kind(kind);
    VELK_RETURN_IF_ERROR(database_kind);
    api::fault_point(kReadingLocation);
    auto epoch = api::build_epoch(*file, *database_kind);
    VELK_RETURN_IF_ERROR(epoch);
    *build_epoch_out = *epoch;
    return Status::Ok();
  }));
}

VELK_CORE_EXPORT bool velk_core_geoip_install_gzip(const char* source_path,
                                                   const char* destination_path, int kind,
                                                   uint64_t* build_epoch_out, char** err_out) {
  clear_error(err_out);
  return succeeded(ffi_finish(nullptr, kInstallingLocation, err_out, [&]() -> Status {
    if (build_epoch_out == nullptr)
      return errors::ffi::null_pointers("build_epoch_out must not be null");
    auto source = api::ffi_read_c_string(source_path, "source_path");
    VELK_RETURN_IF_ERROR(source);
    auto destination = api::ffi_read_c_string(destination_path, "destination_path");
    VELK_RETURN_IF_ERROR(destination);
    auto database_kind = read_database_kind(kind);
    VELK_RETURN_IF_ERROR(database_kind);
    api::fault_point(kInstallingLocation);
    auto epoch = api::install_gzip(*source, *destination, *database_kind);
    VELK_RETURN_IF_ERROR(epoch);
    *build_epoch_out = *epoch;
    return Status::Ok();
  }));
}

}  // extern "C"
