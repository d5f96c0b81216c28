/*
 * Turns network flows, host candidates and security findings into one validated payload whose
 * events and findings refer to entities by alias. Each record is first resolved to entities in the
 * shared pseudonym table, then recorded as an event that names a subject and mostly an object.
 * Flows go first, since findings look up the events that flows produced. Times are stored relative
 * to the earliest record. The first error ends the build, and a successful build moves the
 * entities and the remembered originals out of the table, so a table serves for one case.
 */
#include "core/ai/case_builder.h"

#include <algorithm>
#include <limits>
#include <map>
#include <utility>

#include "core/ai/case_attributes.h"
#include "core/ai/validate.h"
#include "core/ai/vocabularies.h"
#include "core/base/ascii.h"
#include "core/base/ip_address.h"
#include "core/base/saturating.h"
#include "core/records/json_writer.h"

namespace velk::ai {

namespace {

// These stand in as entity keys when a record names nothing, so records without an application
// meet in one entity, whether they come from a flow or from a finding.
constexpr std::string_view kUnknownApplication = "unknown application";
constexpr std::string_view kUnknownLaunchItem = "unknown launch item";
constexpr std::string_view kUnknownInterface = "unknown interface";

// Composite keys keep their parts apart with NUL, which no part of them holds in a way
// that could make two different part lists collide into one key text and still matter:
// keys are internal and only decide which records share an entity.
void append_part(std::string& key, std::string_view part, bool first = false) {
  if (!first) key.push_back('\0');
  key.append(part);
}

// Absent and empty text give the same view, so they count as equal inside a key. The view borrows
// from the argument, which must outlive it.
std::string_view opt(const std::optional<std::string>& text) {
  return text ? std::string_view(*text) : std::string_view{};
}

// Builds one case and is then spent, because build() moves its events, its findings and parts of
// the table away. It keeps references to the table and the material, and both must outlive it.
class CaseBuilder {
 public:
  CaseBuilder(PseudonymTable& table, const CaseMaterial& material)
      : table_(table), material_(material) {}

  AiResult<BuiltCase> build();

 private:
  AiStatus add_flow(const core::NetworkFlow& flow);
  AiStatus add_candidate(const HostCandidate& candidate);
  AiStatus add_finding(const core::SecurityFinding& finding);
  // The host event derived from a finding's evidence, if any; appended to `events`.
  AiStatus add_finding_host_event(const core::SecurityFinding& finding,
                                  std::vector<std::string>& events);

  AiResult<std::string> address_entity(const core::Destination& destination, bool enriched);
  AiResult<std::string> host_entity(const std::string& hostname, const std::string& address_id);
  AiResult<std::string> path_entity(std::string_view path, Attributes attrs);
  AiResult<std::string> launch_item_entity(std::string_view key);
  AiResult<std::string> child_process_entity(const core::ProcessRecord& child);

  std::string& new_event(EventKind kind, std::string subject, std::optional<std::string> object,
                         int64_t time, core::EvidenceQuality quality);

  PseudonymTable& table_;
  const CaseMaterial& material_;
  // Zero point of the case in Unix milliseconds. build() sets it before the first event is made,
  // since new_event() reads it.
  int64_t t0_ = 0;
  // Grows only at the end, because event ids are taken from its size.
  std::vector<Event> events_;
  std::vector<Finding> findings_;
  // Maps a flow's id to the id of its connect event; add_flow() fills it and add_finding() reads
  // it.
  std::map<Uuid, std::string> flow_events_;
};

// Appends an event and returns a reference to its id inside `events_`. The next append can move
// the vector's storage, so callers copy the id at once. Bucket, port and protocol are left for
// add_flow() to fill in.
std::string& CaseBuilder::new_event(EventKind kind, std::string subject,
                                    std::optional<std::string> object, int64_t time,
                                    core::EvidenceQuality quality) {
  Event event;
  // Ids count from one: with no events yet the first is "e1". Removing an event from the list
  // would make a later id repeat.
  event.id = "e" + std::to_string(events_.size() + 1);
  event.kind = kind;
  event.subject = std::move(subject);
  event.object = std::move(object);
  event.t_rel_s = case_relative_seconds(time, t0_);
  event.quality = quality;
  events_.push_back(std::move(event));
  return events_.back().id;
}

// The formatted address is the key, so flows to one address share an entity. Country and network
// operator are added just for a public address, and then just when the flow's capabilities include
// destination enrichment.
AiResult<std::string> CaseBuilder::address_entity(const core::Destination& destination,
                                                  bool enriched) {
  Attributes attrs;
  const std::string_view address_class = case_address_class(destination.ip_address);
  attrs["address_class"] = Attribute::of_text(std::string(address_class));
  if (address_class == "public" && enriched) {
    if (destination.country_code && ai_is_country_code(*destination.country_code)) {
      attrs["country"] = Attribute::of_text(*destination.country_code);
    }
    // A number outside the public range is left out whole, and the operator texts depend on it:
    // they are looked up by this number and added when the table has an entry.
    if (destination.autonomous_system_number &&
        is_public_asn(*destination.autonomous_system_number)) {
      const uint64_t asn = *destination.autonomous_system_number;
      attrs["asn"] = Attribute::of_number(asn);
      if (const std::optional<AsnOperator> entry = asn_operator(asn)) {
        attrs["asn_operator"] = Attribute::of_text(std::string(entry->name));
        attrs["asn_operator_class"] = Attribute::of_text(std::string(entry->operator_class));
      }
    }
  }
  return pseudonym_intern_entity(table_, EntityKind::kIp, format_ip(destination.ip_address),
                                 std::nullopt, std::move(attrs));
}

// The address must be interned first, as its alias becomes both an attribute and a part of the
// key. One name seen at two addresses therefore yields two host entities, each pointing to its own
// address.
AiResult<std::string> CaseBuilder::host_entity(const std::string& hostname,
                                               const std::string& address_id) {
  const CaseCatalog& catalog = *table_.catalog;
  Attributes attrs;
  attrs["ip_entity"] = Attribute::of_text(address_id);
  if (std::optional<std::string> tld = catalog.lookup_domain_label(hostname)) {
    attrs["tld"] = Attribute::of_text(std::move(*tld));
  }
  bool punycode = false;
  // The bytes are read as unsigned: with a signed char a byte such as 0xC3 would be negative and
  // could not reach 0x80.
  for (unsigned char c : hostname) {
    if (c >= 0x80) punycode = true;
  }
  if (!punycode) {
    // Lowering first lets "XN--" count as well. The prefix is looked for in the whole name, so a
    // subdomain label can set the flag too.
    punycode = ascii_lowered(hostname).find("xn--") != std::string::npos;
  }
  attrs["punycode"] = Attribute::of_bool(punycode);
  if (std::optional<std::string> registrable = catalog.registrable_domain(hostname)) {
    // For a name under "shop.example" this is "shop", if that is the registrable domain, so
    // subdomains do not affect the bucket. The view points into `registrable` and is used within
    // this block. Without a registrable domain both attributes here stay absent.
    const std::string_view first_label =
        std::string_view(*registrable).substr(0, registrable->find('.'));
    attrs["label_entropy_bucket"] =
        Attribute::of_text(std::string(label_entropy_bucket(first_label)));
    attrs["imitates_popular_domain"] = Attribute::of_bool(catalog.imitates_public_domain(hostname));
  }
  // Counts the bytes of the whole hostname, dots included, and caps the result at the limit.
  attrs["label_length"] =
      Attribute::of_number(std::min<uint64_t>(hostname.size(), kMaxHostLabelBytes));
  // A purpose from the profiles wins over the catalog's category, which is asked when there are no
  // profiles, no public domain for the name or no purpose for that domain. If neither knows the
  // name, the attribute is left out.
  std::optional<std::string> category;
  if (std::optional<std::string> domain =
          catalog.public_domain_for(hostname, *table_.always_mask)) {
    if (table_.profiles != nullptr) {
      category = profile_domain_purpose(*table_.profiles, *domain, catalog.version());
    }
  }
  if (!category) category = catalog.domain_category(hostname);
  if (category) attrs["domain_category"] = Attribute::of_text(std::move(*category));

  std::optional<std::string> label = pseudonym_host_label(table_, hostname);
  std::string key = hostname;
  append_part(key, address_id);
  AiResult<std::string> id =
      pseudonym_intern_entity(table_, EntityKind::kHost, key, std::move(label), std::move(attrs));
  // The alias exists only after a successful intern, so the readable name is filed under it here
  // and not earlier.
  if (id.ok()) pseudonym_remember_original(table_, id.value(), hostname);
  return id;
}

// The template is made before the path is interned, which keeps any alias it issues ahead of the
// path's own.
AiResult<std::string> CaseBuilder::path_entity(std::string_view path, Attributes attrs) {
  std::optional<std::string> label = pseudonym_path_template(table_, path);
  return pseudonym_intern_entity(table_, EntityKind::kPath, path, std::move(label),
                                 std::move(attrs));
}

// The item carries neither label nor attributes. Candidates and findings both prefer the item's
// label over its identifier as the key, so the same item reported both ways meets in one entity.
AiResult<std::string> CaseBuilder::launch_item_entity(std::string_view key) {
  return pseudonym_intern_entity(table_, EntityKind::kLaunchItem, key, std::nullopt, {});
}

// Does for a process record what case_app_entity() does for an application, with a key of its own.
// The start time is part of it because process ids are reused: 412 started at two different times
// is two processes.
AiResult<std::string> CaseBuilder::child_process_entity(const core::ProcessRecord& child) {
  const CaseCatalog& catalog = *table_.catalog;
  const MaskTerms& terms = *table_.always_mask;
  // Points into `child`. A non-null pointer also proves that `child.executable` is set, which the
  // tool lookup below relies on.
  const core::CodeSignature* signature =
      child.executable && child.executable->signature ? &*child.executable->signature : nullptr;

  // The label is decided first (it issues no alias) so that the identifiers know whether
  // the program is public; the alias order stays path template, identifiers, own alias.
  std::optional<std::string> label;
  // Names are reserved for trusted signatures, since the bundle identifier and path of other
  // programs prove nothing about who made them. The catalog is asked first, then the platform
  // tools.
  if (signature != nullptr && signature->status == core::SigningStatus::kTrusted) {
    if (child.bundle_id) {
      const std::optional<std::string_view> team =
          signature->team_identifier ? std::optional<std::string_view>(*signature->team_identifier)
                                     : std::nullopt;
      label = catalog.public_app_label(*child.bundle_id, team, terms);
    }
    if (!label) {
      const std::optional<std::string_view> bundle =
          child.bundle_id ? std::optional<std::string_view>(*child.bundle_id) : std::nullopt;
      const std::optional<std::string_view> team =
          signature->team_identifier ? std::optional<std::string_view>(*signature->team_identifier)
                                     : std::nullopt;
      if (auto tool = case_platform_tool_label(signature->signature_kind, child.executable->path,
                                               bundle, team, terms)) {
        label = std::string(*tool);
      }
    }
    // The catalog functions see the identifiers and the path but not the process's own name, so
    // that is matched here; a hit drops the label and leaves the process with its alias.
    if (label && matches_mask_term(terms, child.name)) label.reset();
  }

  Attributes attrs;
  if (child.executable) {
    attrs = case_executable_attributes(*child.executable);
    if (std::optional<std::string> path_template =
            pseudonym_path_template(table_, child.executable->path)) {
      attrs["path_template"] = Attribute::of_text(std::move(*path_template));
    }
  }
  Attributes identifiers = pseudonym_app_identifiers(
      table_, child.bundle_id, signature ? signature->team_identifier : std::nullopt,
      signature ? signature->signing_identifier : std::nullopt, label.has_value());
  // Runs after the executable's attributes are in place, so an identifier attribute of the same
  // name would replace the earlier value.
  for (auto& [name, value] : identifiers) attrs[name] = std::move(value);

  std::string key = std::to_string(child.process_id);
  append_part(key, std::to_string(child.start_unix_ms));
  append_part(key, child.name);
  append_part(key, opt(child.bundle_id));
  // The whole executable record enters the key, so processes equal in id, start and name still
  // differ if their executables do. The text "null" marks a missing executable.
  append_part(key, child.executable ? records::write_record_json(*child.executable) : "null");
  AiResult<std::string> id = pseudonym_intern_entity(table_, EntityKind::kProcess, key,
                                                     std::move(label), std::move(attrs));
  if (id.ok()) pseudonym_remember_original(table_, id.value(), child.name);
  return id;
}

// Adds one connect event from the application to the host, or to the address when no hostname is
// known. With a host as object, the address remains reachable through the host's `ip_entity`
// attribute.
AiStatus CaseBuilder::add_flow(const core::NetworkFlow& flow) {
  AiResult<std::string> app = case_app_entity(table_, flow.application);
  if (!app.ok()) return app.error();
  AiResult<std::string> address =
      address_entity(flow.destination, flow.capabilities.destination_enrichment);
  if (!address.ok()) return address.error();
  std::string object = address.value();
  if (flow.destination.hostname) {
    AiResult<std::string> host = host_entity(*flow.destination.hostname, address.value());
    if (!host.ok()) return host.error();
    object = host.value();
  }
  new_event(EventKind::kConnect, app.value(), std::move(object), flow.first_seen_unix_ms,
            flow.hostname_quality);
  // Taken after new_event(), as the append may have moved earlier events.
  Event& event = events_.back();
  // Covers sent bytes only; a flow that sent nothing has no bucket.
  event.bytes_bucket = bytes_bucket(flow.bytes_sent);
  event.port = flow.destination.port;
  event.protocol = flow.transport_protocol;
  // emplace keeps an existing entry, so if two flows carried the same id, findings would refer to
  // the first one's event.
  flow_events_.emplace(flow.id, event.id);
  return AiStatus();
}

// Adds one event per candidate. A launch item becomes the subject with its program's path as
// object, or no object if it has no program; a parent and child pair becomes a spawn event.
AiStatus CaseBuilder::add_candidate(const HostCandidate& candidate) {
  if (const auto* launch = std::get_if<LaunchItemEvent>(&candidate.event)) {
    const std::string_view key =
        launch->item.label ? std::string_view(*launch->item.label) : launch->item.identifier;
    AiResult<std::string> item = launch_item_entity(key);
    if (!item.ok()) return item.error();
    std::optional<std::string> object;
    if (launch->item.program) {
      AiResult<std::string> path = path_entity(launch->item.program->path,
                                               case_executable_attributes(*launch->item.program));
      if (!path.ok()) return path.error();
      object = path.value();
    }
    // Any change other than kAdded is recorded as a changed item.
    new_event(launch->change == LaunchItemChange::kAdded ? EventKind::kLaunchItemAdded
                                                         : EventKind::kLaunchItemChanged,
              item.value(), std::move(object), candidate.observed_at,
              core::EvidenceQuality::kCorrelated);
    return AiStatus();
  }
  // std::get throws if the variant holds something else, so a new event type needs its own branch
  // above this line.
  const auto& pair = std::get<ParentChildEvent>(candidate.event);
  // The parent is recast as an application identity so that it gets its label, masking and
  // attributes from the same code as a flow's application. Its stable id joins process id and
  // start time, for example "412:1000". As that id is part of the entity key, the parent merges
  // with a flow's application only when that one carries the same id.
  core::ApplicationIdentity parent;
  parent.stable_id =
      std::to_string(pair.parent.process_id) + ":" + std::to_string(pair.parent.start_unix_ms);
  parent.display_name = pair.parent.name;
  parent.bundle_id = pair.parent.bundle_id;
  if (pair.parent.executable) {
    parent.executable_path = pair.parent.executable->path;
    if (const auto& signature = pair.parent.executable->signature) {
      parent.signing_status = signature->status;
      parent.signature_kind = signature->signature_kind;
      parent.signing_identifier = signature->signing_identifier;
      parent.team_identifier = signature->team_identifier;
    }
  }
  AiResult<std::string> app = case_app_entity(table_, parent);
  if (!app.ok()) return app.error();
  AiResult<std::string> child = child_process_entity(pair.child);
  if (!child.ok()) return child.error();
  new_event(EventKind::kSpawn, app.value(), child.value(), candidate.observed_at,
            core::EvidenceQuality::kCorrelated);
  return AiStatus();
}

// Tries launch item, spawn and network change in this order and adds at most one event, from the
// first that applies. If none does, an executable path still enters the case as an entity without
// an event.
AiStatus CaseBuilder::add_finding_host_event(const core::SecurityFinding& finding,
                                             std::vector<std::string>& events) {
  // Only inventory evidence counts, and the first item of each key.
  std::map<std::string_view, std::string_view> evidence;
  // The map holds views into the finding's evidence, so it must not outlive the finding.
  for (const core::FindingEvidence& item : finding.evidence) {
    if (item.source == "host_inventory") evidence.emplace(item.key, item.value);
  }
  auto get = [&](std::string_view key) -> std::optional<std::string_view> {
    auto it = evidence.find(key);
    if (it == evidence.end()) return std::nullopt;
    return it->second;
  };
  // Checks the bound again at the point of adding. The id is copied from the case's own list
  // `events_` into the caller's `events`, which is a separate vector.
  auto add_event = [&](EventKind kind, std::string subject,
                       std::optional<std::string> object) -> AiStatus {
    if (events_.size() >= kMaxCaseEvents) return AiErrorCode::kInvalidCase;
    events.push_back(new_event(kind, std::move(subject), std::move(object),
                               finding.detected_at_unix_ms, core::EvidenceQuality::kCorrelated));
    return AiStatus();
  };

  const std::optional<std::string_view> change = get("launch_item.change");
  // Another change value is ignored here and the search goes on with the process evidence below.
  if (change && (*change == "added" || *change == "modified")) {
    const std::optional<std::string_view> program = get("launch_item.program_path");
    // Ends the search: a launch item change without a program path gives no event, even if process
    // or network evidence is present.
    if (!program) return AiStatus();
    std::string_view key = kUnknownLaunchItem;
    if (auto label = get("launch_item.label")) {
      key = *label;
    } else if (auto identifier = get("launch_item.identifier")) {
      key = *identifier;
    }
    // The event bound is checked before anything of the event enters the case.
    if (events_.size() >= kMaxCaseEvents) return AiErrorCode::kInvalidCase;
    AiResult<std::string> item = launch_item_entity(key);
    if (!item.ok()) return item.error();
    // The attributes come from evidence texts here, so a trusted program reads "valid", while a
    // candidate's executable also tells the kind of signature.
    AiResult<std::string> path =
        path_entity(*program, case_path_attributes(*program, get("launch_item.program_signature")));
    if (!path.ok()) return path.error();
    return add_event(
        *change == "added" ? EventKind::kLaunchItemAdded : EventKind::kLaunchItemChanged,
        item.value(), path.value());
  }

  const std::optional<std::string_view> executable = get("process.executable_path");
  // A lambda, so that the path is classified just in the branches that use it. Without an
  // executable path the process gets no attributes, even if signature or flag texts exist.
  auto executable_attrs = [&]() {
    if (!executable) return Attributes{};
    return case_path_attributes(*executable, get("process.signature"),
                                get("process.executable_quarantined"),
                                get("process.executable_set_user_id"));
  };

  const std::optional<std::string_view> parent_bundle = get("process.parent_bundle_id");
  const std::optional<std::string_view> process_name = get("process.name");
  // Both texts are needed. The entities are keyed by the bundle identifier and the name alone,
  // unlike the composite keys of candidates, so a spawn known from evidence stays apart from the
  // same spawn known from a candidate.
  if (parent_bundle && process_name) {
    if (events_.size() >= kMaxCaseEvents) return AiErrorCode::kInvalidCase;
    AiResult<std::string> app =
        pseudonym_intern_entity(table_, EntityKind::kApp, *parent_bundle, std::nullopt, {});
    if (!app.ok()) return app.error();
    AiResult<std::string> process = pseudonym_intern_entity(
        table_, EntityKind::kProcess, *process_name, std::nullopt, executable_attrs());
    if (!process.ok()) return process.error();
    return add_event(EventKind::kSpawn, app.value(), process.value());
  }

  const std::optional<std::string_view> network_change = get("network.change");
  if (network_change &&
      (*network_change == "dns_server_added" || *network_change == "proxy_auto_config_enabled")) {
    if (events_.size() >= kMaxCaseEvents) return AiErrorCode::kInvalidCase;
    // The network interface takes the subject's place as a host entity, keyed by its name and
    // without attributes.
    const std::string_view interface = get("network.primary_interface").value_or(kUnknownInterface);
    AiResult<std::string> host =
        pseudonym_intern_entity(table_, EntityKind::kHost, interface, std::nullopt, {});
    if (!host.ok()) return host.error();
    std::optional<std::string> object;
    if (auto server = get("network.dns_server")) {
      // Text that is no IP literal is dropped and the event is kept without an object. Formatting
      // the parsed address gives the key the same form as in address_entity(), so a server that
      // also appears as a flow's destination shares its entity.
      if (std::optional<IpAddress> address = parse_ip_literal(*server)) {
        Attributes attrs;
        attrs["address_class"] = Attribute::of_text(std::string(case_address_class(*address)));
        AiResult<std::string> ip = pseudonym_intern_entity(
            table_, EntityKind::kIp, format_ip(*address), std::nullopt, std::move(attrs));
        if (!ip.ok()) return ip.error();
        object = ip.value();
      }
    }
    return add_event(*network_change == "dns_server_added" ? EventKind::kDnsConfigChanged
                                                           : EventKind::kProxyConfigChanged,
                     host.value(), std::move(object));
  }

  if (executable) {
    AiResult<std::string> path = path_entity(*executable, executable_attrs());
    if (!path.ok()) return path.error();
  }
  return AiStatus();
}

// Links a finding to the events of its related flows and to its host event, if it has one. An
// unknown rule or too much evidence refuses the whole case, not just this finding.
AiStatus CaseBuilder::add_finding(const core::SecurityFinding& finding) {
  if (!ai_is_known_rule(finding.rule_id)) return AiErrorCode::kInvalidCase;
  std::vector<std::string> events;
  for (const Uuid& flow_id : finding.related_flow_ids) {
    // A related flow that is not part of this case is passed over.
    auto it = flow_events_.find(flow_id);
    if (it != flow_events_.end()) events.push_back(it->second);
  }
  if (finding.evidence.size() > kMaxFindingEvidenceItems) return AiErrorCode::kInvalidCase;
  if (AiStatus status = add_finding_host_event(finding, events); !status.ok()) return status;
  if (events.empty()) {
    // The case still names the program the finding is about.
    const std::string_view key =
        finding.application_id ? std::string_view(*finding.application_id) : kUnknownApplication;
    AiResult<std::string> app =
        pseudonym_intern_entity(table_, EntityKind::kApp, key, std::nullopt, {});
    if (!app.ok()) return app.error();
  }
  // Flow events stand first in the list, so a cut takes the host event's id before theirs. The
  // event itself stays in the case.
  if (events.size() > kMaxFindingEventIds) events.resize(kMaxFindingEventIds);
  Finding out;
  out.id = "r" + std::to_string(findings_.size() + 1);
  out.rule_id = finding.rule_id;
  out.event_ids = std::move(events);
  findings_.push_back(std::move(out));
  return AiStatus();
}

// Checks the size limits, fixes the zero point, adds the records and hands the result to the
// validator. Each flow and each candidate adds exactly one event, so the record limit also bounds
// the events made before the findings are read.
AiResult<BuiltCase> CaseBuilder::build() {
  if (material_.findings.size() > kMaxCaseFindings ||
      material_.flows.size() + material_.candidates.size() > kMaxCaseRecords) {
    return AiErrorCode::kInvalidCase;
  }
  bool any = false;
  // Starts at the largest value so that the first record replaces it. `any` tells whether that
  // happened; without records the zero point is 0. A flow at 5000 ms and a finding at 8500 ms give
  // 5000, which puts the finding's event at 3 seconds.
  int64_t t0 = std::numeric_limits<int64_t>::max();
  for (const auto& flow : material_.flows) t0 = std::min(t0, flow.first_seen_unix_ms), any = true;
  for (const auto& finding : material_.findings) {
    t0 = std::min(t0, finding.detected_at_unix_ms), any = true;
  }
  for (const auto& candidate : material_.candidates) {
    t0 = std::min(t0, candidate.observed_at), any = true;
  }
  t0_ = any ? t0 : 0;

  // Flows must come before findings, because add_finding() can link only to flow events already in
  // `flow_events_`. The order also decides the event numbers.
  for (const auto& flow : material_.flows) {
    if (AiStatus status = add_flow(flow); !status.ok()) return status.error();
  }
  for (const auto& candidate : material_.candidates) {
    if (AiStatus status = add_candidate(candidate); !status.ok()) return status.error();
  }
  for (const auto& finding : material_.findings) {
    if (AiStatus status = add_finding(finding); !status.ok()) return status.error();
  }
  if (events_.empty() && findings_.empty()) return AiErrorCode::kInvalidCase;

  Payload payload;
  payload.allowlist_version = std::string(table_.catalog->version());
  payload.mode = material_.mode;
  // From here on the table has given up its entities, so nothing may be interned any more.
  payload.entities = std::move(table_.entities);
  payload.events = std::move(events_);
  payload.findings = std::move(findings_);
  AiResult<ValidatedCase> validated =
      ai_wire_payload_to_validated_json(std::move(payload), *table_.catalog);
  if (!validated.ok()) return validated.error();
  // Payload and text are taken from the same validation result, so they describe the same case.
  return BuiltCase{std::move(validated.value().payload), std::move(validated.value().text),
                   std::move(table_.originals)};
}

}  // namespace

uint64_t case_relative_seconds(int64_t t, int64_t t0) {
  // Saturates because the difference of two extreme times could overflow, which is undefined for
  // signed integers. Times at or before the zero point give 0, and part seconds are cut: 1999 ms
  // gives 1.
  const int64_t delta = saturating_sub(t, t0);
  if (delta <= 0) return 0;
  return std::min<uint64_t>(static_cast<uint64_t>(delta) / 1000, kMaxRelativeSeconds);
}

// Gives an application its alias, its attributes and, if it is trusted and not masked, a public
// label. A missing identity leads to the shared fallback entity without attributes.
AiResult<std::string> case_app_entity(PseudonymTable& table,
                                      const std::optional<core::ApplicationIdentity>& identity) {
  if (!identity) {
    return pseudonym_intern_entity(table, EntityKind::kApp, kUnknownApplication, std::nullopt, {});
  }
  const core::ApplicationIdentity& app = *identity;
  const CaseCatalog& catalog = *table.catalog;
  const MaskTerms& terms = *table.always_mask;
  // The best readable name in the order display name, bundle identifier, stable id. It is matched
  // against the mask terms and later remembered as the original behind the alias.
  const std::string& readable =
      app.display_name ? *app.display_name : (app.bundle_id ? *app.bundle_id : app.stable_id);

  Attributes attrs;
  attrs["signing_status"] =
      Attribute::of_text(std::string(case_signing_status(app.signing_status, app.signature_kind)));
  if (app.executable_path) {
    // Called without a signature text, so the result holds no `signing_status` that could
    // overwrite the one set above.
    for (auto& [name, value] : case_path_attributes(*app.executable_path)) attrs[name] = value;
    if (std::optional<std::string> path_template =
            pseudonym_path_template(table, *app.executable_path)) {
      attrs["path_template"] = Attribute::of_text(std::move(*path_template));
    }
  }

  std::optional<std::string> label;
  if (app.signing_status == core::SigningStatus::kTrusted) {
    const std::optional<std::string_view> team =
        app.team_identifier ? std::optional<std::string_view>(*app.team_identifier) : std::nullopt;
    const std::optional<std::string_view> bundle =
        app.bundle_id ? std::optional<std::string_view>(*app.bundle_id) : std::nullopt;
    if (bundle) label = catalog.public_app_label(*bundle, team, terms);
    if (!label && app.executable_path) {
      if (auto tool = case_platform_tool_label(app.signature_kind, *app.executable_path, bundle,
                                               team, terms)) {
        label = std::string(*tool);
      }
    }
    // A masked readable name takes the label away even if the catalog knows the program. This has
    // to happen before the identifiers are made, since they depend on whether a label exists.
    if (label && matches_mask_term(terms, readable)) label.reset();
  }

  Attributes identifiers = pseudonym_app_identifiers(table, app.bundle_id, app.team_identifier,
                                                     app.signing_identifier, label.has_value());
  for (auto& [name, value] : identifiers) attrs[name] = std::move(value);

  // The profile category is reserved for applications that kept a label, so a masked or untrusted
  // one carries no `app_category`.
  if (label && table.profiles != nullptr) {
    if (std::optional<std::string> category =
            profile_key_matches(*table.profiles, app, catalog.version())) {
      attrs["app_category"] = Attribute::of_text(std::move(*category));
    }
  }

  // Signing status and kind belong to the key, so an application whose signature state differs
  // between two records becomes two entities, each with attributes that fit it.
  std::string key = app.stable_id;
  append_part(key, opt(app.bundle_id));
  append_part(key, opt(app.team_identifier));
  append_part(key, opt(app.signing_identifier));
  append_part(key, opt(app.executable_path));
  append_part(key, records::spelling(app.signing_status));
  append_part(key, records::spelling(app.signature_kind));
  AiResult<std::string> id =
      pseudonym_intern_entity(table, EntityKind::kApp, key, std::move(label), std::move(attrs));
  if (id.ok()) pseudonym_remember_original(table, id.value(), readable);
  return id;
}

// Takes the table by value because the build empties it. The builder refers to this parameter, and
// the result is moved out before both go away.
AiResult<BuiltCase> pseudonymize_case(PseudonymTable table, const CaseMaterial& material) {
  CaseBuilder builder(table, material);
  return builder.build();
}

}  // namespace velk::ai
