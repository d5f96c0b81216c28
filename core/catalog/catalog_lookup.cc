/*
 * Adapts the catalogue's lookup functions to the risk::CatalogLookup interface and hands out one
 * shared view for the process.
 */
#include "core/catalog/catalog_lookup.h"

#include "core/catalog/app_lookup.h"
#include "core/catalog/domain_lookup.h"

namespace velk::catalog {

std::optional<std::span<const uint16_t>> CatalogView::find_app_usual_ports(
    std::string_view bundle_id, std::string_view team_id) const {
  const PublicApp* app = catalog_find_app(catalog_, bundle_id, team_id);
  if (app == nullptr) return std::nullopt;
  // Borrows the application's own list. An empty span means a known application without usual
  // ports, unlike nullopt.
  return std::span<const uint16_t>(app->usual_ports);
}

std::optional<std::string_view> CatalogView::domain_category(std::string_view host) const {
  const std::optional<DomainCategoryRef> ref = catalog_domain_category_ref(catalog_, host);
  if (!ref) return std::nullopt;
  return ref->category;
}

const risk::CatalogLookup* catalog_lookup_get() {
  // Initialised once, even with concurrent callers; a null result is kept too. The view is not
  // deleted, so the pointer stays valid.
  static const CatalogView* const view = []() -> const CatalogView* {
    const CatalogData* catalog = catalog_get();
    return catalog == nullptr ? nullptr : new CatalogView(*catalog);
  }();
  return view;
}

risk::CatalogSource catalog_source() { return catalog_lookup_get; }

}  // namespace velk::catalog
