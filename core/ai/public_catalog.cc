/*
 * Answers catalogue questions for the case layer, mostly by passing them with the loaded data to
 * the catalog functions. The team and bundle id checks are worked out here by scanning the
 * application list. ai_case_catalog hands out one view shared by the whole process.
 */
#include "core/ai/public_catalog.h"

#include "core/catalog/app_lookup.h"
#include "core/catalog/domain_lookup.h"
#include "core/catalog/domain_name.h"

namespace velk::ai {

std::string_view PublicCaseCatalog::version() const { return data_->version; }

std::optional<std::string> PublicCaseCatalog::public_app_label(
    std::string_view bundle_id, std::optional<std::string_view> team_id,
    const MaskTerms& terms) const {
  return catalog::catalog_public_app_label(*data_, bundle_id, team_id, terms);
}

bool PublicCaseCatalog::is_public_app_label(std::string_view label) const {
  return catalog::catalog_is_public_app_label(*data_, label);
}

// Sensitive applications are skipped, so an id that only they carry is reported as not public. One
// other application with the same id is enough for true.
bool PublicCaseCatalog::is_public_app_team_id(std::string_view team_id) const {
  for (const catalog::PublicApp& app : data_->applications) {
    if (!app.sensitive && app.team_id == team_id) return true;
  }
  return false;
}

// The id must equal a listed one as it stands; no case folding is done here.
bool PublicCaseCatalog::is_public_app_bundle_id(std::string_view bundle_id) const {
  for (const catalog::PublicApp& app : data_->applications) {
    if (!app.sensitive && app.bundle_id == bundle_id) return true;
  }
  return false;
}

std::optional<std::string> PublicCaseCatalog::public_domain_for(std::string_view host,
                                                                const MaskTerms& terms) const {
  return catalog::catalog_public_domain_for(*data_, host, terms);
}

bool PublicCaseCatalog::is_public_domain(std::string_view name) const {
  return catalog::catalog_is_public_domain(*data_, name);
}

std::optional<std::string> PublicCaseCatalog::normalize_host(std::string_view host) const {
  return catalog::catalog_normalize_host(*data_, host);
}

std::optional<std::string> PublicCaseCatalog::registrable_domain(std::string_view host) const {
  return catalog::catalog_registrable_domain(*data_, host);
}

bool PublicCaseCatalog::imitates_public_domain(std::string_view host) const {
  return catalog::catalog_imitates_public_domain(*data_, host);
}

std::optional<std::string> PublicCaseCatalog::domain_category(std::string_view host) const {
  return catalog::catalog_domain_category(*data_, host);
}

std::optional<std::string> PublicCaseCatalog::lookup_domain_label(std::string_view host) const {
  return catalog::catalog_lookup_domain_label(*data_, host);
}

AiResult<const CaseCatalog*> ai_case_catalog() {
  const catalog::CatalogData* data = catalog::catalog_get();
  // Checked before the static below is initialised, so a failed load builds no view and a later
  // call asks for the catalogue again.
  if (data == nullptr) return ai_error_from_catalog(CatalogFailure::kLoadFailed);
  // Initialised once, on the first call that gets data, even when threads race. It keeps a pointer
  // to that data, and callers receive a pointer they must not delete.
  static const PublicCaseCatalog view(*data);
  return static_cast<const CaseCatalog*>(&view);
}

}  // namespace velk::ai
