/*
 * Velk Core: the analysis core's C interface. The only header of the core a program sees.
 *
 * Conventions (every function below follows them):
 *
 * Handle. velk_core_create returns a VelkCoreHandle (also spelled CoreHandle), an opaque
 * pointer to the engine behind it, or NULL on failure. The caller owns it until it passes it
 * to velk_core_destroy, which closes the database and frees it; destroying NULL does nothing.
 * A NULL handle passed to any other function fails with "ffi.null_handle".
 *
 * Threads. Calls on one handle must never overlap: make them all from one serial queue (any
 * thread, one call at a time). The core takes no locks. Different handles share no state, so
 * calls on two handles may run at the same time on different threads; so may the two
 * functions that take no handle (velk_core_geoip_build_epoch, velk_core_geoip_install_gzip)
 * and the two release functions, which touch only the block they are given.
 *
 * Several handles on one database file. Each handle is its own SQLite connection and keeps
 * its own in-memory picture of the last 24 hours, loaded when it is created: what one handle
 * writes, the other does not see until it is created again, and clearing data through one
 * leaves the other's memory as it was. Writers wait up to 5 seconds for a lock the other
 * connection holds and then fail with a "store." error; the file itself stays consistent.
 * The pause flag and the database limit live in each handle's memory. One handle per file
 * is what the application uses.
 *
 * Errors. `err_out` is always the last parameter: a pointer to a `char*` variable. On entry
 * the core sets that variable to NULL (it does not free what was there). On failure it
 * receives a newly allocated, NUL-terminated UTF-8 string "code: message", where the code
 * is a dotted identifier (for example "ffi.null_handle") that never contains ": ", so the
 * first ": " ends it; NUL bytes inside the text arrive as U+FFFD. The caller owns the
 * string and releases it with velk_core_string_free, unchanged. On success the variable
 * stays NULL. `err_out` may be NULL: the error text is then discarded and only the result
 * tells of the failure.
 *
 * Results. Functions return true on success and false on failure, except velk_core_create
 * (a handle or NULL), velk_core_ingest_protobuf (1 accepted, 0 rejected and counted, -1 the
 * call failed and nothing was counted) and the three release functions (nothing).
 *
 * Panics. An internal fault inside a call is caught, reported as "ffi.panic: Velk Core
 * panicked while <activity>", and poisons the handle: every later call on it fails with
 * "ffi.poisoned" until it is destroyed. Ordinary errors leave the handle usable.
 *
 * Byte inputs are a pointer and a length; the core copies what it needs and keeps no
 * pointer to caller memory. A NULL pointer or a zero length is an empty input.
 *
 * Output buffers. `output` and `output_len` receive one encoded protobuf message. On entry
 * the core sets them to NULL and 0. On success the caller owns a block of exactly
 * `*output_len` bytes and releases it with velk_core_bytes_free(*output, *output_len). An
 * empty message arrives as a non-NULL pointer with length 0 that must not be read (freeing
 * it is allowed and does nothing). velk_core_locate_protobuf may also succeed with NULL and
 * 0: no location. On failure both stay NULL and 0.
 *
 * Strings. C-string arguments must be NUL-terminated UTF-8; they are copied. A NULL string
 * fails the call with "ffi.null_pointer: <argument> is null" (for example
 * "ffi.null_pointer: database_path is null"), and text that is not valid UTF-8 with
 * "ffi.invalid_utf8: <argument>: <where the decoder stopped>"; neither is ever read as an
 * empty text. String arguments are checked in the order they are declared.
 *
 * Times are signed 64-bit milliseconds since 1970-01-01 UTC.
 */
#ifndef VELK_CORE_API_VELK_CORE_H_
#define VELK_CORE_API_VELK_CORE_H_

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#if defined(VELK_CORE_BUILDING)
#define VELK_CORE_EXPORT __attribute__((visibility("default")))
#else
#define VELK_CORE_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The opaque engine handle. */
typedef struct VelkCoreHandleBlock* VelkCoreHandle;
/* The same type under its shorter name, which the application and older callers use. */
typedef VelkCoreHandle CoreHandle;

/* The `kind` argument of the two location-database functions. Any other value fails with
 * "ffi.invalid_argument: unknown database kind <kind>". */
enum {
  VELK_CORE_LOCATION_KIND_CITY = 0, /* dbip-city-lite: country, city and coordinates */
  VELK_CORE_LOCATION_KIND_ASN = 1,  /* dbip-asn-lite: autonomous system number and owner */
};

/* Opens (or creates) the database at `database_path` and builds the engine. */
VELK_CORE_EXPORT VelkCoreHandle velk_core_create(const char* database_path, char** err_out);

/* Drops the engine and closes its database. NULL does nothing. */
VELK_CORE_EXPORT void velk_core_destroy(VelkCoreHandle handle);

/* Releases an output buffer exactly as it was handed out. NULL or a length of 0 does nothing. */
VELK_CORE_EXPORT void velk_core_bytes_free(uint8_t* ptr, size_t len);

/* Releases an error string. NULL does nothing. */
VELK_CORE_EXPORT void velk_core_string_free(char* error);

/* Ingests one encoded velk.v1.ObservationEnvelope (at most 1 MiB). 1 accepted (also when
 * monitoring is paused), 0 rejected and counted, -1 the call failed.
 *
 * What ingest stores is written in groups: a group reaches the database once a later ingest
 * finds it VELK_CORE_WRITE_GROUP_MAX_AGE_MS old (or full), at the start of every other call on
 * the handle except velk_core_set_paused, and when the handle is destroyed. A caller that may
 * fall quiet after a burst makes such a call once that time has passed since the burst began,
 * so nothing accepted waits longer to be stored. */
#define VELK_CORE_WRITE_GROUP_MAX_AGE_MS 200
VELK_CORE_EXPORT int32_t velk_core_ingest_protobuf(VelkCoreHandle handle, const uint8_t* bytes,
                                                   size_t bytes_len, char** err_out);

/* A velk.v1.SnapshotResponse of what was seen since `since_unix_ms`, with at most
 * `flow_limit` flows and `finding_limit` findings. */
VELK_CORE_EXPORT bool velk_core_snapshot_protobuf(VelkCoreHandle handle, int64_t since_unix_ms,
                                                  size_t flow_limit, size_t finding_limit,
                                                  uint8_t** output, size_t* output_len,
                                                  char** err_out);

/* Applies one encoded velk.v1.BlockUpdate (at most 4 KiB). */
VELK_CORE_EXPORT bool velk_core_update_block_protobuf(VelkCoreHandle handle, const uint8_t* bytes,
                                                      size_t bytes_len, char** err_out);

/* Applies one encoded velk.v1.RuleSettingUpdate (at most 4 KiB). */
VELK_CORE_EXPORT bool velk_core_update_rule_protobuf(VelkCoreHandle handle, const uint8_t* bytes,
                                                     size_t bytes_len, char** err_out);

/* Applies one encoded velk.v1.TrustUpdate (at most 4 KiB). */
VELK_CORE_EXPORT bool velk_core_update_trust_protobuf(VelkCoreHandle handle, const uint8_t* bytes,
                                                      size_t bytes_len, char** err_out);

/* Pauses or resumes monitoring. Kept in memory only: a new handle starts unpaused. */
VELK_CORE_EXPORT bool velk_core_set_paused(VelkCoreHandle handle, bool paused, char** err_out);

/* Sets the database size limit, 10,485,760 to 2,147,483,648 bytes. */
VELK_CORE_EXPORT bool velk_core_set_database_limit(VelkCoreHandle handle, uint64_t limit_bytes,
                                                   char** err_out);

/* Deletes observed data and findings, keeping rule settings, blocks and approvals. */
VELK_CORE_EXPORT bool velk_core_clear(VelkCoreHandle handle, char** err_out);

/* The AI exchange: `input` is an encoded velk.v1.AiCommand, AiPrepareRequest or
 * AiIngestResponse respectively (1 byte to 512 KiB); `output` receives a velk.v1.AiReply. */
VELK_CORE_EXPORT bool velk_core_ai_command(VelkCoreHandle handle, const uint8_t* input,
                                           size_t input_len, uint8_t** output, size_t* output_len,
                                           char** err_out);
VELK_CORE_EXPORT bool velk_core_ai_prepare_request(VelkCoreHandle handle, const uint8_t* input,
                                                   size_t input_len, uint8_t** output,
                                                   size_t* output_len, char** err_out);
VELK_CORE_EXPORT bool velk_core_ai_ingest_response(VelkCoreHandle handle, const uint8_t* input,
                                                   size_t input_len, uint8_t** output,
                                                   size_t* output_len, char** err_out);

/* Opens the city and ASN location databases for this handle. */
VELK_CORE_EXPORT bool velk_core_open_geoip(VelkCoreHandle handle, const char* city_path,
                                           const char* asn_path, char** err_out);

/* Locates an IPv4 or IPv6 address literal as a velk.v1.IpLocation; `language` "zh-CN"
 * selects Chinese names, anything else English. NULL and 0 when nothing is known. */
VELK_CORE_EXPORT bool velk_core_locate_protobuf(VelkCoreHandle handle, const char* ip_address,
                                                const char* language, uint8_t** output,
                                                size_t* output_len, char** err_out);

/* The build epoch of a location database file; `kind` VELK_CORE_LOCATION_KIND_CITY or
 * VELK_CORE_LOCATION_KIND_ASN. Takes no handle and may run on any thread.
 * `*build_epoch_out` is written only on success. */
VELK_CORE_EXPORT bool velk_core_geoip_build_epoch(const char* path, int kind,
                                                  uint64_t* build_epoch_out, char** err_out);

/* Unpacks a downloaded gzip location database and moves it to `destination_path`; `kind`
 * as for velk_core_geoip_build_epoch. Takes no handle and may run on any thread.
 * `*build_epoch_out` is written only on success. */
VELK_CORE_EXPORT bool velk_core_geoip_install_gzip(const char* source_path,
                                                   const char* destination_path, int kind,
                                                   uint64_t* build_epoch_out, char** err_out);

#ifdef __cplusplus
}
#endif

#endif /* VELK_CORE_API_VELK_CORE_H_ */
