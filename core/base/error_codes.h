#pragma once

// The one registry of the core's error codes and messages. Every failure that leaves the
// core is a velk::Error whose code is "namespace.name" (ffi, api, ai, schema, normalize,
// store, core, geoip), sometimes with a ":field.path" suffix, and whose message is the
// diagnostic text. The application splits the joined "code: message" at the first ": " and
// maps the code to its own texts, so codes are a contract: build errors only through the
// functions below, never by hand.
//
// Header-only on purpose: every component of the core raises these errors, and none of them
// should need to link the boundary library to do so.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace velk {

// The two location databases, as numbered across the boundary.
enum class LocationDatabaseKind : int32_t { kCity = 0, kAsn = 1 };

}  // namespace velk

namespace velk::errors {

namespace detail {

inline std::string concat(std::initializer_list<std::string_view> parts) {
  size_t size = 0;
  for (std::string_view part : parts) size += part.size();
  std::string out;
  out.reserve(size);
  for (std::string_view part : parts) out.append(part);
  return out;
}

inline Error make(std::string_view code, std::initializer_list<std::string_view> message) {
  return Error{std::string(code), concat(message)};
}

}  // namespace detail

// Limits that appear inside messages; the engine enforces the same numbers.
inline constexpr uint64_t kMaxBlockedPrograms = 1024;
inline constexpr uint64_t kMaxTrustedBehaviors = 1024;
inline constexpr uint64_t kMinDatabaseLimitBytes = 10'485'760;
inline constexpr uint64_t kMaxDatabaseLimitBytes = 2'147'483'648;
inline constexpr uint64_t kMaxUnpackedLocationDatabaseBytes = 1'073'741'824;

// Observation decoding and validation.
namespace schema {
inline Error too_large() {
  return detail::make("schema.too_large", {"observation exceeds the 1 MiB size limit"});
}
// `wire_error_text` is the codec's full decode-error text.
inline Error decode_failed(std::string_view wire_error_text) {
  return detail::make("schema.decode_failed", {"protobuf decoding failed: ", wire_error_text});
}
inline Error invalid_uuid(std::string_view field_path, std::string_view text) {
  return Error{detail::concat({"schema.invalid_uuid:", field_path}),
               detail::concat({"invalid UUID in ", field_path, ": ", text})};
}
inline Error invalid_ip(std::string_view text) {
  return detail::make("schema.invalid_ip", {"invalid IP address: ", text});
}
inline Error invalid_port(uint64_t port) {
  return detail::make("schema.invalid_port", {"invalid port: ", std::to_string(port)});
}
inline Error missing_field(std::string_view field_path) {
  return Error{detail::concat({"schema.missing_field:", field_path}),
               detail::concat({"required field is missing: ", field_path})};
}
inline Error invalid_enum(std::string_view field_path, int32_t value) {
  return Error{
      detail::concat({"schema.invalid_enum:", field_path}),
      detail::concat({"unsupported enum value for ", field_path, ": ", std::to_string(value)})};
}
// The address lookup's own syntax error; its message differs from invalid_ip above.
inline Error invalid_ip_syntax(std::string_view text) {
  return detail::make("schema.invalid_ip", {text, ": invalid IP address syntax"});
}
}  // namespace schema

// Observation normalization.
namespace normalize {
inline Error unsupported_schema_version(uint32_t found, uint32_t expected) {
  return detail::make("normalize.unsupported_schema_version",
                      {"unsupported schema version ", std::to_string(found), "; expected ",
                       std::to_string(expected)});
}
inline Error empty_collector_version() {
  return detail::make("normalize.empty_collector_version", {"collector_version must not be empty"});
}
inline Error invalid_timestamp() {
  return detail::make("normalize.invalid_timestamp", {"wall clock timestamp must be positive"});
}
inline Error invalid_destination_port() {
  return detail::make("normalize.invalid_destination_port", {"destination port must not be zero"});
}
inline Error empty_field(std::string_view field_path) {
  return Error{detail::concat({"normalize.empty_field:", field_path}),
               detail::concat({field_path, " must not be empty"})};
}
// A value longer than its limit is refused as such, not as an empty one, so the code and
// the message tell the collector what is actually wrong.
inline Error field_too_long(std::string_view field_path, uint64_t max_bytes) {
  return Error{detail::concat({"normalize.field_too_long:", field_path}),
               detail::concat(
                   {field_path, " must not be longer than ", std::to_string(max_bytes), " bytes"})};
}
}  // namespace normalize

// The SQLite store.
namespace store {
inline Error unsupported_version(std::string_view stored_version) {
  return detail::make("store.unsupported_version",
                      {"unsupported database schema version: ", stored_version});
}
// `description` is SQLite's own text for the failure.
inline Error sqlite(std::string_view description) {
  return detail::make("store.sqlite", {"SQLite operation failed: ", description});
}
// `description` is the JSON reader's or writer's text.
inline Error encoding(std::string_view description) {
  return detail::make("store.encoding",
                      {"stored data could not be encoded or decoded: ", description});
}
inline Error ai_state() {
  return detail::make("store.ai_state", {"stored AI state exceeds its bounds"});
}
inline Error installation_identity() {
  return detail::make("store.installation_identity",
                      {"the stored installation identity is missing or invalid"});
}
}  // namespace store

// The AI layer's error kinds, in their fixed order. The message of each begins with its own
// code, so the joined string carries the code twice.
enum class AiErrorCode : uint8_t {
  kDisabled,
  kInvalidCase,
  kInvalidRequest,
  kInvalidResponse,
  kCatalogUnavailable,
  kExpired,
  kBudget,
  kServiceUnavailable,
};

namespace ai {
inline std::string_view code(AiErrorCode kind) {
  switch (kind) {
    case AiErrorCode::kDisabled:
      return "ai.disabled";
    case AiErrorCode::kInvalidCase:
      return "ai.invalid_case";
    case AiErrorCode::kInvalidRequest:
      return "ai.invalid_request";
    case AiErrorCode::kInvalidResponse:
      return "ai.invalid_response";
    case AiErrorCode::kCatalogUnavailable:
      return "ai.catalog_unavailable";
    case AiErrorCode::kExpired:
      return "ai.expired";
    case AiErrorCode::kBudget:
      return "ai.budget";
    case AiErrorCode::kServiceUnavailable:
      return "ai.service_unavailable";
  }
  return "ai.invalid_request";
}
inline std::string_view text(AiErrorCode kind) {
  switch (kind) {
    case AiErrorCode::kDisabled:
      return "AI analysis is disabled";
    case AiErrorCode::kInvalidCase:
      return "no bounded supported evidence is available";
    case AiErrorCode::kInvalidRequest:
      return "outbound validation failed";
    case AiErrorCode::kInvalidResponse:
      return "response validation failed";
    case AiErrorCode::kCatalogUnavailable:
      return "public catalog is unavailable";
    case AiErrorCode::kExpired:
      return "the local request mapping expired";
    case AiErrorCode::kBudget:
      return "the daily analysis budget is exhausted";
    case AiErrorCode::kServiceUnavailable:
      return "the default service is not ready";
  }
  return "outbound validation failed";
}
inline Error error(AiErrorCode kind) {
  return detail::make(code(kind), {code(kind), ": ", text(kind)});
}
// The AI exchange's own refusals at the boundary, without the doubled code.
inline Error input_out_of_bounds() {
  return detail::make("ai.invalid_request", {"AI input exceeds its bounds"});
}
inline Error invalid_protobuf() {
  return detail::make("ai.invalid_request", {"Invalid AI protobuf"});
}
}  // namespace ai

// The engine's own refusals.
namespace core {
// Wraps a store error met while reading the installation identity.
inline Error installation_identity(const Error& store_error) {
  return detail::make("core.installation_identity",
                      {"installation identity is unavailable: ", store_error.message});
}
inline Error unknown_rule(std::string_view rule_id) {
  return detail::make("core.unknown_rule", {"unknown rule: ", rule_id});
}
inline Error not_blockable(std::string_view executable_path) {
  return detail::make("core.not_blockable", {"program cannot be blocked: ", executable_path});
}
inline Error block_list_full() {
  return detail::make("core.block_list_full", {"the block list already holds ",
                                               std::to_string(kMaxBlockedPrograms), " programs"});
}
inline Error future_timestamp() {
  return detail::make("core.future_timestamp",
                      {"observation timestamp is more than five minutes in the future"});
}
inline Error expired_observation() {
  return detail::make("core.expired_observation",
                      {"observation is older than the retention window"});
}
inline Error not_trustable() {
  return detail::make("core.not_trustable", {"no current finding of this rule names this program"});
}
inline Error trust_list_full() {
  return detail::make("core.trust_list_full", {"the trust list already holds ",
                                               std::to_string(kMaxTrustedBehaviors), " entries"});
}
inline Error invalid_storage_limit() {
  return detail::make(
      "core.invalid_storage_limit",
      {"the database limit must be between ", std::to_string(kMinDatabaseLimitBytes), " and ",
       std::to_string(kMaxDatabaseLimitBytes), " bytes"});
}
// An engine operation whose implementation is not part of this build yet. `operation` names
// it in plain words ("taking a snapshot"). Goes away once every operation is built.
inline Error not_available(std::string_view operation) {
  return detail::make("core.not_available", {operation, " is not available yet"});
}
}  // namespace core

namespace geoip {
inline std::string_view kind_word(LocationDatabaseKind kind) {
  return kind == LocationDatabaseKind::kCity ? "city" : "ASN";
}
inline std::string_view expected_type(LocationDatabaseKind kind) {
  return kind == LocationDatabaseKind::kCity ? "City" : "ASN";
}
inline Error open_failed(LocationDatabaseKind kind, std::string_view reader_description) {
  return detail::make("geoip.open_failed",
                      {"failed to open ", kind_word(kind), " database: ", reader_description});
}
inline Error wrong_database_type(LocationDatabaseKind kind, std::string_view found_type) {
  return detail::make("geoip.wrong_database_type",
                      {kind_word(kind), " database has type ", found_type,
                       ", expected one containing ", expected_type(kind)});
}
inline Error invalid_archive(LocationDatabaseKind kind, std::string_view io_error) {
  return detail::make("geoip.invalid_archive", {"failed to unpack the downloaded ", kind_word(kind),
                                                " database: ", io_error});
}
inline Error too_large(LocationDatabaseKind kind) {
  return detail::make("geoip.too_large",
                      {"the downloaded ", kind_word(kind), " database unpacks to more than ",
                       std::to_string(kMaxUnpackedLocationDatabaseBytes), " bytes"});
}
inline Error install_failed(LocationDatabaseKind kind, std::string_view io_error) {
  return detail::make("geoip.install_failed",
                      {"failed to move the ", kind_word(kind), " database into place: ", io_error});
}
}  // namespace geoip

// The update decoders' refusal.
namespace api {
inline Error invalid_request(std::string_view decoder_description) {
  return detail::make("api.invalid_request", {"invalid request: ", decoder_description});
}
}  // namespace api

// Refusals that only the C boundary raises.
namespace ffi {
inline Error null_pointer(std::string_view argument_name) {
  return detail::make("ffi.null_pointer", {argument_name, " is null"});
}
// For the output-pointer checks, whose messages are whole sentences of their own.
inline Error null_pointers(std::string_view sentence) {
  return detail::make("ffi.null_pointer", {sentence});
}
inline Error invalid_utf8(std::string_view argument_name, std::string_view decoder_description) {
  return detail::make("ffi.invalid_utf8", {argument_name, ": ", decoder_description});
}
inline Error null_handle() { return detail::make("ffi.null_handle", {"Velk Core handle is null"}); }
inline Error poisoned() {
  return detail::make("ffi.poisoned",
                      {"Velk Core panicked earlier; destroy this handle and create a new one"});
}
inline Error panic(std::string_view activity) {
  return detail::make("ffi.panic", {"Velk Core panicked while ", activity});
}
inline Error clock_out_of_range() {
  return detail::make("ffi.clock", {"system time is out of range"});
}
inline Error clock_before_epoch() {
  return detail::make("ffi.clock", {"second time provided was later than self"});
}
inline Error unknown_database_kind(int32_t kind) {
  return detail::make("ffi.invalid_argument", {"unknown database kind ", std::to_string(kind)});
}
// `what` is "observation", "block update", "rule setting" or "trust update".
inline Error empty_input(std::string_view what) {
  return detail::make("ffi.empty_input", {what, " protobuf must not be empty"});
}
// `what` is "block update", "rule setting" or "trust update".
inline Error too_large(std::string_view what) {
  return detail::make("ffi.too_large", {what, " exceeds the 4 KiB size limit"});
}
}  // namespace ffi

}  // namespace velk::errors
