/*
 * Judges a payload against fixed rules and turns it into JSON text only if all of them hold.
 * Control runs from ai_wire_payload_to_validated_json into ai_validate_case, which checks the
 * header first, then entities, events and findings. That order matters: events are checked against
 * the entity ids collected before them, and findings against the event ids. The label and
 * attribute helpers look at one entity at a time and read the catalogue for values in clear. No
 * state outlives a call, so the answer depends on the payload, the catalogue and the fixed
 * vocabularies.
 */
#include "core/ai/validate.h"

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <utility>

#include "core/ai/placeholder.h"
#include "core/ai/pseudonym_table.h"
#include "core/ai/vocabularies.h"

namespace velk::ai {

namespace {

// Bounds the label of every entity type except paths, in bytes. The limit itself passes: 253 is
// accepted, 254 is not.
constexpr size_t kMaxLabelBytes = 253;
constexpr size_t kMaxPathLabelBytes = 512;
constexpr size_t kMaxEntityAttributes = 12;
constexpr uint64_t kMaxBytesBucket = 62;
// Bounds the number in the label_length attribute, not the label's own size, which kMaxLabelBytes
// covers.
constexpr uint64_t kMaxLabelLength = 253;

// The switch has no default, so a compiler that warns about unhandled enumerators can point here
// when an EntityKind is added. Until it gets a case, its placeholders are refused.
bool placeholder_kind_fits(EntityKind type, std::string_view kind) {
  switch (type) {
    case EntityKind::kApp:
      return kind == "APP";
    case EntityKind::kHost:
      return kind == "HOST";
    case EntityKind::kIp:
      return kind == "IP" || kind == "LAN_IP";
    case EntityKind::kPath:
      return kind == "PATH";
    case EntityKind::kProcess:
      return kind == "PROC";
    case EntityKind::kTeam:
      return kind == "TEAM";
    case EntityKind::kLaunchItem:
      return kind == "LABEL";
  }
  return false;
}

// Compares the kind alone, so the number in the placeholder plays no part. Text that does not
// parse as a placeholder gives false.
bool is_kind(std::string_view text, std::string_view kind) {
  const std::optional<Placeholder> p = pseudonym_parse_placeholder(text);
  return p && p->kind == kind;
}

bool is_one_of(std::string_view value, std::initializer_list<std::string_view> allowed) {
  return std::find(allowed.begin(), allowed.end(), value) != allowed.end();
}

// The pointer leads into the entity's own attributes and lasts only as long as that entry. Null
// means the attribute is absent.
const Attribute* find_attribute(const Entity& entity, std::string_view name) {
  auto it = entity.attrs.find(std::string(name));
  return it == entity.attrs.end() ? nullptr : &it->second;
}

bool attribute_text_is(const Entity& entity, std::string_view name, std::string_view value) {
  const Attribute* a = find_attribute(entity, name);
  return a != nullptr && a->is_text() && a->text == value;
}

// A label that parses as a placeholder is decided by its kind alone and never reaches the
// catalogue, so <PROC_1> on an app fails at once. Only labels in clear go on to the rules of their
// type.
bool label_passes(const Entity& entity, const CaseCatalog& catalog) {
  if (const std::optional<Placeholder> p = pseudonym_parse_placeholder(entity.label)) {
    return placeholder_kind_fits(entity.type, p->kind);
  }
  switch (entity.type) {
    case EntityKind::kApp:
    case EntityKind::kProcess:
      if (catalog.is_public_app_label(entity.label)) return true;
      // A platform tool name counts only together with the matching signing status: curl passes
      // with apple_platform but fails with developer_id or with no status.
      return attribute_text_is(entity, "signing_status", "apple_platform") &&
             is_platform_tool_label(entity.label);
    case EntityKind::kHost:
      return is_host_label(entity.label, catalog);
    case EntityKind::kPath:
      return is_path_template(entity.label);
    // These types have no form in clear; a placeholder of the right kind is their only way to
    // pass.
    case EntityKind::kIp:
    case EntityKind::kTeam:
    case EntityKind::kLaunchItem:
      return false;
  }
  return false;
}

// Puts the value behind a made-up host and asks the catalogue for that host's label. For com it
// looks up example.com and passes only if the answer is com again, byte for byte, so another
// spelling of the same ending fails.
bool tld_passes(std::string_view value, const CaseCatalog& catalog) {
  std::string host = "example.";
  host += value;
  const std::optional<std::string> label = catalog.lookup_domain_label(host);
  return label && *label == value;
}

// The placeholder kind and the team flag are separate arguments and must agree at the call.
// Signing identifiers and bundle ids share one catalogue lookup in clear, but their placeholders
// are not interchangeable.
bool identifier_passes(std::string_view value, std::string_view kind, bool team,
                       const CaseCatalog& catalog) {
  if (is_kind(value, kind)) return true;
  return team ? catalog.is_public_app_team_id(value) : catalog.is_public_app_bundle_id(value);
}

// Each name has one branch that settles the value's type, its content and, for some names, the
// entity type it may sit on. A name without a branch reaches the final return and is refused, so a
// new attribute needs a branch here before any case can carry it.
bool attribute_passes(const Entity& entity, const std::string& name, const Attribute& value,
                      const std::set<std::string, std::less<>>& entity_ids_of_ip,
                      const CaseCatalog& catalog) {
  const EntityKind type = entity.type;
  const bool app_or_process = type == EntityKind::kApp || type == EntityKind::kProcess;
  // Taken before the value's type is known; each branch that uses it tests is_text() first.
  const std::string_view text = value.text;
  if (name == "address_class") {
    return value.is_text() &&
           is_one_of(text, {"loopback", "private", "link_local", "public", "unknown"});
  }
  if (name == "path_class") {
    return value.is_text() && is_one_of(text, {"system", "temp", "user_writable", "unknown"});
  }
  if (name == "app_category") {
    return value.is_text() && is_one_of(text, {"unknown", "browser", "office", "developer",
                                               "communication", "remote_access", "utility"});
  }
  if (name == "domain_category") {
    return value.is_text() && is_one_of(text, {"cdn", "paste", "other", "tunnel", "webhook",
                                               "file_transfer", "cloud_storage"});
  }
  if (name == "asn_operator_class") {
    return value.is_text() && is_one_of(text, {"cdn", "cloud", "hosting", "unknown"});
  }
  if (name == "signing_status") {
    return value.is_text() && is_one_of(text, {"unsigned", "invalid", "adhoc", "valid", "app_store",
                                               "developer_id", "apple_platform", "unknown"});
  }
  if (name == "extension") {
    return value.is_text() &&
           is_one_of(text, {"py", "sh", "js", "app", "pdf", "txt", "json", "plist", "unknown"});
  }
  if (name == "tld") return value.is_text() && tld_passes(text, catalog);
  if (name == "path_template") return value.is_text() && app_or_process && is_path_template(text);
  if (name == "team_identifier") {
    return value.is_text() && app_or_process && identifier_passes(text, "TEAM", true, catalog);
  }
  if (name == "signing_identifier") {
    return value.is_text() && app_or_process && identifier_passes(text, "SIGN_ID", false, catalog);
  }
  if (name == "bundle_id") {
    return value.is_text() && app_or_process && identifier_passes(text, "BUNDLE", false, catalog);
  }
  if (name == "label_entropy_bucket") {
    return value.is_text() && type == EntityKind::kHost &&
           is_one_of(text, {"low", "medium", "high"});
  }
  if (name == "ip_entity") {
    return value.is_text() && type == EntityKind::kHost && entity_ids_of_ip.contains(text);
  }
  if (name == "country") {
    // Depends on a sibling attribute: without address_class set to public on the same entity, a
    // country is refused even if the code is known.
    return value.is_text() && type == EntityKind::kIp &&
           attribute_text_is(entity, "address_class", "public") && ai_is_country_code(text);
  }
  if (name == "asn_operator") {
    if (!value.is_text() || type != EntityKind::kIp) return false;
    // The operator name must be the one listed for the entity's own asn, so the name is refused
    // when the number is absent, not a number or has no entry.
    const Attribute* asn = find_attribute(entity, "asn");
    if (asn == nullptr || !asn->is_number()) return false;
    const std::optional<AsnOperator> entry = asn_operator(asn->number);
    return entry && entry->name == text;
  }
  if (name == "asn") {
    return value.is_number() && type == EntityKind::kIp &&
           attribute_text_is(entity, "address_class", "public") && is_public_asn(value.number);
  }
  if (name == "label_length") return value.is_number() && value.number <= kMaxLabelLength;
  if (name == "hidden" || name == "setuid" || name == "punycode" || name == "quarantined" ||
      name == "sensitive_file") {
    return value.is_bool();
  }
  if (name == "imitates_popular_domain") return value.is_bool() && type == EntityKind::kHost;
  return false;
}

// An app and a process may carry the same name; otherwise equal labels require equal types.
bool types_may_share_label(EntityKind a, EntityKind b) {
  if (a == b) return true;
  const bool a_program = a == EntityKind::kApp || a == EntityKind::kProcess;
  const bool b_program = b == EntityKind::kApp || b == EntityKind::kProcess;
  return a_program && b_program;
}

}  // namespace

// Accepts the letter and a number from 1 to 9999 without leading zeros: n1 and n9999 pass, n0, n01
// and n10000 fail. The size test comes first because id[1] is read in the same condition.
bool is_case_local_id(std::string_view id, char letter) {
  if (id.size() < 2 || id.size() > 5 || id[0] != letter || id[1] == '0') return false;
  for (size_t i = 1; i < id.size(); ++i) {
    if (id[i] < '0' || id[i] > '9') return false;
  }
  return true;
}

bool is_path_template(std::string_view text) {
  if (text == "~") return true;
  if (text.size() > kMaxPathLabelBytes) return false;
  std::string_view rest;
  if (text.starts_with("~/")) {
    rest = text.substr(2);
  } else if (text.starts_with("/")) {
    rest = text.substr(1);
  } else {
    return false;
  }
  size_t count = 0;
  size_t start = 0;
  // Walks the components between slashes. For /tmp/ the rest is tmp/, so after tmp the start
  // equals the size, the last component is empty and the path fails.
  while (true) {
    size_t end = rest.find('/', start);
    const bool last = end == std::string_view::npos;
    if (last) end = rest.size();
    const std::string_view component = rest.substr(start, end - start);
    // Counted before the component is examined, so exactly kMaxPathComponents pass and the next
    // one fails whatever it holds.
    if (++count > kMaxPathComponents) return false;
    bool ok = is_path_token(component) || is_kind(component, "FILE") || is_kind(component, "DIR");
    if (!ok && component.ends_with(".app")) {
      // Drops the four bytes of .app and requires a DIR alias: <DIR_1>.app becomes <DIR_1>, while
      // <FILE_1>.app fails.
      ok = is_kind(component.substr(0, component.size() - 4), "DIR");
    }
    if (!ok) return false;  // an empty component fails here as well
    if (last) return true;
    start = end + 1;
  }
}

bool is_host_label(std::string_view label, const CaseCatalog& catalog) {
  if (catalog.is_public_domain(label)) return true;
  std::vector<std::string_view> labels;
  size_t start = 0;
  while (true) {
    size_t end = label.find('.', start);
    if (end == std::string_view::npos) {
      labels.push_back(label.substr(start));
      break;
    }
    labels.push_back(label.substr(start, end - start));
    start = end + 1;
  }
  if (labels.size() < 2) return false;
  size_t offset = 0;  // byte offset of labels[i] in `label`
  // Moves the start of the suffix one label at a time. For <TENANT_1>.<TENANT_2>.example.com the
  // offset is 11, then 22, where example.com is found public. The TENANT test precedes the lookup,
  // so acme.example.com stops at its first label.
  for (size_t i = 1; i < labels.size(); ++i) {
    offset += labels[i - 1].size() + 1;
    if (!is_kind(labels[i - 1], "TENANT")) return false;  // every label before i is a TENANT
    if (catalog.is_public_domain(label.substr(offset))) return true;
  }
  return false;
}

AiStatus ai_validate_case(const Payload& payload, const CaseCatalog& catalog) {
  constexpr AiErrorCode kFail = AiErrorCode::kInvalidRequest;
  if (payload.schema_version != 2) return kFail;
  if (payload.contains_payload) return kFail;
  if (payload.contains_credentials) return kFail;
  // Must match exactly, since the labels below are judged by this catalogue; an older or newer
  // version is refused alike.
  if (payload.allowlist_version != catalog.version()) return kFail;
  if (payload.entities.empty() || payload.entities.size() > kMaxCaseEntities ||
      payload.events.size() > kMaxCaseEvents || payload.findings.size() > kMaxCaseFindings) {
    return kFail;
  }
  if (payload.mode == PayloadMode::kExplain && payload.findings.empty()) return kFail;
  if (payload.mode == PayloadMode::kClues && payload.events.empty()) return kFail;

  // An ip_entity may name any ip entity of the case, also one listed later.
  std::set<std::string, std::less<>> ip_ids;
  for (const Entity& entity : payload.entities) {
    if (entity.type == EntityKind::kIp) ip_ids.insert(entity.id);
  }

  std::set<std::string, std::less<>> entity_ids;
  // Keeps the type of the first entity with each label. Comparing later ones with that first type
  // is enough, because sharing is only possible within one type or within the app and process
  // pair.
  std::map<std::string, EntityKind, std::less<>> label_types;
  for (const Entity& entity : payload.entities) {
    if (!is_case_local_id(entity.id, 'n') || entity_ids.contains(entity.id)) return kFail;
    entity_ids.insert(entity.id);
    const size_t max_label = entity.type == EntityKind::kPath ? kMaxPathLabelBytes : kMaxLabelBytes;
    if (entity.label.size() > max_label || entity.attrs.size() > kMaxEntityAttributes) return kFail;
    if (!label_passes(entity, catalog)) return kFail;
    auto [it, inserted] = label_types.emplace(entity.label, entity.type);
    if (!inserted && !types_may_share_label(it->second, entity.type)) return kFail;
    for (const auto& [name, value] : entity.attrs) {
      if (!attribute_passes(entity, name, value, ip_ids, catalog)) return kFail;
    }
  }

  std::set<std::string, std::less<>> event_ids;
  for (const Event& event : payload.events) {
    if (!is_case_local_id(event.id, 'e') || event_ids.contains(event.id)) return kFail;
    event_ids.insert(event.id);
    if (!entity_ids.contains(event.subject)) return kFail;
    // The object is optional, but one that is present must name an entity. All entity ids are
    // known by now, so their order in the payload is irrelevant.
    if (event.object && !entity_ids.contains(*event.object)) return kFail;
    if (event.t_rel_s > kMaxRelativeSeconds) return kFail;
    if (event.bytes_bucket && *event.bytes_bucket > kMaxBytesBucket) return kFail;
  }

  std::set<std::string, std::less<>> finding_ids;
  for (const Finding& finding : payload.findings) {
    if (!is_case_local_id(finding.id, 'r') || finding_ids.contains(finding.id)) return kFail;
    finding_ids.insert(finding.id);
    if (!ai_is_known_rule(finding.rule_id)) return kFail;
    if (finding.event_ids.size() > kMaxFindingEventIds) return kFail;
    // The list may be empty, and an id listed twice counts twice towards the limit.
    for (const std::string& id : finding.event_ids) {
      if (!event_ids.contains(id)) return kFail;
    }
  }
  return AiStatus();
}

AiResult<ValidatedCase> ai_wire_payload_to_validated_json(Payload payload,
                                                          const CaseCatalog& catalog) {
  if (AiStatus status = ai_validate_case(payload, catalog); !status.ok()) return status.error();
  std::string text;
  text.reserve(128);
  ai_json_payload_serialize(payload, text);
  // Size can only be judged on the written text, escapes and punctuation included.
  if (text.size() > kMaxCaseTextBytes) return AiErrorCode::kInvalidRequest;
  // The text is complete before the payload is moved, so both parts describe the same case.
  return ValidatedCase{std::move(payload), std::move(text)};
}

}  // namespace velk::ai
