/*
 * Builds case-local aliases inside the PseudonymTable that the caller passes in, which holds all
 * the state these functions share. New numbers come from one counter per KIND; plain values find
 * their earlier alias through alias_index, while entities are found again through entity_index.
 * The path, host and application functions keep the parts that count as public and send the rest
 * through pseudonym_alias. Numbers follow the order of calls, so the same values asked for in
 * another order get other aliases.
 */
#include "core/ai/pseudonym_table.h"

#include "core/ai/vocabularies.h"

namespace velk::ai {

namespace {

std::string_view alias_kind_for(EntityKind kind, const Attributes& attributes) {
  switch (kind) {
    case EntityKind::kApp:
      return "APP";
    case EntityKind::kHost:
      return "HOST";
    case EntityKind::kIp: {
      // A missing, non-text or different class, such as "loopback", falls to IP. The tests run in
      // this order because the iterator may only be read once it is known not to be the end.
      auto it = attributes.find("address_class");
      const bool is_private =
          it != attributes.end() && it->second.is_text() && it->second.text == "private";
      return is_private ? "LAN_IP" : "IP";
    }
    case EntityKind::kPath:
      return "PATH";
    case EntityKind::kProcess:
      return "PROC";
    case EntityKind::kTeam:
      return "TEAM";
    case EntityKind::kLaunchItem:
      return "LABEL";
  }
  return "APP";
}

// The next number of a KIND; numbers stop at the largest value rather than wrap (an
// alias that large is no placeholder, and validation then refuses the case).
std::string next_alias(PseudonymTable& table, std::string_view kind) {
  // A KIND seen for the first time starts at 0 and is raised before use, so its first alias
  // carries 1.
  auto it = table.counters.find(kind);
  if (it == table.counters.end()) it = table.counters.emplace(std::string(kind), 0).first;
  if (it->second < UINT32_MAX) ++it->second;
  std::string alias = "<";
  alias += kind;
  alias += '_';
  alias += std::to_string(it->second);
  alias += '>';
  return alias;
}

}  // namespace

std::string pseudonym_alias(PseudonymTable& table, std::string_view kind, std::string_view value) {
  // KIND is part of the key, so "db.corp" under HOST and under TENANT gets two separate aliases.
  std::pair<std::string, std::string> key{std::string(kind), std::string(value)};
  auto found = table.alias_index.find(key);
  if (found != table.alias_index.end()) return found->second;
  std::string alias = next_alias(table, kind);
  table.originals.insert_or_assign(alias, std::string(value));
  table.alias_index.emplace(std::move(key), alias);
  return alias;
}

AiResult<std::string> pseudonym_intern_entity(PseudonymTable& table, EntityKind kind,
                                              std::string_view key,
                                              std::optional<std::string> label,
                                              Attributes attributes) {
  std::pair<EntityKind, std::string> index_key{kind, std::string(key)};
  auto found = table.entity_index.find(index_key);
  // The lookup comes before the limits, so a known entity is still returned when the table is
  // full.
  if (found != table.entity_index.end()) return found->second;
  // A key of exactly 16,384 bytes passes. A refusal happens before any number is issued, so it
  // leaves the table unchanged.
  if (key.size() > kMaxEntityKeyBytes || table.entities.size() >= kMaxCaseEntities) {
    return AiErrorCode::kInvalidCase;
  }
  Entity entity;
  // The size is read before the push: with two entities stored, the new one becomes "n3".
  entity.id = "n" + std::to_string(table.entities.size() + 1);
  entity.type = kind;
  if (label) {
    entity.label = std::move(*label);
  } else {
    // Entity labels share the KIND counters with other aliases but are not indexed by
    // value: the same key under another kind is another entity.
    entity.label = next_alias(table, alias_kind_for(kind, attributes));
    table.originals.insert_or_assign(entity.label, std::string(key));
  }
  // Moved only now, because choosing the alias KIND above reads the attributes.
  entity.attrs = std::move(attributes);
  std::string id = entity.id;
  table.entities.push_back(std::move(entity));
  table.entity_index.emplace(std::move(index_key), id);
  return id;
}

void pseudonym_remember_original(PseudonymTable& table, std::string_view entity_id,
                                 std::string original) {
  for (const Entity& entity : table.entities) {
    if (entity.id != entity_id) continue;
    // A public label has no entry in the originals and must not gain one. For an alias, the new
    // text replaces the entity key stored at creation; an unknown id changes nothing.
    if (pseudonym_parse_placeholder(entity.label)) {
      table.originals.insert_or_assign(entity.label, std::move(original));
    }
    return;
  }
}

std::optional<std::string> pseudonym_path_template(PseudonymTable& table, std::string_view path) {
  if (path.empty() || path.size() > kMaxEntityKeyBytes) return std::nullopt;
  if (!path.starts_with("/") && !path.starts_with("~/")) return std::nullopt;
  // The whole path is tested before any component is aliased, so a masked path uses up no numbers.
  if (matches_mask_term(*table.always_mask, path)) return std::nullopt;

  std::vector<std::string_view> components;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    // Empty components are dropped, so "/tmp//x" yields "tmp" and "x", and "/" yields none.
    if (end > start) {
      if (components.size() == kMaxPathComponents) return std::nullopt;
      components.push_back(path.substr(start, end - start));
    }
    start = end + 1;
  }
  if (components.empty()) return std::nullopt;

  std::string out;
  size_t first = 0;
  if (components[0] == "~") {
    out = "~";
    // Two components are required, so "/Users" alone stays "/Users" while "/Users/ann" becomes
    // "~".
    first = 1;
  } else if (components.size() >= 2 && (components[0] == "Users" || components[0] == "home")) {
    // The user's own name is the second component; the home folder becomes "~".
    out = "~";
    first = 2;
  }
  for (size_t i = first; i < components.size(); ++i) {
    const std::string_view component = components[i];
    out += '/';
    // The order of these cases matters. In "/Applications/Foo.app/Contents/MacOS/Foo" the inner
    // "Foo.app" becomes "<DIR_1>.app" and the last "Foo" a FILE alias, but a final "Foo.app" is
    // aliased whole as a FILE, suffix included.
    if (is_path_token(component) && !matches_mask_term(*table.always_mask, component)) {
      out += component;
    } else if (i + 1 == components.size()) {
      out += pseudonym_alias(table, "FILE", component);
    } else if (component.size() >= 4 && component.ends_with(".app")) {
      out += pseudonym_alias(table, "DIR", component.substr(0, component.size() - 4));
      out += ".app";
    } else {
      out += pseudonym_alias(table, "DIR", component);
    }
  }
  // The length is known only now, so aliases made for a dropped template stay in the table.
  if (out.size() > kMaxPathTemplateBytes) return std::nullopt;
  return out;
}

Attributes pseudonym_app_identifiers(PseudonymTable& table,
                                     const std::optional<std::string>& bundle_id,
                                     const std::optional<std::string>& team_id,
                                     const std::optional<std::string>& signing_id,
                                     bool has_public_label) {
  Attributes attrs;
  auto add = [&](std::string_view name, std::string_view kind,
                 const std::optional<std::string>& value, bool carried) {
    // An absent identifier gets no attribute, whereas a present but empty one is still aliased.
    if (!value) return;
    const bool in_clear =
        has_public_label && carried && !matches_mask_term(*table.always_mask, *value);
    attrs[std::string(name)] =
        Attribute::of_text(in_clear ? *value : pseudonym_alias(table, kind, *value));
  };
  const CaseCatalog& catalog = *table.catalog;
  // The presence test guards the dereference, since this argument is evaluated before add runs.
  // Signing identifiers are checked against the catalogue's bundle ids too.
  add("bundle_id", "BUNDLE", bundle_id, bundle_id && catalog.is_public_app_bundle_id(*bundle_id));
  add("team_identifier", "TEAM", team_id, team_id && catalog.is_public_app_team_id(*team_id));
  add("signing_identifier", "SIGN_ID", signing_id,
      signing_id && catalog.is_public_app_bundle_id(*signing_id));
  return attrs;
}

std::optional<std::string> pseudonym_host_label(PseudonymTable& table, std::string_view host) {
  const std::optional<std::string> domain =
      table.catalog->public_domain_for(host, *table.always_mask);
  if (!domain) return std::nullopt;
  // The split needs the normalized form: "ACME.example.com." must end with "example.com" for its
  // front to be cut off.
  const std::optional<std::string> normalized = table.catalog->normalize_host(host);
  std::string label;
  // For "acme.eu.example.com", 19 bytes less the domain's 11 leaves "acme.eu."; without its last
  // dot it splits into "acme" and "eu". A host equal to its domain skips this and is returned as
  // the domain alone.
  if (normalized && normalized->size() > domain->size() && normalized->ends_with(*domain)) {
    std::string_view front(normalized->data(), normalized->size() - domain->size());
    while (!front.empty() && front.back() == '.') front.remove_suffix(1);
    if (!front.empty()) {
      size_t start = 0;
      while (start <= front.size()) {
        size_t end = front.find('.', start);
        if (end == std::string_view::npos) end = front.size();
        label += pseudonym_alias(table, "TENANT", front.substr(start, end - start));
        label += '.';
        start = end + 1;
      }
    }
  }
  label += *domain;
  if (label.size() > kMaxHostLabelBytes) return std::nullopt;
  return label;
}

// The pointer refers into the entities vector, so interning another entity may invalidate it.
const Entity* pseudonym_find_entity(const PseudonymTable& table, std::string_view entity_id) {
  for (const Entity& entity : table.entities) {
    if (entity.id == entity_id) return &entity;
  }
  return nullptr;
}

}  // namespace velk::ai
