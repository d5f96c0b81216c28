#pragma once

// The alias table of one case. The case builder never writes a host name, address, path,
// program identifier or launch item name into a case; it asks this table for a case-local
// alias such as <HOST_1> and puts that in its place. Public knowledge (a catalogue
// application's label, a public registrable domain, a public directory name) passes
// unchanged. The table remembers which original each alias stands for; that map travels
// with the pending request so an answer can be shown with the originals put back.
//
// One table lives for the building of one case and is never shared.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/ai/ai_error.h"
#include "core/ai/case_catalog.h"
#include "core/ai/case_document.h"
#include "core/ai/placeholder.h"
#include "core/ai/profile.h"

namespace velk::ai {

// The most entities of one case, and the longest entity key or path the table takes.
inline constexpr size_t kMaxCaseEntities = 64;
inline constexpr size_t kMaxEntityKeyBytes = 16'384;
inline constexpr size_t kMaxPathTemplateBytes = 512;
inline constexpr size_t kMaxPathComponents = 32;
inline constexpr size_t kMaxHostLabelBytes = 253;

struct PseudonymTable {
  PseudonymTable(const CaseCatalog& catalog, const MaskTerms& always_mask,
                 const std::vector<CachedProfile>* profiles = nullptr)
      : catalog(&catalog), always_mask(&always_mask), profiles(profiles) {}

  // The case's entities in creation order; an entity's id is "n" and its position from 1.
  std::vector<Entity> entities;
  const CaseCatalog* catalog;
  const MaskTerms* always_mask;
  // Alias text to original text, in byte order of the aliases.
  Originals originals;
  // (entity kind, entity key) to entity id; keys are internal and never leave the core.
  std::map<std::pair<EntityKind, std::string>, std::string, std::less<>> entity_index;
  // KIND to the last number issued.
  std::map<std::string, uint32_t, std::less<>> counters;
  // (KIND, original value) to alias text.
  std::map<std::pair<std::string, std::string>, std::string, std::less<>> alias_index;
  const std::vector<CachedProfile>* profiles;
};

// The alias of `value` under `kind`, made on first request: "<KIND_N>" with N counted
// from 1 per KIND in order of first request.
std::string pseudonym_alias(PseudonymTable& table, std::string_view kind, std::string_view value);

// The id of the entity of this kind and key; a new entity takes `label`, or an alias label
// when there is none (IP, or LAN_IP for an address whose `address_class` is "private"),
// and `attributes`. An existing entity keeps its own label and attributes. Fails with
// ai.invalid_case for a 65th entity or a key over 16,384 bytes.
AiResult<std::string> pseudonym_intern_entity(PseudonymTable& table, EntityKind kind,
                                              std::string_view key,
                                              std::optional<std::string> label,
                                              Attributes attributes);

// Records `original` behind the entity's label when that label is a placeholder, so the
// originals hold a readable value rather than a composite key.
void pseudonym_remember_original(PseudonymTable& table, std::string_view entity_id,
                                 std::string original);

// The path's template ("~/Library/LaunchAgents/<FILE_1>"), or nothing for a path that
// cannot be templated (empty, relative, masked, more than 32 components, too long).
std::optional<std::string> pseudonym_path_template(PseudonymTable& table, std::string_view path);

// `bundle_id`, `team_identifier` and `signing_identifier` for the identifiers present: the
// value itself only for an application with a public label when the catalogue carries it
// and no mask term matches, else its alias.
Attributes pseudonym_app_identifiers(PseudonymTable& table,
                                     const std::optional<std::string>& bundle_id,
                                     const std::optional<std::string>& team_id,
                                     const std::optional<std::string>& signing_id,
                                     bool has_public_label);

// The readable label of a host under a public registrable domain, its leading labels
// aliased as TENANT ("<TENANT_1>.<TENANT_2>.example.com"); nothing when the catalogue
// names no public domain for it or the label would exceed 253 bytes.
std::optional<std::string> pseudonym_host_label(PseudonymTable& table, std::string_view host);

// The entity with this id, or null.
const Entity* pseudonym_find_entity(const PseudonymTable& table, std::string_view entity_id);

}  // namespace velk::ai
