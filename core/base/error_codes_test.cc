/*
 * Pins the joined text of the core's errors to literal strings, so a changed code or a reworded
 * message fails here. cases() calls the builders in error_codes.h with sample arguments and sets
 * beside each result the exact string expected from it. The single test walks that table, compares
 * Error::text() with the string, then checks that cutting at the first ": " gives back the code.
 * Rows share no state, so their order does not affect the result. A deliberate change to a
 * builder's code or message needs its row here changed as well.
 */
#include "core/base/error_codes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velk::errors {
namespace {

// One row of the table: an error as its builder returned it, and the joined string it must give.
// The string is written out in full instead of being assembled from the error's code and message,
// since a text made from the same parts would change along with them and hide the difference.
struct Case {
  Error error;
  std::string text;  // code, ": ", message
};

// The joined strings the application receives. Codes are its contract, so each is checked
// whole; numbers appear without digit grouping.
std::vector<Case> cases() {
  using velk::LocationDatabaseKind;
  // Rows follow the order of the namespaces in the header, from schema to ffi. Neighbouring string
  // literals are joined by the compiler, so a long text may be split anywhere as long as the space
  // at the break stays in one of the pieces. Some less obvious forms: a negative enum value keeps
  // its sign (-3), and core::installation_identity takes over only the message of the store error,
  // so the code store.installation_identity is absent from its text. The lowest int32_t is written
  // as -2147483647 - 1 because 2147483648 by itself does not fit a 32-bit int.
  return {
      {schema::too_large(), "schema.too_large: observation exceeds the 1 MiB size limit"},
      {schema::decode_failed("failed to decode Protobuf message: invalid tag value: 0"),
       "schema.decode_failed: protobuf decoding failed: failed to decode Protobuf message: invalid "
       "tag value: 0"},
      {schema::invalid_uuid("flow_id", ""),
       "schema.invalid_uuid:flow_id: invalid UUID in flow_id: "},
      {schema::invalid_ip("10.0.0.x"), "schema.invalid_ip: invalid IP address: 10.0.0.x"},
      {schema::invalid_port(70000), "schema.invalid_port: invalid port: 70000"},
      {schema::missing_field("network.destination"),
       "schema.missing_field:network.destination: required field is missing: network.destination"},
      {schema::invalid_enum("process.event_kind", -3),
       "schema.invalid_enum:process.event_kind: unsupported enum value for process.event_kind: -3"},
      {schema::invalid_ip_syntax("::g"), "schema.invalid_ip: ::g: invalid IP address syntax"},
      {normalize::unsupported_schema_version(2, 1),
       "normalize.unsupported_schema_version: unsupported schema version 2; expected 1"},
      {normalize::empty_collector_version(),
       "normalize.empty_collector_version: collector_version must not be empty"},
      {normalize::invalid_timestamp(),
       "normalize.invalid_timestamp: wall clock timestamp must be positive"},
      {normalize::invalid_destination_port(),
       "normalize.invalid_destination_port: destination port must not be zero"},
      {normalize::empty_field("dns.query_name"),
       "normalize.empty_field:dns.query_name: dns.query_name must not be empty"},
      {normalize::field_too_long("destination_enrichment.source", 64),
       "normalize.field_too_long:destination_enrichment.source: destination_enrichment.source must "
       "not be longer "
       "than 64 bytes"},
      {store::unsupported_version("2"),
       "store.unsupported_version: unsupported database schema version: 2"},
      {store::sqlite("disk I/O error"), "store.sqlite: SQLite operation failed: disk I/O error"},
      {store::encoding("unknown key"),
       "store.encoding: stored data could not be encoded or decoded: unknown key"},
      {store::ai_state(), "store.ai_state: stored AI state exceeds its bounds"},
      {store::installation_identity(),
       "store.installation_identity: the stored installation identity is missing or invalid"},
      {ai::error(AiErrorCode::kDisabled), "ai.disabled: ai.disabled: AI analysis is disabled"},
      {ai::error(AiErrorCode::kInvalidCase),
       "ai.invalid_case: ai.invalid_case: no bounded supported evidence is available"},
      {ai::error(AiErrorCode::kInvalidRequest),
       "ai.invalid_request: ai.invalid_request: outbound validation failed"},
      {ai::error(AiErrorCode::kInvalidResponse),
       "ai.invalid_response: ai.invalid_response: response validation failed"},
      {ai::error(AiErrorCode::kCatalogUnavailable),
       "ai.catalog_unavailable: ai.catalog_unavailable: public catalog is unavailable"},
      {ai::error(AiErrorCode::kExpired),
       "ai.expired: ai.expired: the local request mapping expired"},
      {ai::error(AiErrorCode::kBudget),
       "ai.budget: ai.budget: the daily analysis budget is exhausted"},
      {ai::error(AiErrorCode::kServiceUnavailable),
       "ai.service_unavailable: ai.service_unavailable: the default service is not ready"},
      {ai::input_out_of_bounds(), "ai.invalid_request: AI input exceeds its bounds"},
      {ai::invalid_protobuf(), "ai.invalid_request: Invalid AI protobuf"},
      {core::installation_identity(store::installation_identity()),
       "core.installation_identity: installation identity is unavailable: the stored installation "
       "identity is "
       "missing or invalid"},
      {core::unknown_rule("NET-999"), "core.unknown_rule: unknown rule: NET-999"},
      {core::not_blockable("/usr/bin/curl"),
       "core.not_blockable: program cannot be blocked: /usr/bin/curl"},
      {core::block_list_full(), "core.block_list_full: the block list already holds 1024 programs"},
      {core::future_timestamp(),
       "core.future_timestamp: observation timestamp is more than five minutes in the future"},
      {core::expired_observation(),
       "core.expired_observation: observation is older than the retention window"},
      {core::not_trustable(),
       "core.not_trustable: no current finding of this rule names this program"},
      {core::trust_list_full(), "core.trust_list_full: the trust list already holds 1024 entries"},
      {core::invalid_storage_limit(),
       "core.invalid_storage_limit: the database limit must be between 10485760 and 2147483648 "
       "bytes"},
      {geoip::open_failed(LocationDatabaseKind::kCity, "no such file"),
       "geoip.open_failed: failed to open city database: no such file"},
      {geoip::wrong_database_type(LocationDatabaseKind::kAsn, "DBIP-City-Lite"),
       "geoip.wrong_database_type: ASN database has type DBIP-City-Lite, expected one containing "
       "ASN"},
      {geoip::wrong_database_type(LocationDatabaseKind::kCity, "DBIP-ASN-Lite"),
       "geoip.wrong_database_type: city database has type DBIP-ASN-Lite, expected one containing "
       "City"},
      {geoip::invalid_archive(LocationDatabaseKind::kAsn, "corrupt deflate stream"),
       "geoip.invalid_archive: failed to unpack the downloaded ASN database: corrupt deflate "
       "stream"},
      {geoip::too_large(LocationDatabaseKind::kCity),
       "geoip.too_large: the downloaded city database unpacks to more than 1073741824 bytes"},
      {geoip::install_failed(LocationDatabaseKind::kCity, "permission denied"),
       "geoip.install_failed: failed to move the city database into place: permission denied"},
      {api::invalid_request("executable_path must not be empty"),
       "api.invalid_request: invalid request: executable_path must not be empty"},
      {ffi::null_pointer("city_path"), "ffi.null_pointer: city_path is null"},
      {ffi::invalid_utf8("path", "incomplete utf-8 byte sequence from index 4"),
       "ffi.invalid_utf8: path: incomplete utf-8 byte sequence from index 4"},
      {ffi::null_handle(), "ffi.null_handle: Velk Core handle is null"},
      {ffi::poisoned(),
       "ffi.poisoned: Velk Core panicked earlier; destroy this handle and create a new one"},
      {ffi::panic("clearing local data"),
       "ffi.panic: Velk Core panicked while clearing local data"},
      {ffi::clock_out_of_range(), "ffi.clock: system time is out of range"},
      {ffi::clock_before_epoch(), "ffi.clock: second time provided was later than self"},
      {ffi::unknown_database_kind(-2147483647 - 1),
       "ffi.invalid_argument: unknown database kind -2147483648"},
      {ffi::empty_input("trust update"),
       "ffi.empty_input: trust update protobuf must not be empty"},
      {ffi::too_large("rule setting"), "ffi.too_large: rule setting exceeds the 4 KiB size limit"},
  };
}

TEST(ErrorCodes, JoinedTexts) {
  // cases() returns a temporary vector; the range-based for keeps it alive until the loop ends, so
  // the reference stays valid.
  for (const Case& c : cases()) {
    // All rows run through the same few checks, so a failing line alone would not tell which row
    // it was. The trace adds the row's expected text to the report, which matters most for the
    // find() check below, whose values are only positions.
    SCOPED_TRACE(c.text);
    // EXPECT rather than ASSERT, so one wrong row does not hide the results of the rows after it.
    EXPECT_EQ(c.error.text(), c.text);
    // The first ": " of the joined string always ends the code.
    EXPECT_EQ(c.error.code.find(": "), std::string::npos);
    // Splits the way the application does. A field path follows the code after a bare colon,
    // without a space, so it stays in the code part: "schema.missing_field:network.destination:
    // required..." is cut after "destination". Later separators do no harm: in "schema.invalid_ip:
    // ::g: invalid IP address syntax" the first ": " is at index 17, and substr(0, 17) is
    // "schema.invalid_ip".
    EXPECT_EQ(c.text.substr(0, c.text.find(": ")), c.error.code);
  }
}

}  // namespace
}  // namespace velk::errors
