#include "core/catalog/catalog.h"

#include <array>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include "core/base/white_space.h"
#include "core/catalog/catalog_document.h"
#include "core/catalog/domain_name.h"

namespace velk::catalog {
namespace {

constexpr size_t kMaxVersionBytes = 64;
constexpr size_t kMaxLabelBytes = 253;
constexpr size_t kMaxVendorBytes = 64;
constexpr size_t kMaxUsualPorts = 64;
constexpr size_t kMaxLaunchLabelPrefixes = 8;
constexpr size_t kMaxLaunchLabelPrefixBytes = 128;
constexpr size_t kTeamIdLength = 10;

constexpr std::array<std::string_view, 7> kCategoryNames = {
    "unknown", "browser", "office", "utility", "developer", "communication", "remote_access",
};

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// ASCII letters, digits, "-" and ".".
bool is_identifier_text(std::string_view text) {
  for (char c : text) {
    if (!is_ascii_alnum(c) && c != '-' && c != '.') return false;
  }
  return true;
}

bool valid_team_id(std::string_view team_id) {
  if (team_id.size() != kTeamIdLength) return false;
  for (char c : team_id) {
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

// 1 to 253 bytes; no "<" or ">", no control character (below U+0020, U+007F to U+009F).
// The reader has already checked the text is UTF-8, so U+0080..U+009F is the pair C2 80..C2 9F.
bool valid_label(std::string_view label) {
  if (label.empty() || label.size() > kMaxLabelBytes) return false;
  for (size_t i = 0; i < label.size(); ++i) {
    const auto byte = static_cast<unsigned char>(label[i]);
    if (byte < 0x20 || byte == 0x7f || byte == '<' || byte == '>') return false;
    if (byte == 0xc2 && i + 1 < label.size()) {
      const auto next = static_cast<unsigned char>(label[i + 1]);
      if (next >= 0x80 && next <= 0x9f) return false;
    }
  }
  return true;
}

bool valid_launch_label_prefix(std::string_view prefix) {
  return !prefix.empty() && prefix.size() <= kMaxLaunchLabelPrefixBytes &&
         is_identifier_text(prefix) && prefix.back() == '.';
}

std::optional<AppCategory> parse_category(std::string_view text) {
  for (size_t i = 0; i < kCategoryNames.size(); ++i) {
    if (kCategoryNames[i] == text) return static_cast<AppCategory>(i);
  }
  return std::nullopt;
}

std::optional<PublicApp> checked_app(RawApp raw) {
  if (raw.bundle_id.empty() || !is_identifier_text(raw.bundle_id)) return std::nullopt;
  if (!valid_team_id(raw.team_id)) return std::nullopt;
  if (!valid_label(raw.label)) return std::nullopt;
  const std::optional<AppCategory> category = parse_category(raw.category);
  if (!category) return std::nullopt;
  if (raw.vendor.size() > kMaxVendorBytes) return std::nullopt;
  if (raw.usual_ports.size() > kMaxUsualPorts) return std::nullopt;
  for (uint16_t port : raw.usual_ports) {
    if (port == 0) return std::nullopt;
  }
  if (raw.launch_label_prefixes.size() > kMaxLaunchLabelPrefixes) return std::nullopt;
  for (const std::string& prefix : raw.launch_label_prefixes) {
    if (!valid_launch_label_prefix(prefix)) return std::nullopt;
  }
  return PublicApp{std::move(raw.bundle_id),   std::move(raw.team_id),
                   std::move(raw.label),       raw.sensitive,
                   std::move(raw.vendor),      *category,
                   std::move(raw.usual_ports), std::move(raw.launch_label_prefixes)};
}

struct SuffixRules {
  TextSet normal;
  TextSet wildcard;
  TextSet exception;
};

// One rule per line: "//" comments and blank lines skipped, "!" exceptions, "*." wildcards,
// everything else a normal rule. A rule whose name does not normalize fails the whole list.
std::optional<SuffixRules> read_suffix_list(std::string_view text) {
  SuffixRules rules;
  while (!text.empty()) {
    const size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    text = lf == std::string_view::npos ? std::string_view() : text.substr(lf + 1);
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    line = trim_white_space(line);
    if (line.empty() || line.starts_with("//")) continue;
    TextSet* target = &rules.normal;
    if (line.starts_with('!')) {
      line.remove_prefix(1);
      target = &rules.exception;
    } else if (line.starts_with("*.")) {
      line.remove_prefix(2);
      target = &rules.wildcard;
    }
    std::optional<std::string> name = catalog_normalize_domain(line);
    // An empty name (a lone "!") does not normalize either.
    if (!name) return std::nullopt;
    target->insert(std::move(*name));
  }
  return rules;
}

}  // namespace

std::string_view app_category_name(AppCategory category) {
  return kCategoryNames[static_cast<size_t>(category)];
}

std::variant<CatalogData, CatalogError> catalog_build(std::string_view document,
                                                      std::string_view suffix_list) {
  std::optional<RawCatalog> raw = read_catalog_document(document);
  if (!raw) return CatalogError{};
  if (raw->version.empty() || raw->version.size() > kMaxVersionBytes) return CatalogError{};

  CatalogData catalog;
  catalog.version = std::move(raw->version);
  catalog.applications.reserve(raw->applications.size());
  std::set<std::pair<std::string_view, std::string_view>> pairs;
  for (RawApp& raw_app : raw->applications) {
    std::optional<PublicApp> app = checked_app(std::move(raw_app));
    if (!app) return CatalogError{};
    catalog.applications.push_back(std::move(*app));
  }
  for (const PublicApp& app : catalog.applications) {
    if (!pairs.emplace(app.bundle_id, app.team_id).second) return CatalogError{};
  }

  std::optional<SuffixRules> rules = read_suffix_list(suffix_list);
  if (!rules) return CatalogError{};
  catalog.suffix_rules = std::move(rules->normal);
  catalog.wildcard_rules = std::move(rules->wildcard);
  catalog.exception_rules = std::move(rules->exception);
  catalog.sensitive_patterns = std::move(raw->sensitive_patterns);
  catalog.sensitive_domains = std::move(raw->sensitive_domains);
  catalog.domain_categories = std::move(raw->domain_categories);

  // Only names that are their own registrable domain and touch nothing sensitive stay: an
  // entry in upper case, with a trailing dot, naming a subdomain, a public suffix or an
  // address is dropped. The candidates are walked in order, so the kept ones load in order.
  for (const std::string& candidate : raw->public_domains) {
    const std::optional<std::string> registrable = catalog_registrable_domain(catalog, candidate);
    if (!registrable || *registrable != candidate) continue;
    if (catalog_is_sensitive_domain(catalog, candidate)) continue;
    catalog.public_domains.insert(catalog.public_domains.end(), candidate);
  }
  return catalog;
}

const CatalogData* catalog_get() {
  // A function-local static is initialised once; a second caller waits for the first.
  static const std::optional<CatalogData> slot = []() -> std::optional<CatalogData> {
    std::variant<CatalogData, CatalogError> built =
        catalog_build(catalog_embedded_document(), catalog_embedded_suffix_list());
    if (auto* data = std::get_if<CatalogData>(&built)) return std::move(*data);
    return std::nullopt;
  }();
  return slot ? &*slot : nullptr;
}

}  // namespace velk::catalog
