/*
 * Answers questions about the catalogue's applications by scanning them in document order, so the
 * first match wins. Only catalog_find_app lets sensitive entries through. The pointer it returns
 * refers into the catalogue's own vector and is valid only while that stays unchanged.
 */
#include "core/catalog/app_lookup.h"

namespace velk::catalog {

const PublicApp* catalog_find_app(const CatalogData& catalog, std::string_view bundle_id,
                                  std::string_view team_id) {
  for (const PublicApp& app : catalog.applications) {
    if (app.bundle_id == bundle_id && app.team_id == team_id) return &app;
  }
  return nullptr;
}

std::optional<std::string> catalog_public_app_label(const CatalogData& catalog,
                                                    std::string_view bundle_id,
                                                    std::optional<std::string_view> team_id,
                                                    const MaskTerms& mask_terms) {
  // Identifiers are tested before the scan, so a masked one gives the same empty answer as an
  // unknown program.
  if (matches_mask_term(mask_terms, bundle_id)) return std::nullopt;
  if (!team_id) return std::nullopt;
  if (matches_mask_term(mask_terms, *team_id)) return std::nullopt;
  for (const PublicApp& app : catalog.applications) {
    if (app.sensitive || app.bundle_id != bundle_id || app.team_id != *team_id) continue;
    // A masked label moves the scan on instead of ending it, though catalog_build refuses a
    // repeated identifier pair.
    if (matches_mask_term(mask_terms, app.label)) continue;
    return app.label;
  }
  return std::nullopt;
}

bool catalog_is_public_app_label(const CatalogData& catalog, std::string_view text) {
  for (const PublicApp& app : catalog.applications) {
    if (!app.sensitive && app.label == text) return true;
  }
  return false;
}

size_t catalog_public_app_count(const CatalogData& catalog) {
  size_t count = 0;
  for (const PublicApp& app : catalog.applications) count += app.sensitive ? 0 : 1;
  return count;
}

}  // namespace velk::catalog
