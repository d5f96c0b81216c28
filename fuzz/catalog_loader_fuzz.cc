// Feeds arbitrary bytes to the catalogue build: as the catalogue document (with a small
// suffix list), as the suffix list text (with a small document), or split at the first NUL
// into both. A catalogue that builds is then asked about a host name taken from the input,
// through every lookup. Nothing may crash, and what the build keeps must obey its own rules.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "core/catalog/app_lookup.h"
#include "core/catalog/catalog.h"
#include "core/catalog/domain_lookup.h"
#include "core/catalog/domain_name.h"

namespace {

using namespace velk::catalog;

constexpr std::string_view kSuffixList = "com\nt\ns.t\n*.w\n!x.w\n";
constexpr std::string_view kDocument =
    R"({"version": "f", "public_domains": ["abcd.t", "example.com"], "applications": [], "sensitive_domains": ["p.t"],
        "sensitive_patterns": ["sex"], "domain_categories": {"k.t": "tunnel"}})";

void check(const CatalogData& catalog, std::string_view host) {
  if (catalog.version.empty() || catalog.version.size() > 64) __builtin_trap();
  for (const PublicApp& app : catalog.applications) {
    if (app.team_id.size() != 10 || app.usual_ports.size() > 64 ||
        app.launch_label_prefixes.size() > 8) {
      __builtin_trap();
    }
  }
  for (const std::string& domain : catalog.public_domains) {
    if (catalog_registrable_domain(catalog, domain) != domain) __builtin_trap();
  }
  const std::optional<std::string> normalized = catalog_normalize_domain(host);
  if (normalized && (normalized->empty() || normalized->size() > 253)) __builtin_trap();
  (void)catalog_registrable_domain(catalog, host);
  (void)catalog_lookup_domain_label(catalog, host);
  (void)catalog_domain_category(catalog, host);
  (void)catalog_imitates_public_domain(catalog, host);
  (void)catalog_public_domain_for(catalog, host, MaskTerms{"x"});
  (void)catalog_public_app_label(catalog, host, host, MaskTerms{});
  if (normalized) (void)catalog_is_sensitive_domain(catalog, *normalized);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string_view document = kDocument;
  std::string_view suffix_list = kSuffixList;
  switch (data[0] % 3) {
    case 0:
      document = input;
      break;
    case 1:
      suffix_list = input;
      break;
    default: {
      const size_t nul = input.find('\0');
      document = input.substr(0, nul);
      suffix_list = nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1);
    }
  }
  std::variant<CatalogData, CatalogError> built = catalog_build(document, suffix_list);
  if (const CatalogData* catalog = std::get_if<CatalogData>(&built)) {
    check(*catalog, input.substr(0, 300));
  }
  return 0;
}
