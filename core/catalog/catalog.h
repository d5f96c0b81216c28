#pragma once

// The public catalogue: the core's built-in knowledge of the outside world. Which programs
// are well-known public applications (by bundle identifier and signing team), which
// registrable domains are popular public sites, which domains and word fragments touch
// sensitive areas of a user's life, which domains belong to risky service categories, and
// the Public Suffix List that decides what the registrable part of a host name is.
//
// Two texts are embedded in the core: our catalogue document (JSON) and the Public Suffix
// List as Debian ships it. The first catalog_get() builds one immutable CatalogData from them
// and keeps it, or the failure, for the life of the process. After that the catalogue is
// read without locks from any thread.
//
// The lookups live beside this header:
//   core/catalog/app_lookup.h     applications by bundle and team identifier, labels, masks
//   core/catalog/domain_name.h    host-name normalization and registrable domains
//   core/catalog/domain_lookup.h  categories, sensitive names, public domains, lookalikes
//   core/catalog/catalog_lookup.h the view the flow rules read

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velk::catalog {

// The only accepted application categories, in this order.
enum class AppCategory : uint8_t {
  kUnknown,
  kBrowser,
  kOffice,
  kUtility,
  kDeveloper,
  kCommunication,
  kRemoteAccess,
};

// The category's text as the document writes it ("remote_access").
std::string_view app_category_name(AppCategory category);

struct PublicApp {
  std::string bundle_id;
  std::string team_id;
  std::string label;
  // The application touches a sensitive area; its label is never handed out.
  bool sensitive = false;
  std::string vendor;
  AppCategory category = AppCategory::kUnknown;
  std::vector<uint16_t> usual_ports;  // duplicates allowed, never 0
  std::vector<std::string> launch_label_prefixes;

  friend bool operator==(const PublicApp&, const PublicApp&) = default;
};

// Byte-wise ascending order, so a text sorts before every longer text that begins with it.
using TextSet = std::set<std::string, std::less<>>;
using TextMap = std::map<std::string, std::string, std::less<>>;

struct CatalogData {
  std::string version;
  std::vector<PublicApp> applications;          // document order
  std::vector<std::string> sensitive_patterns;  // document order, repeats kept
  TextSet public_domains;                       // after the load filter: registrable, not sensitive
  TextSet sensitive_domains;
  TextMap domain_categories;  // domain -> service category
  TextSet suffix_rules;       // normal rules of the suffix list, normalized
  TextSet wildcard_rules;     // "*.x" stored as "x"
  TextSet exception_rules;    // "!x" stored as "x"
};

// The single failure of a build. It carries nothing: any reading error or violated rule
// makes the whole catalogue unavailable.
struct CatalogError {
  friend bool operator==(const CatalogError&, const CatalogError&) = default;
};

// A new catalogue from a document and a suffix list text (both UTF-8), or CatalogError.
// Pure: reads nothing but its arguments.
std::variant<CatalogData, CatalogError> catalog_build(std::string_view document,
                                                      std::string_view suffix_list);

// The process's catalogue built from the embedded texts, or null when that build failed.
// The first call builds (a concurrent caller waits for it); every later call returns the
// same outcome. The catalogue lives until the process ends.
const CatalogData* catalog_get();

// True when `name` (used as given: no normalization, no lower-casing) equals or lies under
// a sensitive domain, or contains a sensitive pattern anywhere.
bool catalog_is_sensitive_domain(const CatalogData& catalog, std::string_view name);

// The embedded texts, exactly as built into the core.
std::string_view catalog_embedded_document();
std::string_view catalog_embedded_suffix_list();

}  // namespace velk::catalog
