/*
 * Gives the records inside host inventories their JSON form. Each type has one constant table
 * pairing key names with member pointers, and its writer and reader are thin overloads that hand
 * that table to the shared field code. Because both directions use the same table, a change to it
 * alters written and accepted text together. The table order also matters when reading, since a
 * record may arrive as an array whose values are matched by position.
 */
#include "core/records/inventory_item_records.h"

#include "core/records/json_reader.h"
#include "core/records/json_writer.h"
#include "core/records/record_fields.h"
#include "core/records/record_fields_reader.h"

namespace velk::core {
namespace {

using records::defaulted_field;
using records::field;

// The one table here with a defaulted entry. It stands last, which is what allows an array to stop
// before it; a defaulted entry in the middle could not be left out by position.
constexpr auto kCodeSignatureFields = records::field_table<CodeSignature>(
    "struct CodeSignature", field("status", &CodeSignature::status),
    field("signing_identifier", &CodeSignature::signing_identifier),
    field("team_identifier", &CodeSignature::team_identifier),
    field("is_platform_binary", &CodeSignature::is_platform_binary),
    field("entitlement_keys", &CodeSignature::entitlement_keys),
    // Older collectors did not report the kind; a five-element array is complete.
    defaulted_field("signature_kind", &CodeSignature::signature_kind));

// `path` and `signature` are converted by the codecs of their own types, so this table needs no
// knowledge of what a signature contains.
constexpr auto kExecutableFactsFields = records::field_table<ExecutableFacts>(
    "struct ExecutableFacts", field("path", &ExecutableFacts::path),
    field("signature", &ExecutableFacts::signature),
    field("quarantined", &ExecutableFacts::quarantined),
    field("set_user_id", &ExecutableFacts::set_user_id));

// Members are looked for in this order, so a launch item given as `{"kind":"daemon"}` fails on
// `identifier`, the first one missing. Adding a required entry makes items already stored without
// it unreadable, and one such item fails the whole host state; a defaulted entry at the end avoids
// that.
constexpr auto kLaunchItemFields = records::field_table<LaunchItem>(
    "struct LaunchItem", field("kind", &LaunchItem::kind),
    field("identifier", &LaunchItem::identifier), field("label", &LaunchItem::label),
    field("program", &LaunchItem::program), field("run_at_load", &LaunchItem::run_at_load),
    field("keep_alive", &LaunchItem::keep_alive), field("disabled", &LaunchItem::disabled),
    field("start_interval_seconds", &LaunchItem::start_interval_seconds),
    field("has_calendar_schedule", &LaunchItem::has_calendar_schedule));

constexpr auto kInstalledApplicationFields = records::field_table<InstalledApplication>(
    "struct InstalledApplication", field("bundle_path", &InstalledApplication::bundle_path),
    field("bundle_id", &InstalledApplication::bundle_id),
    field("signature", &InstalledApplication::signature));

// The compiler checks that each pointer is a member of ProcessRecord, but not that it belongs to
// the key beside it. Crossing the effective and real user ids, for example, would go unnoticed
// wherever their types agree, and a round trip would still succeed.
constexpr auto kProcessRecordFields = records::field_table<ProcessRecord>(
    "struct ProcessRecord", field("process_id", &ProcessRecord::process_id),
    field("parent_process_id", &ProcessRecord::parent_process_id),
    field("effective_user_id", &ProcessRecord::effective_user_id),
    field("real_user_id", &ProcessRecord::real_user_id), field("name", &ProcessRecord::name),
    field("executable", &ProcessRecord::executable), field("bundle_id", &ProcessRecord::bundle_id),
    field("start_unix_ms", &ProcessRecord::start_unix_ms));

// Key names are part of the stored format. Renaming one leaves the old key in existing texts to be
// treated as unknown, and the new key as absent.
constexpr auto kListeningSocketFields = records::field_table<ListeningSocket>(
    "struct ListeningSocket", field("process_id", &ListeningSocket::process_id),
    field("transport_protocol", &ListeningSocket::transport_protocol),
    field("local_address", &ListeningSocket::local_address),
    field("local_port", &ListeningSocket::local_port),
    field("executable", &ListeningSocket::executable));

// `bytes_received` comes before `bytes_sent`, and in the array form position alone tells the two
// counters apart.
constexpr auto kProcessTrafficFields = records::field_table<ProcessTraffic>(
    "struct ProcessTraffic", field("process_id", &ProcessTraffic::process_id),
    field("process_start_unix_ms", &ProcessTraffic::process_start_unix_ms),
    field("bytes_received", &ProcessTraffic::bytes_received),
    field("bytes_sent", &ProcessTraffic::bytes_sent),
    field("executable", &ProcessTraffic::executable));

// An empty configuration writes null for `primary_interface` and `router`, `[]` for the servers
// and false for the proxy flag. The payload is a single record, so an array in its place is taken
// as these four values in order, and a list holding one configuration object fails on the first
// value, which must be a string.
constexpr auto kNetworkConfigurationFields = records::field_table<NetworkConfiguration>(
    "struct NetworkConfiguration",
    field("primary_interface", &NetworkConfiguration::primary_interface),
    field("dns_servers", &NetworkConfiguration::dns_servers),
    field("router", &NetworkConfiguration::router),
    field("proxy_auto_config_enabled", &NetworkConfiguration::proxy_auto_config_enabled));

// With two entries the forms are `{"kind":"filevault","state":"enabled"}` and the array
// `["filevault","enabled"]`.
constexpr auto kSecurityControlFields = records::field_table<SecurityControl>(
    "struct SecurityControl", field("kind", &SecurityControl::kind),
    field("state", &SecurityControl::state));

constexpr auto kSystemExtensionFields = records::field_table<SystemExtension>(
    "struct SystemExtension", field("identifier", &SystemExtension::identifier),
    field("team_identifier", &SystemExtension::team_identifier),
    field("state", &SystemExtension::state));

// Null for `mdm_enrolled` is what an empty record writes, so it stands apart from a stored false.
constexpr auto kDeviceManagementFields = records::field_table<DeviceManagement>(
    "struct DeviceManagement", field("mdm_enrolled", &DeviceManagement::mdm_enrolled),
    field("profile_identifiers", &DeviceManagement::profile_identifiers));

}  // namespace

// This overload and those below stay in the namespace of their record types, where
// argument-dependent lookup from the shared JSON code can find them.
void write_json_value(records::JsonWriter& w, const CodeSignature& value) {
  records::write_fields<kCodeSignatureFields>(w, value);
}

// The table is a template argument, so it must be a constant expression, and pairing a value with
// another record's table does not compile.
void write_json_value(records::JsonWriter& w, const ExecutableFacts& value) {
  records::write_fields<kExecutableFactsFields>(w, value);
}

void write_json_value(records::JsonWriter& w, const LaunchItem& value) {
  records::write_fields<kLaunchItemFields>(w, value);
}

void write_json_value(records::JsonWriter& w, const InstalledApplication& value) {
  records::write_fields<kInstalledApplicationFields>(w, value);
}

void write_json_value(records::JsonWriter& w, const ProcessRecord& value) {
  records::write_fields<kProcessRecordFields>(w, value);
}

void write_json_value(records::JsonWriter& w, const ListeningSocket& value) {
  records::write_fields<kListeningSocketFields>(w, value);
}

void write_json_value(records::JsonWriter& w, const ProcessTraffic& value) {
  records::write_fields<kProcessTrafficFields>(w, value);
}

void write_json_value(records::JsonWriter& w, const NetworkConfiguration& value) {
  records::write_fields<kNetworkConfigurationFields>(w, value);
}

void write_json_value(records::JsonWriter& w, const SecurityControl& value) {
  records::write_fields<kSecurityControlFields>(w, value);
}

void write_json_value(records::JsonWriter& w, const SystemExtension& value) {
  records::write_fields<kSystemExtensionFields>(w, value);
}

// Called directly by the payload writer for the device management section, so its object becomes
// `value` itself, without a surrounding list.
void write_json_value(records::JsonWriter& w, const DeviceManagement& value) {
  records::write_fields<kDeviceManagementFields>(w, value);
}

// Accepts five values in array form or six, because `signature_kind` may be left out.
Status read_json_value(records::ValueReader& r, CodeSignature& out) {
  return records::read_fields<kCodeSignatureFields>(r, out);
}

Status read_json_value(records::ValueReader& r, ExecutableFacts& out) {
  return records::read_fields<kExecutableFactsFields>(r, out);
}

Status read_json_value(records::ValueReader& r, LaunchItem& out) {
  return records::read_fields<kLaunchItemFields>(r, out);
}

Status read_json_value(records::ValueReader& r, InstalledApplication& out) {
  return records::read_fields<kInstalledApplicationFields>(r, out);
}

Status read_json_value(records::ValueReader& r, ProcessRecord& out) {
  return records::read_fields<kProcessRecordFields>(r, out);
}

Status read_json_value(records::ValueReader& r, ListeningSocket& out) {
  return records::read_fields<kListeningSocketFields>(r, out);
}

Status read_json_value(records::ValueReader& r, ProcessTraffic& out) {
  return records::read_fields<kProcessTrafficFields>(r, out);
}

// Reached from the payload reader with `out` already an empty configuration, both for text and for
// a held value, so it has to work with any `ValueReader`.
Status read_json_value(records::ValueReader& r, NetworkConfiguration& out) {
  return records::read_fields<kNetworkConfigurationFields>(r, out);
}

// How loosely `kind` and `state` may be spelt depends on the reader passed in: `{"gatekeeper":{}}`
// is accepted from a buffered value and refused from text.
Status read_json_value(records::ValueReader& r, SecurityControl& out) {
  return records::read_fields<kSecurityControlFields>(r, out);
}

Status read_json_value(records::ValueReader& r, SystemExtension& out) {
  return records::read_fields<kSystemExtensionFields>(r, out);
}

// Errors are returned unchanged, so a failure in this record carries through the payload and
// inventory readers and fails the enclosing host state.
Status read_json_value(records::ValueReader& r, DeviceManagement& out) {
  return records::read_fields<kDeviceManagementFields>(r, out);
}

}  // namespace velk::core
