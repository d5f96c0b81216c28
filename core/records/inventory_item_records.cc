#include "core/records/inventory_item_records.h"

#include "core/records/json_reader.h"
#include "core/records/json_writer.h"

namespace velk::core {
namespace {

using records::MemberKind;
using records::MemberSpec;
using records::RecordShape;

constexpr MemberKind kOptional = MemberKind::kOptional;
constexpr MemberKind kDefaulted = MemberKind::kDefaulted;

constexpr MemberSpec kCodeSignatureMembers[] = {
    {"status"},
    {"signing_identifier", kOptional},
    {"team_identifier", kOptional},
    {"is_platform_binary"},
    {"entitlement_keys"},
    // Older collectors did not report the kind; a five-element array is complete.
    {"signature_kind", kDefaulted},
};
constexpr RecordShape kCodeSignatureShape{"struct CodeSignature", kCodeSignatureMembers};

constexpr MemberSpec kExecutableFactsMembers[] = {
    {"path"},
    {"signature", kOptional},
    {"quarantined", kOptional},
    {"set_user_id", kOptional},
};
constexpr RecordShape kExecutableFactsShape{"struct ExecutableFacts", kExecutableFactsMembers};

constexpr MemberSpec kLaunchItemMembers[] = {
    {"kind"},
    {"identifier"},
    {"label", kOptional},
    {"program", kOptional},
    {"run_at_load"},
    {"keep_alive"},
    {"disabled"},
    {"start_interval_seconds", kOptional},
    {"has_calendar_schedule"},
};
constexpr RecordShape kLaunchItemShape{"struct LaunchItem", kLaunchItemMembers};

constexpr MemberSpec kInstalledApplicationMembers[] = {
    {"bundle_path"},
    {"bundle_id", kOptional},
    {"signature", kOptional},
};
constexpr RecordShape kInstalledApplicationShape{"struct InstalledApplication",
                                                 kInstalledApplicationMembers};

constexpr MemberSpec kProcessRecordMembers[] = {
    {"process_id"}, {"parent_process_id", kOptional}, {"effective_user_id"},    {"real_user_id"},
    {"name"},       {"executable", kOptional},        {"bundle_id", kOptional}, {"start_unix_ms"},
};
constexpr RecordShape kProcessRecordShape{"struct ProcessRecord", kProcessRecordMembers};

constexpr MemberSpec kListeningSocketMembers[] = {
    {"process_id"}, {"transport_protocol"},    {"local_address"},
    {"local_port"}, {"executable", kOptional},
};
constexpr RecordShape kListeningSocketShape{"struct ListeningSocket", kListeningSocketMembers};

constexpr MemberSpec kProcessTrafficMembers[] = {
    {"process_id"}, {"process_start_unix_ms"}, {"bytes_received"},
    {"bytes_sent"}, {"executable", kOptional},
};
constexpr RecordShape kProcessTrafficShape{"struct ProcessTraffic", kProcessTrafficMembers};

constexpr MemberSpec kNetworkConfigurationMembers[] = {
    {"primary_interface", kOptional},
    {"dns_servers"},
    {"router", kOptional},
    {"proxy_auto_config_enabled"},
};
constexpr RecordShape kNetworkConfigurationShape{"struct NetworkConfiguration",
                                                 kNetworkConfigurationMembers};

constexpr MemberSpec kSecurityControlMembers[] = {{"kind"}, {"state"}};
constexpr RecordShape kSecurityControlShape{"struct SecurityControl", kSecurityControlMembers};

constexpr MemberSpec kSystemExtensionMembers[] = {
    {"identifier"},
    {"team_identifier", kOptional},
    {"state"},
};
constexpr RecordShape kSystemExtensionShape{"struct SystemExtension", kSystemExtensionMembers};

constexpr MemberSpec kDeviceManagementMembers[] = {
    {"mdm_enrolled", kOptional},
    {"profile_identifiers"},
};
constexpr RecordShape kDeviceManagementShape{"struct DeviceManagement", kDeviceManagementMembers};

}  // namespace

void write_json_value(records::JsonWriter& w, const CodeSignature& value) {
  w.open_object()
      .member("status", value.status)
      .member("signing_identifier", value.signing_identifier)
      .member("team_identifier", value.team_identifier)
      .member("is_platform_binary", value.is_platform_binary)
      .member("entitlement_keys", value.entitlement_keys)
      .member("signature_kind", value.signature_kind)
      .close();
}

void write_json_value(records::JsonWriter& w, const ExecutableFacts& value) {
  w.open_object()
      .member("path", value.path)
      .member("signature", value.signature)
      .member("quarantined", value.quarantined)
      .member("set_user_id", value.set_user_id)
      .close();
}

void write_json_value(records::JsonWriter& w, const LaunchItem& value) {
  w.open_object()
      .member("kind", value.kind)
      .member("identifier", value.identifier)
      .member("label", value.label)
      .member("program", value.program)
      .member("run_at_load", value.run_at_load)
      .member("keep_alive", value.keep_alive)
      .member("disabled", value.disabled)
      .member("start_interval_seconds", value.start_interval_seconds)
      .member("has_calendar_schedule", value.has_calendar_schedule)
      .close();
}

void write_json_value(records::JsonWriter& w, const InstalledApplication& value) {
  w.open_object()
      .member("bundle_path", value.bundle_path)
      .member("bundle_id", value.bundle_id)
      .member("signature", value.signature)
      .close();
}

void write_json_value(records::JsonWriter& w, const ProcessRecord& value) {
  w.open_object()
      .member("process_id", value.process_id)
      .member("parent_process_id", value.parent_process_id)
      .member("effective_user_id", value.effective_user_id)
      .member("real_user_id", value.real_user_id)
      .member("name", value.name)
      .member("executable", value.executable)
      .member("bundle_id", value.bundle_id)
      .member("start_unix_ms", value.start_unix_ms)
      .close();
}

void write_json_value(records::JsonWriter& w, const ListeningSocket& value) {
  w.open_object()
      .member("process_id", value.process_id)
      .member("transport_protocol", value.transport_protocol)
      .member("local_address", value.local_address)
      .member("local_port", value.local_port)
      .member("executable", value.executable)
      .close();
}

void write_json_value(records::JsonWriter& w, const ProcessTraffic& value) {
  w.open_object()
      .member("process_id", value.process_id)
      .member("process_start_unix_ms", value.process_start_unix_ms)
      .member("bytes_received", value.bytes_received)
      .member("bytes_sent", value.bytes_sent)
      .member("executable", value.executable)
      .close();
}

void write_json_value(records::JsonWriter& w, const NetworkConfiguration& value) {
  w.open_object()
      .member("primary_interface", value.primary_interface)
      .member("dns_servers", value.dns_servers)
      .member("router", value.router)
      .member("proxy_auto_config_enabled", value.proxy_auto_config_enabled)
      .close();
}

void write_json_value(records::JsonWriter& w, const SecurityControl& value) {
  w.open_object().member("kind", value.kind).member("state", value.state).close();
}

void write_json_value(records::JsonWriter& w, const SystemExtension& value) {
  w.open_object()
      .member("identifier", value.identifier)
      .member("team_identifier", value.team_identifier)
      .member("state", value.state)
      .close();
}

void write_json_value(records::JsonWriter& w, const DeviceManagement& value) {
  w.open_object()
      .member("mdm_enrolled", value.mdm_enrolled)
      .member("profile_identifiers", value.profile_identifiers)
      .close();
}

Status read_json_value(records::ValueReader& r, CodeSignature& out) {
  out = CodeSignature{};
  return r.read_record(kCodeSignatureShape, [&](size_t i, records::ValueReader& v) {
    return records::read_nth(i, v, out.status, out.signing_identifier, out.team_identifier,
                             out.is_platform_binary, out.entitlement_keys, out.signature_kind);
  });
}

Status read_json_value(records::ValueReader& r, ExecutableFacts& out) {
  out = ExecutableFacts{};
  return r.read_record(kExecutableFactsShape, [&](size_t i, records::ValueReader& v) {
    return records::read_nth(i, v, out.path, out.signature, out.quarantined, out.set_user_id);
  });
}

Status read_json_value(records::ValueReader& r, LaunchItem& out) {
  out = LaunchItem{};
  return r.read_record(kLaunchItemShape, [&](size_t i, records::ValueReader& v) {
    return records::read_nth(i, v, out.kind, out.identifier, out.label, out.program,
                             out.run_at_load, out.keep_alive, out.disabled,
                             out.start_interval_seconds, out.has_calendar_schedule);
  });
}

Status read_json_value(records::ValueReader& r, InstalledApplication& out) {
  out = InstalledApplication{};
  return r.read_record(kInstalledApplicationShape, [&](size_t i, records::ValueReader& v) {
    return records::read_nth(i, v, out.bundle_path, out.bundle_id, out.signature);
  });
}

Status read_json_value(records::ValueReader& r, ProcessRecord& out) {
  out = ProcessRecord{};
  return r.read_record(kProcessRecordShape, [&](size_t i, records::ValueReader& v) {
    return records::read_nth(i, v, out.process_id, out.parent_process_id, out.effective_user_id,
                             out.real_user_id, out.name, out.executable, out.bundle_id,
                             out.start_unix_ms);
  });
}

Status read_json_value(records::ValueReader& r, ListeningSocket& out) {
  out = ListeningSocket{};
  return r.read_record(kListeningSocketShape, [&](size_t i, records::ValueReader& v) {
    return records::read_nth(i, v, out.process_id, out.transport_protocol, out.local_address,
                             out.local_port, out.executable);
  });
}

Status read_json_value(records::ValueReader& r, ProcessTraffic& out) {
  out = ProcessTraffic{};
  return r.read_record(kProcessTrafficShape, [&](size_t i, records::ValueReader& v) {
    return records::read_nth(i, v, out.process_id, out.process_start_unix_ms, out.bytes_received,
                             out.bytes_sent, out.executable);
  });
}

Status read_json_value(records::ValueReader& r, NetworkConfiguration& out) {
  out = NetworkConfiguration{};
  return r.read_record(kNetworkConfigurationShape, [&](size_t i, records::ValueReader& v) {
    return records::read_nth(i, v, out.primary_interface, out.dns_servers, out.router,
                             out.proxy_auto_config_enabled);
  });
}

Status read_json_value(records::ValueReader& r, SecurityControl& out) {
  out = SecurityControl{};
  return r.read_record(kSecurityControlShape, [&](size_t i, records::ValueReader& v) {
    return records::read_nth(i, v, out.kind, out.state);
  });
}

Status read_json_value(records::ValueReader& r, SystemExtension& out) {
  out = SystemExtension{};
  return r.read_record(kSystemExtensionShape, [&](size_t i, records::ValueReader& v) {
    return records::read_nth(i, v, out.identifier, out.team_identifier, out.state);
  });
}

Status read_json_value(records::ValueReader& r, DeviceManagement& out) {
  out = DeviceManagement{};
  return r.read_record(kDeviceManagementShape, [&](size_t i, records::ValueReader& v) {
    return records::read_nth(i, v, out.mdm_enrolled, out.profile_identifiers);
  });
}

}  // namespace velk::core
