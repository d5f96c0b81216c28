/*
 * Turns a network flow and the three records nested in it into JSON text and back. One constexpr
 * table per struct pairs JSON keys with member pointers, and that struct's writer and reader both
 * work from it, so their keys and order cannot drift apart. Writing starts in serialize() and
 * reading in from_json(); the flow's table then leads on to the overloads for the application,
 * destination and capabilities. The capability table also serves capability_name(), which looks
 * names up by enum value.
 */
#include "core/records/flow_record.h"

#include "core/records/json_reader.h"
#include "core/records/json_writer.h"
#include "core/records/record_fields.h"
#include "core/records/record_fields_reader.h"

namespace velk::core {
namespace {

using records::defaulted_field;
using records::field;
using records::field_table;

using App = ApplicationIdentity;
// Position counts as well as the key, because a record also reads from an array. A plain field
// over an optional member may be absent from an object but not from an array. signature_kind
// defaults at position 7, yet positions 8 to 11 are still needed, so the shortest array that reads
// has 12 elements.
constexpr auto kApplicationIdentityFields = field_table<App>(
    "struct ApplicationIdentity", field("stable_id", &App::stable_id),
    field("display_name", &App::display_name), field("bundle_id", &App::bundle_id),
    field("process_id", &App::process_id), field("process_instance_id", &App::process_instance_id),
    field("executable_path", &App::executable_path), field("signing_status", &App::signing_status),
    // Older texts lack the signature kind and the names of later collectors.
    defaulted_field("signature_kind", &App::signature_kind),
    field("signing_identifier", &App::signing_identifier),
    field("team_identifier", &App::team_identifier),
    field("binary_identifier", &App::binary_identifier), field("version", &App::version),
    defaulted_field("signer_name", &App::signer_name),
    defaulted_field("windows_package_family_name", &App::windows_package_family_name),
    defaulted_field("windows_app_user_model_id", &App::windows_app_user_model_id));

// Nothing here is defaulted, so the array form needs all five elements, with null for an unknown
// hostname, country or system number. An object must hold ip_address and port.
constexpr auto kDestinationFields = field_table<Destination>(
    "struct Destination", field("hostname", &Destination::hostname),
    field("ip_address", &Destination::ip_address), field("port", &Destination::port),
    field("country_code", &Destination::country_code),
    field("autonomous_system_number", &Destination::autonomous_system_number));

// The first ten capabilities are required; the ten added later read as false when a
// stored text predates them.
using Caps = CollectorCapabilities;
// The order must match the Capability enum and CollectorCapabilities::kMembers, since
// capability_name() indexes this table by enum value: kEnforcement is 9 and must find
// "enforcement" here.
constexpr auto kCapabilityFields = field_table<Caps>(
    "struct CollectorCapabilities", field("network_metadata", &Caps::network_metadata),
    field("application_attribution", &Caps::application_attribution),
    field("exact_byte_counters", &Caps::exact_byte_counters),
    field("domain_attribution", &Caps::domain_attribution),
    field("application_signature", &Caps::application_signature),
    field("executable_path", &Caps::executable_path),
    field("process_events", &Caps::process_events), field("file_events", &Caps::file_events),
    field("inbound_flows", &Caps::inbound_flows), field("enforcement", &Caps::enforcement),
    defaulted_field("destination_enrichment", &Caps::destination_enrichment),
    defaulted_field("launch_item_inventory", &Caps::launch_item_inventory),
    defaulted_field("application_inventory", &Caps::application_inventory),
    defaulted_field("process_inventory", &Caps::process_inventory),
    defaulted_field("listening_socket_inventory", &Caps::listening_socket_inventory),
    defaulted_field("process_traffic_counters", &Caps::process_traffic_counters),
    defaulted_field("network_configuration", &Caps::network_configuration),
    defaulted_field("security_posture", &Caps::security_posture),
    defaulted_field("system_extension_inventory", &Caps::system_extension_inventory),
    defaulted_field("device_management", &Caps::device_management));
// This compares counts, not order: two swapped entries still compile, and capability_name() would
// then return the wrong names.
static_assert(kCapabilityFields.kSize == kCapabilityCount);

// establishment_unconfirmed defaults at position 10, in the middle, so an object may omit it while
// an array must still fill its place to reach platform at 11. The two change times at the end may
// be cut off, which makes 16 the shortest array.
constexpr auto kNetworkFlowFields = field_table<NetworkFlow>(
    "struct NetworkFlow", field("id", &NetworkFlow::id),
    field("first_seen_unix_ms", &NetworkFlow::first_seen_unix_ms),
    field("last_seen_unix_ms", &NetworkFlow::last_seen_unix_ms),
    field("application", &NetworkFlow::application),
    field("destination", &NetworkFlow::destination),
    field("transport_protocol", &NetworkFlow::transport_protocol),
    field("direction", &NetworkFlow::direction), field("bytes_sent", &NetworkFlow::bytes_sent),
    field("bytes_received", &NetworkFlow::bytes_received), field("state", &NetworkFlow::state),
    defaulted_field("establishment_unconfirmed", &NetworkFlow::establishment_unconfirmed),
    field("platform", &NetworkFlow::platform),
    field("collector_version", &NetworkFlow::collector_version),
    field("capabilities", &NetworkFlow::capabilities),
    field("application_quality", &NetworkFlow::application_quality),
    field("hostname_quality", &NetworkFlow::hostname_quality),
    defaulted_field("bytes_sent_changed_unix_ms", &NetworkFlow::bytes_sent_changed_unix_ms),
    defaulted_field("bytes_sent_increased_after_unix_ms",
                    &NetworkFlow::bytes_sent_increased_after_unix_ms));

}  // namespace

// A value of 20 or more, possible through a cast, gives an empty view instead of an index past the
// table.
std::string_view capability_name(Capability capability) {
  const auto index = static_cast<size_t>(capability);
  return index < kCapabilityCount ? kCapabilityFields.members[index].name : std::string_view{};
}

void write_json_value(records::JsonWriter& w, const ApplicationIdentity& value) {
  records::write_fields<kApplicationIdentityFields>(w, value);
}
void write_json_value(records::JsonWriter& w, const Destination& value) {
  records::write_fields<kDestinationFields>(w, value);
}
void write_json_value(records::JsonWriter& w, const CollectorCapabilities& value) {
  records::write_fields<kCapabilityFields>(w, value);
}
void write_json_value(records::JsonWriter& w, const NetworkFlow& value) {
  records::write_fields<kNetworkFlowFields>(w, value);
}

Status read_json_value(records::ValueReader& r, ApplicationIdentity& out) {
  return records::read_fields<kApplicationIdentityFields>(r, out);
}
Status read_json_value(records::ValueReader& r, Destination& out) {
  return records::read_fields<kDestinationFields>(r, out);
}
Status read_json_value(records::ValueReader& r, CollectorCapabilities& out) {
  return records::read_fields<kCapabilityFields>(r, out);
}
Status read_json_value(records::ValueReader& r, NetworkFlow& out) {
  return records::read_fields<kNetworkFlowFields>(r, out);
}

// About 1.7 KB with a full application identity.
void NetworkFlow::serialize(std::string& out) const {
  records::append_record_json(out, *this, 2'048);
}

// An error in a nested record fails the whole read: a destination without its port yields no flow.
Result<NetworkFlow> NetworkFlow::from_json(std::string_view text) {
  return records::read_record_json<NetworkFlow>(text);
}

}  // namespace velk::core
