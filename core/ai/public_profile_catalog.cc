/*
 * Adapts the catalogue's free lookup functions to the interface the profile cache asks through.
 * Each method reads the one catalogue behind `data_`; the mask terms are handed on to the label
 * and host lookups, while the two category lookups take none.
 */
#include "core/ai/public_profile_catalog.h"

#include "core/catalog/app_lookup.h"
#include "core/catalog/domain_lookup.h"

namespace velk::ai {

// The returned view does not own its text, so it must not be kept longer than the catalogue.
std::string_view PublicProfileCatalog::version() const { return data_->version; }

std::optional<std::string> PublicProfileCatalog::public_app_label(std::string_view bundle_id,
                                                                  std::string_view team_id,
                                                                  const MaskTerms& terms) const {
  return catalog::catalog_public_app_label(*data_, bundle_id, team_id, terms);
}

std::optional<std::string> PublicProfileCatalog::app_category(std::string_view bundle_id,
                                                              std::string_view team_id) const {
  const catalog::PublicApp* app = catalog::catalog_find_app(*data_, bundle_id, team_id);
  // An unknown pair of identifiers has no category; this must come before `app` is read.
  if (app == nullptr) return std::nullopt;
  return std::string(catalog::app_category_name(app->category));
}

std::optional<std::string> PublicProfileCatalog::public_domain_for(std::string_view host,
                                                                   const MaskTerms& terms) const {
  return catalog::catalog_public_domain_for(*data_, host, terms);
}

std::optional<std::string> PublicProfileCatalog::domain_category(std::string_view domain) const {
  return catalog::catalog_domain_category(*data_, domain);
}

}  // namespace velk::ai
