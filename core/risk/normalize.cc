/*
 * Brings an observation into one canonical form before it is used, or refuses it with an error
 * that names the reason. The entry point checks the schema version, collector version and
 * timestamp, then dispatches on the payload type to a function that rewrites fields in place and
 * may refuse the whole observation. Inventories are treated more leniently: unusable entries are
 * dropped and counted, and the count can turn a complete inventory into a partial one. The
 * signature, executable and application helpers are shared by several payload types, so a change
 * to one of them reaches them all.
 */
#include "core/risk/normalize.h"

#include <algorithm>
#include <limits>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/base/saturating.h"
#include "core/risk/text_rules.h"
#include "core/risk/windows_app_id.h"
#include "core/schema/observation.h"

namespace velk::risk {
namespace {

using Refusal = std::optional<NormalizeError>;

// Drops the entries `keep` refuses, after it has rewritten them; returns how many went.
// Survivors keep their order.
template <class T, class Keep>
size_t filter_entries(std::vector<T>& entries, Keep keep) {
  // The write position for the next survivor, never ahead of the read index. For entries a, bad,
  // c, the third moves into slot 1, `kept` ends at 2 and one entry is reported as dropped.
  size_t kept = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (!keep(entries[i])) continue;
    // Until an entry has been dropped both positions are equal, and the test avoids moving an
    // entry onto itself.
    if (kept != i) entries[kept] = std::move(entries[i]);
    ++kept;
  }
  const size_t dropped = entries.size() - kept;
  // Cuts off the tail, which holds refused or moved-from entries. The dropped count must be taken
  // before this, while the old size is still known.
  entries.resize(kept);
  return dropped;
}

// The zero port is the sole ground for refusal here; the application and the location attributes
// are optional.
Refusal normalize_network(core::NetworkObservation& network) {
  // The port is checked before anything is rewritten: a zero port refuses the observation
  // whatever else it carries.
  if (network.destination.port == 0) return NormalizeError::invalid_destination_port();
  if (network.application) normalize_application_identity(*network.application);
  normalize_host_name(network.destination.hostname);
  normalize_country_code(network.destination.country_code);
  normalize_autonomous_system_number(network.destination.autonomous_system_number);
  return std::nullopt;
}

// The three required texts are rewritten before they are tested, so the tests judge the result and
// not the delivered text. If several end up empty, the error names the first in the order of the
// checks.
Refusal normalize_file(core::FileObservation& file) {
  normalize_required_text(file.process_instance_id);
  normalize_required_text(file.path);
  normalize_required_text(file.executable_path);
  normalize_optional_text(file.signing_identifier);
  normalize_optional_text(file.team_identifier);
  // destination_path is kept exactly as delivered.
  if (file.process_instance_id.empty())
    return NormalizeError::empty_field("file.process_instance_id");
  if (file.path.empty()) return NormalizeError::empty_field("file.path");
  if (file.executable_path.empty()) return NormalizeError::empty_field("file.executable_path");
  return std::nullopt;
}

Refusal normalize_dns(core::DnsObservation& dns) {
  // The host name helper works on an optional, while the field is a plain string. The name is
  // moved out, normalized and moved back; if the helper leaves no value, the observation is
  // refused and its emptied name is never returned.
  std::optional<std::string> name = std::move(dns.query_name);
  normalize_host_name(name);
  if (!name) return NormalizeError::empty_field("dns.query_name");
  dns.query_name = std::move(*name);
  normalize_address_list(dns.addresses);
  normalize_optional_text(dns.process_instance_id);
  return std::nullopt;
}

Refusal normalize_destination_enrichment(core::DestinationEnrichment& enrichment) {
  normalize_country_code(enrichment.country_code);
  normalize_autonomous_system_number(enrichment.autonomous_system_number);
  normalize_required_text(enrichment.source);
  if (enrichment.source.empty())
    return NormalizeError::empty_field("destination_enrichment.source");
  // The limit applies to the rewritten source and counts bytes, not characters.
  if (enrichment.source.size() > kMaxShortTextBytes) {
    return NormalizeError::field_too_long("destination_enrichment.source", kMaxShortTextBytes);
  }
  // An enrichment that carries neither attribute has nothing to add to any flow.
  if (!enrichment.country_code && !enrichment.autonomous_system_number) {
    // Tested after both attributes were normalized, so it judges what the helpers left. The path
    // in the error stands for the pair, as neither attribute is required on its own.
    return NormalizeError::empty_field("destination_enrichment.attributes");
  }
  return std::nullopt;
}

// Rewrites the inventory's entries; returns how many entries were dropped as unusable.
size_t normalize_inventory_data(core::HostInventoryData& data) {
  // Each alternative of the inventory data has a branch chosen at compile time. The static_assert
  // in the last one makes a newly added type fail to build until it is given its own handling.
  return std::visit(
      [](auto& entries) -> size_t {
        using T = std::decay_t<decltype(entries)>;
        if constexpr (std::is_same_v<T, std::vector<core::LaunchItem>>) {
          // Without an identifier a launch item is dropped and counted. Unusable program facts
          // merely clear the program, and the item stays.
          return filter_entries(entries, [](core::LaunchItem& item) {
            normalize_required_text(item.identifier);
            if (item.identifier.empty()) return false;
            normalize_optional_text(item.label);
            normalize_executable_facts(item.program);
            return true;
          });
        } else if constexpr (std::is_same_v<T, std::vector<core::InstalledApplication>>) {
          // An application is dropped for lack of a bundle path; a missing bundle identifier is
          // accepted.
          return filter_entries(entries, [](core::InstalledApplication& app) {
            normalize_required_text(app.bundle_path);
            if (app.bundle_path.empty()) return false;
            normalize_optional_text(app.bundle_id);
            if (app.signature) normalize_code_signature(*app.signature);
            return true;
          });
        } else if constexpr (std::is_same_v<T, std::vector<core::ProcessRecord>>) {
          // Process records are rewritten but not dropped, even if the name ends up empty, so they
          // add nothing to the rejected count.
          for (core::ProcessRecord& process : entries) {
            normalize_required_text(process.name);
            normalize_optional_text(process.bundle_id);
            normalize_executable_facts(process.executable);
          }
          return 0;
        } else if constexpr (std::is_same_v<T, std::vector<core::ListeningSocket>> ||
                             std::is_same_v<T, std::vector<core::ProcessTraffic>>) {
          // Sockets and traffic entries remain when their executable facts are cleared, which
          // keeps them in the inventory without an owner's path.
          for (auto& entry : entries) normalize_executable_facts(entry.executable);
          return 0;
        } else if constexpr (std::is_same_v<T, core::NetworkConfiguration>) {
          // The router is left as delivered; the interface name and the server list are the parts
          // rewritten.
          normalize_optional_text(entries.primary_interface);
          normalize_address_list(entries.dns_servers);
          return 0;
        } else if constexpr (std::is_same_v<T, std::vector<core::SecurityControl>>) {
          return 0;
        } else if constexpr (std::is_same_v<T, std::vector<core::SystemExtension>>) {
          // The identifier is required and the team is not, so an extension with no team survives
          // for later rules to judge.
          return filter_entries(entries, [](core::SystemExtension& extension) {
            normalize_required_text(extension.identifier);
            if (extension.identifier.empty()) return false;
            normalize_optional_text(extension.team_identifier);
            return true;
          });
        } else {
          static_assert(std::is_same_v<T, core::DeviceManagement>);
          // Blank profile identifiers are removed but not counted as rejected: the profile
          // list is a set, not a list of items a collector failed to describe.
          normalize_identifier_list(entries.profile_identifiers);
          return 0;
        }
      },
      data.value);
}

// An overlong status detail refuses the whole inventory and is checked before any entry is
// touched. Bad entries, by contrast, are counted and leave the rest usable.
Refusal normalize_host_inventory(core::HostInventory& inventory) {
  normalize_optional_text(inventory.status_detail);
  if (inventory.status_detail && inventory.status_detail->size() > kMaxShortTextBytes) {
    return NormalizeError::field_too_long("host_inventory.status_detail", kMaxShortTextBytes);
  }
  const size_t dropped = normalize_inventory_data(inventory.data);
  // Adds to the count the inventory arrived with: 2 rejected earlier and 3 dropped here give 5.
  // Both steps clamp at the 32-bit maximum, since a sum that wrapped to zero would leave the
  // status at complete.
  inventory.rejected_items =
      saturating_add(inventory.rejected_items, saturating_cast<uint32_t>(dropped));
  // Items refused here or during decoding make a complete inventory partial; a status that
  // already says the collection fell short is left as reported.
  if (inventory.rejected_items != 0 && inventory.status == core::InventoryStatus::kComplete) {
    inventory.status = core::InventoryStatus::kPartial;
  }
  return std::nullopt;
}

// The payload is changed through a reference, so after success the caller's observation already
// holds the normalized fields. An empty result means accepted.
Refusal normalize_payload(core::ObservationPayload& payload) {
  return std::visit(
      [](auto& p) -> Refusal {
        using T = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<T, core::NetworkObservation>) {
          return normalize_network(p);
        } else if constexpr (std::is_same_v<T, core::ProcessObservation>) {
          // A process observation has no field whose absence refuses it, so this branch cannot
          // fail.
          normalize_application_identity(p.application);
          return std::nullopt;
        } else if constexpr (std::is_same_v<T, core::FileObservation>) {
          return normalize_file(p);
        } else if constexpr (std::is_same_v<T, core::DnsObservation>) {
          return normalize_dns(p);
        } else if constexpr (std::is_same_v<T, core::DestinationEnrichment>) {
          return normalize_destination_enrichment(p);
        } else {
          static_assert(std::is_same_v<T, core::HostInventory>);
          return normalize_host_inventory(p);
        }
      },
      payload);
}

}  // namespace

// The found version is set for this kind alone and is read back by `message`.
NormalizeError NormalizeError::unsupported_schema_version(uint32_t found) {
  NormalizeError error(Kind::kUnsupportedSchemaVersion);
  error.found_version_ = found;
  return error;
}

NormalizeError NormalizeError::empty_field(std::string path) {
  NormalizeError error(Kind::kEmptyField);
  error.path_ = std::move(path);
  return error;
}

// Path and limit are both kept, but `code` uses just the path while `message` gives the limit too.
NormalizeError NormalizeError::field_too_long(std::string path, size_t limit_bytes) {
  NormalizeError error(Kind::kFieldTooLong);
  error.path_ = std::move(path);
  error.limit_bytes_ = limit_bytes;
  return error;
}

// Field errors carry the path after a colon, as in "normalize.empty_field:dns.query_name", so
// failures of different fields have different codes. The found version and the byte limit stay out
// of the code.
std::string NormalizeError::code() const {
  switch (kind_) {
    case Kind::kUnsupportedSchemaVersion:
      return "normalize.unsupported_schema_version";
    case Kind::kEmptyCollectorVersion:
      return "normalize.empty_collector_version";
    case Kind::kInvalidTimestamp:
      return "normalize.invalid_timestamp";
    case Kind::kInvalidDestinationPort:
      return "normalize.invalid_destination_port";
    case Kind::kEmptyField:
      return "normalize.empty_field:" + path_;
    case Kind::kFieldTooLong:
      return "normalize.field_too_long:" + path_;
  }
  // Reached only if the kind holds a value outside the cases above. With no default label, a
  // compiler that warns about unhandled enumerators can point out a newly added kind.
  return "normalize.unknown";
}

// An empty DNS name reads "dns.query_name must not be empty". The texts for version and length
// also state the expected version or the limit.
std::string NormalizeError::message() const {
  switch (kind_) {
    case Kind::kUnsupportedSchemaVersion:
      return "unsupported schema version " + std::to_string(found_version_) + "; expected " +
             std::to_string(kSupportedSchemaVersion);
    case Kind::kEmptyCollectorVersion:
      return "collector_version must not be empty";
    case Kind::kInvalidTimestamp:
      return "wall clock timestamp must be positive";
    case Kind::kInvalidDestinationPort:
      return "destination port must not be zero";
    case Kind::kEmptyField:
      return path_ + " must not be empty";
    case Kind::kFieldTooLong:
      return path_ + " must not be longer than " + std::to_string(limit_bytes_) + " bytes";
  }
  return "unknown normalization error";
}

void normalize_code_signature(core::CodeSignature& signature) {
  normalize_optional_text(signature.signing_identifier);
  normalize_optional_text(signature.team_identifier);
  // Entitlement keys keep their order: the list is evidence as the collector read it.
  std::vector<std::string>& keys = signature.entitlement_keys;
  // Keys are rewritten first so that those left empty can be removed in the next step.
  for (std::string& key : keys) normalize_required_text(key);
  // `remove_if` shifts the survivors forward in order but does not shorten the vector; the `erase`
  // around it does.
  keys.erase(
      std::remove_if(keys.begin(), keys.end(), [](const std::string& k) { return k.empty(); }),
      keys.end());
}

// Facts without a path describe no file, so the whole optional is cleared, signature included. The
// object that holds them is left in place, and its caller decides whether it is still usable.
void normalize_executable_facts(std::optional<core::ExecutableFacts>& facts) {
  if (!facts) return;
  normalize_required_text(facts->path);
  if (facts->path.empty()) {
    facts.reset();
    return;
  }
  if (facts->signature) normalize_code_signature(*facts->signature);
}

// Nothing here refuses: an identity whose stable_id ends up empty is passed on as it is.
void normalize_application_identity(core::ApplicationIdentity& identity) {
  normalize_required_text(identity.stable_id);
  normalize_optional_text(identity.display_name);
  normalize_optional_text(identity.bundle_id);
  normalize_optional_text(identity.process_instance_id);
  normalize_optional_text(identity.executable_path);
  normalize_optional_text(identity.signing_identifier);
  normalize_optional_text(identity.team_identifier);
  normalize_optional_text(identity.binary_identifier);
  normalize_optional_text(identity.version);
  normalize_optional_text(identity.signer_name);
  // The Windows identifiers are judged exactly as delivered: one that needs trimming is not
  // the identifier the system issued, so it is dropped rather than repaired.
  if (identity.windows_package_family_name &&
      !windows_app_id_validate(*identity.windows_package_family_name)) {
    identity.windows_package_family_name.reset();
  }
  // Must run after the family name check, because the model identifier is parsed against that
  // name. A family name that was absent or has just been cleared therefore clears this one as
  // well.
  if (identity.windows_app_user_model_id &&
      (!identity.windows_package_family_name ||
       !windows_app_id_parse(*identity.windows_package_family_name,
                             *identity.windows_app_user_model_id))) {
    identity.windows_app_user_model_id.reset();
  }
}

// Takes the observation by value, so the rewriting happens on the callee's own object and a
// refusal returns the error without a half-rewritten observation. The first failed check decides
// the error; the schema version is tested before any field is changed.
NormalizeResult normalize_observation(NormalizedObservation observation) {
  if (observation.schema_version != kSupportedSchemaVersion) {
    return NormalizeError::unsupported_schema_version(observation.schema_version);
  }
  normalize_required_text(observation.collector_version);
  if (observation.collector_version.empty()) return NormalizeError::empty_collector_version();
  // Zero and negative times are refused; 1 is the smallest accepted value.
  if (observation.wall_time_unix_ms < 1) return NormalizeError::invalid_timestamp();
  // An engaged optional means refusal, and the error is moved out of it into the result.
  if (Refusal refusal = normalize_payload(observation.payload)) return std::move(*refusal);
  return observation;
}

}  // namespace velk::risk
