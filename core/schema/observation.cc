/*
 * Turns wire observations into the engine's own types, refusing those it cannot represent. Raw
 * bytes pass a size limit and the wire decoder first; an already decoded envelope skips both, and
 * the two routes meet in convert_envelope. That function checks the id and platform, converts the
 * one payload present, and fills in the remaining envelope fields only if the payload was
 * accepted. A bad required value in an event payload refuses the whole observation with an error
 * naming the field or value, whereas unusable items inside a host inventory are dropped and
 * counted. Strings are moved along the way, so the wire record is used up.
 */
#include "core/schema/observation.h"

#include <limits>
#include <utility>

#include "core/base/white_space.h"
#include "core/schema/codec.h"

namespace velk::core {

namespace {

// Count is the highest wire number accepted. With a count of 2, wire 1 gives position 0, wire 2
// gives position 1, and 0, 3 or -1 give nullopt. The enumerators of E must therefore run from 0
// without gaps in the schema's order, and a new one needs the count raised at the call. What
// nullopt means, refusal, drop or fallback, is up to the caller.
template <class E>
std::optional<E> closed_enum(int32_t wire, int32_t count) {
  // Wire value v (1-based) is the engine's position v - 1; 0 (unspecified) and unknown
  // numbers have none.
  if (wire < 1 || wire > count) return std::nullopt;
  return static_cast<E>(wire - 1);
}

// Signing status and signature kind keep the schema's numbers; a number outside the
// schema's range is unspecified (0), so neither ever refuses an observation.
SigningStatus signing_status(int32_t wire) {
  // There is no shift by one here, unlike closed_enum: wire 3 stays 3, while 4 or -1 becomes
  // kUnknown.
  return wire >= 0 && wire <= 3 ? static_cast<SigningStatus>(wire) : SigningStatus::kUnknown;
}

SignatureKind signature_kind(int32_t wire) {
  return wire >= 0 && wire <= 5 ? static_cast<SignatureKind>(wire) : SignatureKind::kUnknown;
}

// Stops at the maximum instead of wrapping to 0, because inventory_from_wire reads a zero count as
// nothing lost and would then report a complete inventory.
void count_rejection(uint32_t& counter) {
  if (counter < std::numeric_limits<uint32_t>::max()) ++counter;
}

// Keeps the upper bound in one place for the network, file and DNS payloads, which all refuse an
// observation whose quality is outside 1 to 4.
std::optional<EvidenceQuality> evidence_quality(int32_t wire) {
  return closed_enum<EvidenceQuality>(wire, 4);
}

// Cannot fail, since both enum conversions fall back to kUnknown. The parameter is taken by value
// so that its strings and entitlement keys can be moved out.
CodeSignature signature_from_wire(wire::CodeSignature s) {
  CodeSignature out;
  out.status = signing_status(s.status);
  out.signing_identifier = std::move(s.signing_identifier);
  out.team_identifier = std::move(s.team_identifier);
  out.is_platform_binary = s.is_platform_binary;
  out.entitlement_keys = std::move(s.entitlement_keys);
  out.signature_kind = signature_kind(s.signature_kind);
  return out;
}

// Absent facts stay absent, so the engine can tell them from facts with empty fields. Facts that
// arrive without a signature are kept, with the signature left as the default construction made
// it.
std::optional<ExecutableFacts> facts_from_wire(std::optional<wire::ExecutableFacts> f) {
  if (!f) return std::nullopt;
  ExecutableFacts out;
  out.path = std::move(f->path);
  if (f->signature) out.signature = signature_from_wire(std::move(*f->signature));
  out.quarantined = f->quarantined;
  out.set_user_id = f->set_user_id;
  return out;
}

// Writes into an object the caller already has, which lets network_into fill the application
// inside the envelope. The source's strings are moved from and must not be read afterwards.
void application_into(wire::ApplicationIdentity& a, ApplicationIdentity& out) {
  out.stable_id = std::move(a.stable_id);
  out.display_name = std::move(a.display_name);
  out.bundle_id = std::move(a.bundle_id);
  out.process_id = a.process_id;
  out.process_instance_id = std::move(a.process_instance_id);
  out.executable_path = std::move(a.executable_path);
  out.signing_status = signing_status(a.signing_status);
  out.signing_identifier = std::move(a.signing_identifier);
  out.team_identifier = std::move(a.team_identifier);
  out.binary_identifier = std::move(a.binary_identifier);
  out.version = std::move(a.version);
  out.signature_kind = signature_kind(a.signature_kind);
  out.signer_name = std::move(a.signer_name);
  out.windows_package_family_name = std::move(a.windows_package_family_name);
  out.windows_app_user_model_id = std::move(a.windows_app_user_model_id);
}

// Fills `out` from a network payload; returns the refusal, if any. The payload is filled
// in place inside the envelope, so its strings are moved once from the decoded record.
std::optional<SchemaError> network_into(wire::NetworkObservation& n, NetworkObservation& out) {
  // The checks run in a fixed order and the first failure decides the error: a payload with both a
  // bad address and a bad port reports the address. All of them come before the first write to
  // out.
  if (!n.destination) return SchemaError::missing_field("network.destination");
  wire::Destination& d = *n.destination;
  auto ip = parse_observation_ip(d.ip_address);
  // Moving the text into the error is fine because the function returns at once; the error keeps
  // it as it was received, before trimming.
  if (!ip) return SchemaError::invalid_ip(std::move(d.ip_address));
  // The wire field can hold more than 16 bits, so this must come before the narrowing cast below,
  // which would turn 70000 into 4464.
  if (d.port > 65535) return SchemaError::invalid_port(d.port);
  auto flow_id = parse_uuid(n.flow_id);
  if (!flow_id) return SchemaError::invalid_uuid("flow_id", std::move(n.flow_id));

  auto transport = closed_enum<TransportProtocol>(n.transport_protocol, 2);
  if (!transport)
    return SchemaError::invalid_enum("network.transport_protocol", n.transport_protocol);
  auto direction = closed_enum<FlowDirection>(n.direction, 2);
  if (!direction) return SchemaError::invalid_enum("network.direction", n.direction);
  auto event_kind = closed_enum<FlowEventKind>(n.event_kind, 5);
  if (!event_kind) return SchemaError::invalid_enum("network.event_kind", n.event_kind);
  auto semantics = closed_enum<CounterSemantics>(n.counter_semantics, 2);
  if (!semantics)
    return SchemaError::invalid_enum("network.counter_semantics", n.counter_semantics);
  // Both qualities share one path, not prefixed with the payload's name.
  auto application_quality = evidence_quality(n.application_quality);
  if (!application_quality)
    return SchemaError::invalid_enum("evidence_quality", n.application_quality);
  auto hostname_quality = evidence_quality(n.hostname_quality);
  if (!hostname_quality) return SchemaError::invalid_enum("evidence_quality", n.hostname_quality);

  // Nothing from here on can refuse, so the strings can be moved out without a later error needing
  // them.
  out.flow_id = *flow_id;
  // The application is optional for a flow, while a process observation without one is refused.
  if (n.application) application_into(*n.application, out.application.emplace());
  out.destination.hostname = std::move(d.hostname);
  out.destination.ip_address = *ip;
  out.destination.port = static_cast<uint16_t>(d.port);
  out.destination.country_code = std::move(d.country_code);
  out.destination.autonomous_system_number = d.autonomous_system_number;
  out.transport_protocol = *transport;
  out.direction = *direction;
  out.event_kind = *event_kind;
  out.bytes_sent = n.bytes_sent;
  out.bytes_received = n.bytes_received;
  out.counter_semantics = *semantics;
  out.application_quality = *application_quality;
  out.hostname_quality = *hostname_quality;
  out.first_seen_unix_ms = n.first_seen_unix_ms;
  return std::nullopt;
}

// The event kind is checked before the application, so a payload lacking both reports the kind.
// The parent process id is passed on without a check.
Outcome<ProcessObservation, SchemaError> process_from_wire(wire::ProcessObservation p) {
  auto event_kind = closed_enum<ProcessEventKind>(p.event_kind, 2);
  if (!event_kind) return SchemaError::invalid_enum("process.event_kind", p.event_kind);
  if (!p.application) return SchemaError::missing_field("process.application");
  ProcessObservation out;
  out.event_kind = *event_kind;
  out.application = application_from_wire(std::move(*p.application));
  out.parent_process_id = p.parent_process_id;
  return out;
}

// The event id, the event kind and the process quality can each refuse the observation; paths,
// size and signer fields are carried over as they came.
Outcome<FileObservation, SchemaError> file_from_wire(wire::FileObservation f) {
  auto event_id = parse_uuid(f.event_id);
  if (!event_id) return SchemaError::invalid_uuid("file.event_id", std::move(f.event_id));
  auto event_kind = closed_enum<FileEventKind>(f.event_kind, 7);
  if (!event_kind) return SchemaError::invalid_enum("file.event_kind", f.event_kind);
  auto quality = evidence_quality(f.process_quality);
  if (!quality) return SchemaError::invalid_enum("evidence_quality", f.process_quality);

  FileObservation out;
  out.event_id = *event_id;
  out.process_instance_id = std::move(f.process_instance_id);
  out.process_id = f.process_id;
  out.event_kind = *event_kind;
  out.path = std::move(f.path);
  out.destination_path = std::move(f.destination_path);
  out.file_size = f.file_size;
  out.process_quality = *quality;
  out.executable_path = std::move(f.executable_path);
  out.signing_identifier = std::move(f.signing_identifier);
  out.team_identifier = std::move(f.team_identifier);
  out.is_platform_binary = f.is_platform_binary;
  out.path_was_truncated = f.path_was_truncated;
  return out;
}

Outcome<DnsObservation, SchemaError> dns_from_wire(wire::DnsObservation d) {
  DnsObservation out;
  out.addresses.reserve(d.addresses.size());
  // One unreadable address refuses the whole DNS observation, unlike the DNS servers of a host's
  // network configuration, which are dropped singly. An empty list is accepted. The loop variable
  // is a mutable reference so that the bad text can be moved into the error.
  for (std::string& text : d.addresses) {
    auto ip = parse_observation_ip(text);
    if (!ip) return SchemaError::invalid_ip(std::move(text));
    out.addresses.push_back(*ip);
  }
  // Comes after the addresses, so an observation with a bad address and a bad quality reports the
  // address.
  auto quality = evidence_quality(d.process_quality);
  if (!quality) return SchemaError::invalid_enum("evidence_quality", d.process_quality);
  out.query_name = std::move(d.query_name);
  out.process_instance_id = std::move(d.process_instance_id);
  out.process_quality = *quality;
  return out;
}

// The address is the one field that can cause a refusal; country, system number and source are
// taken as given.
Outcome<DestinationEnrichment, SchemaError> enrichment_from_wire(wire::DestinationEnrichment e) {
  auto ip = parse_observation_ip(e.ip_address);
  if (!ip) return SchemaError::invalid_ip(std::move(e.ip_address));
  DestinationEnrichment out;
  out.ip_address = *ip;
  out.country_code = std::move(e.country_code);
  out.autonomous_system_number = e.autonomous_system_number;
  out.source = std::move(e.source);
  return out;
}

// The inventory cases: items that the engine cannot use are dropped and counted, never
// refused, so one odd item does not cost the whole inventory.

std::vector<LaunchItem> launch_items_from_wire(wire::LaunchItemInventory in, uint32_t& rejected) {
  std::vector<LaunchItem> out;
  out.reserve(in.items.size());
  for (wire::LaunchItem& item : in.items) {
    auto kind = closed_enum<LaunchItemKind>(item.kind, 4);
    // The kind is settled before an entry is appended, so a dropped item leaves no half-filled
    // entry behind. The others keep their relative order.
    if (!kind) {
      count_rejection(rejected);
      continue;
    }
    LaunchItem& o = out.emplace_back();
    o.kind = *kind;
    o.identifier = std::move(item.identifier);
    o.label = std::move(item.label);
    o.program = facts_from_wire(std::move(item.program));
    o.run_at_load = item.run_at_load;
    o.keep_alive = item.keep_alive;
    o.disabled = item.disabled;
    o.start_interval_seconds = item.start_interval_seconds;
    o.has_calendar_schedule = item.has_calendar_schedule;
  }
  return out;
}

// Takes no rejection counter because no item is dropped: the output has as many entries as the
// input, and an application without a signature keeps the default one.
std::vector<InstalledApplication> applications_from_wire(wire::ApplicationInventory in) {
  std::vector<InstalledApplication> out;
  out.reserve(in.applications.size());
  for (wire::InstalledApplication& app : in.applications) {
    InstalledApplication& o = out.emplace_back();
    o.bundle_path = std::move(app.bundle_path);
    o.bundle_id = std::move(app.bundle_id);
    if (app.signature) o.signature = signature_from_wire(std::move(*app.signature));
  }
  return out;
}

// Has no enum or address to convert, so all records are kept, including those without executable
// facts.
std::vector<ProcessRecord> processes_from_wire(wire::ProcessInventory in) {
  std::vector<ProcessRecord> out;
  out.reserve(in.processes.size());
  for (wire::ProcessRecord& p : in.processes) {
    ProcessRecord& o = out.emplace_back();
    o.process_id = p.process_id;
    o.parent_process_id = p.parent_process_id;
    o.effective_user_id = p.effective_user_id;
    o.real_user_id = p.real_user_id;
    o.name = std::move(p.name);
    o.executable = facts_from_wire(std::move(p.executable));
    o.bundle_id = std::move(p.bundle_id);
    o.start_unix_ms = p.start_unix_ms;
  }
  return out;
}

std::vector<ListeningSocket> sockets_from_wire(wire::ListeningSocketInventory in,
                                               uint32_t& rejected) {
  std::vector<ListeningSocket> out;
  out.reserve(in.sockets.size());
  for (wire::ListeningSocket& s : in.sockets) {
    auto transport = closed_enum<TransportProtocol>(s.transport_protocol, 2);
    std::optional<IpAddress> address;
    // The address is parsed only once the transport is known. An item is counted once however many
    // of its fields are bad: an unknown transport with port 70000 adds 1, not 2.
    if (transport) address = parse_observation_ip(s.local_address);
    if (!transport || !address || s.local_port > 65535) {
      count_rejection(rejected);
      continue;
    }
    ListeningSocket& o = out.emplace_back();
    o.process_id = s.process_id;
    o.transport_protocol = *transport;
    o.local_address = *address;
    // The value fits in 16 bits because larger ports were dropped above.
    o.local_port = static_cast<uint16_t>(s.local_port);
    o.executable = facts_from_wire(std::move(s.executable));
  }
  return out;
}

// The byte counters are copied as received, with no comparison or summing between processes, and
// no entry is dropped.
std::vector<ProcessTraffic> traffic_from_wire(wire::ProcessTrafficInventory in) {
  std::vector<ProcessTraffic> out;
  out.reserve(in.processes.size());
  for (wire::ProcessTraffic& p : in.processes) {
    ProcessTraffic& o = out.emplace_back();
    o.process_id = p.process_id;
    o.process_start_unix_ms = p.process_start_unix_ms;
    o.bytes_received = p.bytes_received;
    o.bytes_sent = p.bytes_sent;
    o.executable = facts_from_wire(std::move(p.executable));
  }
  return out;
}

NetworkConfiguration configuration_from_wire(wire::NetworkConfiguration in, uint32_t& rejected) {
  NetworkConfiguration out;
  out.primary_interface = std::move(in.primary_interface);
  out.dns_servers.reserve(in.dns_servers.size());
  // Each unreadable server adds one to the count and the rest keep their order. Three servers with
  // one bad, plus a bad router, give two servers, no router and a count of 2.
  for (const std::string& text : in.dns_servers) {
    if (auto ip = parse_observation_ip(text)) {
      out.dns_servers.push_back(*ip);
    } else {
      count_rejection(rejected);
    }
  }
  // A router that was not sent is not a rejection; one that was sent but cannot be parsed leaves
  // the field empty and is counted. The count is what tells the two apart.
  if (in.router) {
    out.router = parse_observation_ip(*in.router);
    if (!out.router) count_rejection(rejected);
  }
  out.proxy_auto_config_enabled = in.proxy_auto_config_enabled;
  return out;
}

std::vector<SecurityControl> controls_from_wire(wire::SecurityPosture in, uint32_t& rejected) {
  std::vector<SecurityControl> out;
  out.reserve(in.controls.size());
  for (const wire::SecurityControl& c : in.controls) {
    // An unknown kind drops the control, since nothing would say what its state refers to. An
    // unknown state, such as 0 or 3, keeps the control as kUnknown and is not counted.
    auto kind = closed_enum<SecurityControlKind>(c.kind, 3);
    if (!kind) {
      count_rejection(rejected);
      continue;
    }
    SecurityControl& o = out.emplace_back();
    o.kind = *kind;
    o.state =
        closed_enum<SecurityControlState>(c.state, 2).value_or(SecurityControlState::kUnknown);
  }
  return out;
}

std::vector<SystemExtension> extensions_from_wire(wire::SystemExtensionInventory in) {
  std::vector<SystemExtension> out;
  out.reserve(in.extensions.size());
  for (wire::SystemExtension& e : in.extensions) {
    SystemExtension& o = out.emplace_back();
    o.identifier = std::move(e.identifier);
    o.team_identifier = std::move(e.team_identifier);
    // Wire states 1 to 3 map to their positions and any other number becomes kOther, so an
    // extension in an unfamiliar state stays in the list and does not affect the count.
    o.state = closed_enum<SystemExtensionState>(e.state, 3).value_or(SystemExtensionState::kOther);
  }
  return out;
}

DeviceManagement device_management_from_wire(wire::DeviceManagement in) {
  DeviceManagement out;
  out.mdm_enrolled = in.mdm_enrolled;
  out.profile_identifiers = std::move(in.profile_identifiers);
  return out;
}

Outcome<HostInventory, SchemaError> inventory_from_wire(wire::HostInventory h) {
  using W = wire::HostInventory;
  auto status = closed_enum<InventoryStatus>(h.status, 4);
  if (!status) return SchemaError::invalid_enum("host_inventory.status", h.status);
  // An inventory with a valid status but no case set is refused, which is also why the switch
  // below needs no branch for kNoInventory.
  if (h.inventory.index() == W::kNoInventory) {
    return SchemaError::missing_field("host_inventory.inventory");
  }

  HostInventory out;
  // Shared by the helpers that can drop items; those called without it keep all they are given, so
  // the count stays 0 for their cases.
  uint32_t rejected = 0;
  auto& in = h.inventory;
  switch (in.index()) {
    case W::kLaunchItems:
      // The type of the assigned result decides what value holds, so each inventory case needs a
      // result type of its own. A case added to the schema needs a branch here, or the data is
      // left at its default.
      out.data.value = launch_items_from_wire(std::move(std::get<W::kLaunchItems>(in)), rejected);
      break;
    case W::kApplications:
      out.data.value = applications_from_wire(std::move(std::get<W::kApplications>(in)));
      break;
    case W::kProcesses:
      out.data.value = processes_from_wire(std::move(std::get<W::kProcesses>(in)));
      break;
    case W::kListeningSockets:
      out.data.value = sockets_from_wire(std::move(std::get<W::kListeningSockets>(in)), rejected);
      break;
    case W::kProcessTraffic:
      out.data.value = traffic_from_wire(std::move(std::get<W::kProcessTraffic>(in)));
      break;
    case W::kNetworkConfiguration:
      out.data.value =
          configuration_from_wire(std::move(std::get<W::kNetworkConfiguration>(in)), rejected);
      break;
    case W::kSecurityPosture:
      out.data.value = controls_from_wire(std::move(std::get<W::kSecurityPosture>(in)), rejected);
      break;
    case W::kSystemExtensions:
      out.data.value = extensions_from_wire(std::move(std::get<W::kSystemExtensions>(in)));
      break;
    case W::kDeviceManagement:
      out.data.value = device_management_from_wire(std::move(std::get<W::kDeviceManagement>(in)));
      break;
  }
  // A complete inventory that lost items is no longer complete; the other statuses
  // already say so.
  out.status =
      rejected > 0 && *status == InventoryStatus::kComplete ? InventoryStatus::kPartial : *status;
  out.status_detail = std::move(h.status_detail);
  // Ten sockets sent as complete, one of them with port 70000, give nine sockets, kPartial and a
  // count of 1. Had the status been another one, it would stay and only the count would show the
  // loss.
  out.rejected_items = rejected;
  return out;
}

// Turns a converter's result into the form the switch uses: an error is handed back and the
// payload left untouched, a value is stored under its type T and nullopt returned. Naming T in
// emplace selects the payload's alternative by type.
template <class T>
std::optional<SchemaError> place(Outcome<T, SchemaError> converted, ObservationPayload& payload) {
  if (!converted.ok()) return std::move(converted).error();
  payload.emplace<T>(std::move(converted).value());
  return std::nullopt;
}

// Copied field by field, so a capability added to the wire record does not reach the engine until
// it also gets a line here.
CollectorCapabilities capabilities_from_wire(const wire::CollectorCapabilities& c) {
  CollectorCapabilities out;
  out.network_metadata = c.network_metadata;
  out.application_attribution = c.application_attribution;
  out.exact_byte_counters = c.exact_byte_counters;
  out.domain_attribution = c.domain_attribution;
  out.application_signature = c.application_signature;
  out.executable_path = c.executable_path;
  out.process_events = c.process_events;
  out.file_events = c.file_events;
  out.inbound_flows = c.inbound_flows;
  out.enforcement = c.enforcement;
  out.destination_enrichment = c.destination_enrichment;
  out.launch_item_inventory = c.launch_item_inventory;
  out.application_inventory = c.application_inventory;
  out.process_inventory = c.process_inventory;
  out.listening_socket_inventory = c.listening_socket_inventory;
  out.process_traffic_counters = c.process_traffic_counters;
  out.network_configuration = c.network_configuration;
  out.security_posture = c.security_posture;
  out.system_extension_inventory = c.system_extension_inventory;
  out.device_management = c.device_management;
  return out;
}

// The conversion behind observation_from_wire and decode_observation. It takes what it
// keeps out of `e` and builds the engine's envelope in place.
ObservationResult convert_envelope(wire::ObservationEnvelope& e) {
  using W = wire::ObservationEnvelope;
  // The id and platform are checked before the payload is looked at, so their errors take
  // precedence over anything wrong inside it.
  auto observation_id = parse_uuid(e.observation_id);
  if (!observation_id)
    return SchemaError::invalid_uuid("observation_id", std::move(e.observation_id));
  auto platform = closed_enum<Platform>(e.platform, 4);
  if (!platform) return SchemaError::invalid_enum("platform", e.platform);

  ObservationEnvelope out;
  std::optional<SchemaError> refused;
  auto& in = e.payload;
  switch (in.index()) {
    case W::kNoPayload:
      return SchemaError::missing_field("payload");
    case W::kNetwork:
      // The network payload is placed in the envelope before it is validated. If it is refused,
      // the whole local envelope is discarded by the return below, so the unfilled payload is not
      // seen by a caller.
      refused = network_into(std::get<W::kNetwork>(in), out.payload.emplace<NetworkObservation>());
      break;
    case W::kProcess:
      refused = place(process_from_wire(std::move(std::get<W::kProcess>(in))), out.payload);
      break;
    case W::kFile:
      refused = place(file_from_wire(std::move(std::get<W::kFile>(in))), out.payload);
      break;
    case W::kDns:
      refused = place(dns_from_wire(std::move(std::get<W::kDns>(in))), out.payload);
      break;
    case W::kDestinationEnrichment:
      refused = place(enrichment_from_wire(std::move(std::get<W::kDestinationEnrichment>(in))),
                      out.payload);
      break;
    case W::kHostInventory:
      refused = place(inventory_from_wire(std::move(std::get<W::kHostInventory>(in))), out.payload);
      break;
  }
  // Must come before the envelope is completed: after a refusal the payload is either unfilled or
  // was never placed, and going on would return it as a success.
  if (refused) return std::move(*refused);

  // The schema version and both timestamps are passed on without a check in this function.
  out.schema_version = e.schema_version;
  out.collector_version = std::move(e.collector_version);
  out.observation_id = *observation_id;
  out.wall_time_unix_ms = e.wall_time_unix_ms;
  out.monotonic_time_ns = e.monotonic_time_ns;
  // Without capabilities on the wire, the engine's record keeps its default values.
  if (e.capabilities) out.capabilities = capabilities_from_wire(*e.capabilities);
  out.platform = *platform;
  return out;
}

}  // namespace

// Trims white space, cuts off an IPv6 zone and parses the rest, so " fe80::1%en0 " is read as
// fe80::1. It works on views and leaves the caller's text unchanged, which lets errors quote it as
// received.
std::optional<IpAddress> parse_observation_ip(std::string_view text) {
  std::string_view address = trim_white_space(text);
  // When there is no percent sign, find returns npos and substr keeps the whole text. A text like
  // "%en0" becomes empty and is turned away by the next check.
  address = address.substr(0, address.find('%'));
  if (address.empty()) return std::nullopt;
  return parse_ip_literal(address);
}

// The by-value form of application_into, for callers that want a new object. The caller chooses
// between moving its record in and keeping it by passing a copy.
ApplicationIdentity application_from_wire(wire::ApplicationIdentity a) {
  ApplicationIdentity out;
  application_into(a, out);
  return out;
}

// The conversion empties the envelope it works on; taking the parameter by value means that is
// this function's own object, and a caller who passes an lvalue keeps theirs intact.
ObservationResult observation_from_wire(wire::ObservationEnvelope e) { return convert_envelope(e); }

// A length equal to kMaxObservationBytes is still accepted; one byte more is refused. The data
// pointer must be valid for length bytes.
ObservationResult decode_observation(const uint8_t* data, size_t length) {
  // Refused before a byte is read.
  if (length > kMaxObservationBytes) return SchemaError::too_large();
  wire::ObservationEnvelope decoded;
  wire::WireDecodeError error;
  // On failure the decoded record is abandoned, whatever it holds by then, and only the decoder's
  // error goes back to the caller.
  if (!wire::decode_message_into(wire::ByteView(data, length), decoded, error)) {
    return SchemaError::decode_failed(std::move(error));
  }
  // The record is local and not needed again, so the conversion can take its strings without a
  // copy of the envelope being made.
  return convert_envelope(decoded);
}

}  // namespace velk::core
