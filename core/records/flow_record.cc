#include "core/records/flow_record.h"

#include "core/records/json_reader.h"
#include "core/records/json_writer.h"

namespace velk::core {
namespace {

using records::MemberKind;
using records::MemberSpec;
using records::RecordShape;

constexpr MemberKind kOptional = MemberKind::kOptional;
constexpr MemberKind kDefaulted = MemberKind::kDefaulted;

constexpr MemberSpec kApplicationIdentityMembers[] = {
    {"stable_id"},
    {"display_name", kOptional},
    {"bundle_id", kOptional},
    {"process_id", kOptional},
    {"process_instance_id", kOptional},
    {"executable_path", kOptional},
    {"signing_status"},
    // Older texts lack the signature kind and the names of later collectors.
    {"signature_kind", kDefaulted},
    {"signing_identifier", kOptional},
    {"team_identifier", kOptional},
    {"binary_identifier", kOptional},
    {"version", kOptional},
    {"signer_name", kDefaulted},
    {"windows_package_family_name", kDefaulted},
    {"windows_app_user_model_id", kDefaulted},
};
constexpr RecordShape kApplicationIdentityShape{"struct ApplicationIdentity",
                                                kApplicationIdentityMembers};

constexpr MemberSpec kDestinationMembers[] = {
    {"hostname", kOptional},
    {"ip_address"},
    {"port"},
    {"country_code", kOptional},
    {"autonomous_system_number", kOptional},
};
constexpr RecordShape kDestinationShape{"struct Destination", kDestinationMembers};

// The first ten capabilities are required; the ten added later read as false when a
// stored text predates them.
constexpr MemberSpec kCapabilityMembers[] = {
    {"network_metadata"},
    {"application_attribution"},
    {"exact_byte_counters"},
    {"domain_attribution"},
    {"application_signature"},
    {"executable_path"},
    {"process_events"},
    {"file_events"},
    {"inbound_flows"},
    {"enforcement"},
    {"destination_enrichment", kDefaulted},
    {"launch_item_inventory", kDefaulted},
    {"application_inventory", kDefaulted},
    {"process_inventory", kDefaulted},
    {"listening_socket_inventory", kDefaulted},
    {"process_traffic_counters", kDefaulted},
    {"network_configuration", kDefaulted},
    {"security_posture", kDefaulted},
    {"system_extension_inventory", kDefaulted},
    {"device_management", kDefaulted},
};
static_assert(std::size(kCapabilityMembers) == kCapabilityCount);
constexpr RecordShape kCapabilitiesShape{"struct CollectorCapabilities", kCapabilityMembers};

constexpr MemberSpec kNetworkFlowMembers[] = {
    {"id"},
    {"first_seen_unix_ms"},
    {"last_seen_unix_ms"},
    {"application", kOptional},
    {"destination"},
    {"transport_protocol"},
    {"direction"},
    {"bytes_sent"},
    {"bytes_received"},
    {"state"},
    {"establishment_unconfirmed", kDefaulted},
    {"platform"},
    {"collector_version"},
    {"capabilities"},
    {"application_quality"},
    {"hostname_quality"},
    {"bytes_sent_changed_unix_ms", kDefaulted},
    {"bytes_sent_increased_after_unix_ms", kDefaulted},
};
constexpr RecordShape kNetworkFlowShape{"struct NetworkFlow", kNetworkFlowMembers};

}  // namespace

std::string_view capability_name(Capability capability) {
  const auto index = static_cast<size_t>(capability);
  return index < kCapabilityCount ? kCapabilityMembers[index].name : std::string_view{};
}

void write_json_value(records::JsonWriter& w, const ApplicationIdentity& value) {
  w.open_object()
      .member("stable_id", value.stable_id)
      .member("display_name", value.display_name)
      .member("bundle_id", value.bundle_id)
      .member("process_id", value.process_id)
      .member("process_instance_id", value.process_instance_id)
      .member("executable_path", value.executable_path)
      .member("signing_status", value.signing_status)
      .member("signature_kind", value.signature_kind)
      .member("signing_identifier", value.signing_identifier)
      .member("team_identifier", value.team_identifier)
      .member("binary_identifier", value.binary_identifier)
      .member("version", value.version)
      .member("signer_name", value.signer_name)
      .member("windows_package_family_name", value.windows_package_family_name)
      .member("windows_app_user_model_id", value.windows_app_user_model_id)
      .close();
}

void write_json_value(records::JsonWriter& w, const Destination& value) {
  w.open_object()
      .member("hostname", value.hostname)
      .member("ip_address", value.ip_address)
      .member("port", value.port)
      .member("country_code", value.country_code)
      .member("autonomous_system_number", value.autonomous_system_number)
      .close();
}

void write_json_value(records::JsonWriter& w, const CollectorCapabilities& value) {
  records::ObjectWriter object = w.open_object();
  for (size_t i = 0; i < kCapabilityCount; ++i) {
    object.member(kCapabilityMembers[i].name, value[static_cast<Capability>(i)]);
  }
  object.close();
}

void write_json_value(records::JsonWriter& w, const NetworkFlow& value) {
  w.open_object()
      .member("id", value.id)
      .member("first_seen_unix_ms", value.first_seen_unix_ms)
      .member("last_seen_unix_ms", value.last_seen_unix_ms)
      .member("application", value.application)
      .member("destination", value.destination)
      .member("transport_protocol", value.transport_protocol)
      .member("direction", value.direction)
      .member("bytes_sent", value.bytes_sent)
      .member("bytes_received", value.bytes_received)
      .member("state", value.state)
      .member("establishment_unconfirmed", value.establishment_unconfirmed)
      .member("platform", value.platform)
      .member("collector_version", value.collector_version)
      .member("capabilities", value.capabilities)
      .member("application_quality", value.application_quality)
      .member("hostname_quality", value.hostname_quality)
      .member("bytes_sent_changed_unix_ms", value.bytes_sent_changed_unix_ms)
      .member("bytes_sent_increased_after_unix_ms", value.bytes_sent_increased_after_unix_ms)
      .close();
}

Status read_json_value(records::ValueReader& r, ApplicationIdentity& out) {
  out = ApplicationIdentity{};
  return r.read_record(kApplicationIdentityShape, [&](size_t i, records::ValueReader& v) {
    return records::read_nth(i, v, out.stable_id, out.display_name, out.bundle_id, out.process_id,
                             out.process_instance_id, out.executable_path, out.signing_status,
                             out.signature_kind, out.signing_identifier, out.team_identifier,
                             out.binary_identifier, out.version, out.signer_name,
                             out.windows_package_family_name, out.windows_app_user_model_id);
  });
}

Status read_json_value(records::ValueReader& r, Destination& out) {
  out = Destination{};
  return r.read_record(kDestinationShape, [&](size_t i, records::ValueReader& v) {
    return records::read_nth(i, v, out.hostname, out.ip_address, out.port, out.country_code,
                             out.autonomous_system_number);
  });
}

Status read_json_value(records::ValueReader& r, CollectorCapabilities& out) {
  out = CollectorCapabilities{};
  return r.read_record(kCapabilitiesShape, [&](size_t i, records::ValueReader& v) {
    return v.read_bool(out[static_cast<Capability>(i)]);
  });
}

Status read_json_value(records::ValueReader& r, NetworkFlow& out) {
  out = NetworkFlow{};
  return r.read_record(kNetworkFlowShape, [&](size_t i, records::ValueReader& v) {
    return records::read_nth(
        i, v, out.id, out.first_seen_unix_ms, out.last_seen_unix_ms, out.application,
        out.destination, out.transport_protocol, out.direction, out.bytes_sent, out.bytes_received,
        out.state, out.establishment_unconfirmed, out.platform, out.collector_version,
        out.capabilities, out.application_quality, out.hostname_quality,
        out.bytes_sent_changed_unix_ms, out.bytes_sent_increased_after_unix_ms);
  });
}

// About 1.7 KB with a full application identity.
void NetworkFlow::serialize(std::string& out) const { records::append_record_json(out, *this, 2'048); }

Result<NetworkFlow> NetworkFlow::from_json(std::string_view text) {
  return records::read_record_json<NetworkFlow>(text);
}

}  // namespace velk::core
