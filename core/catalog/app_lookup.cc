#include "core/catalog/app_lookup.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace velk::catalog {
namespace {

std::string full_lower_case(std::string_view text) {
  // Root-locale mapping: the same result whatever the user's language (no Turkish dotless i).
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  unicode.toLower(icu::Locale::getRoot());
  std::string lower;
  unicode.toUTF8String(lower);
  return lower;
}

}  // namespace

const PublicApp* catalog_find_app(const CatalogData& catalog, std::string_view bundle_id,
                                  std::string_view team_id) {
  for (const PublicApp& app : catalog.applications) {
    if (app.bundle_id == bundle_id && app.team_id == team_id) return &app;
  }
  return nullptr;
}

bool catalog_matches_mask_term(const MaskTerms& mask_terms, std::string_view text) {
  if (mask_terms.empty()) return false;
  const std::string lower = full_lower_case(text);
  for (const std::string& term : mask_terms) {
    if (lower.find(term) != std::string::npos) return true;
  }
  return false;
}

std::optional<std::string> catalog_public_app_label(const CatalogData& catalog,
                                                    std::string_view bundle_id,
                                                    std::optional<std::string_view> team_id,
                                                    const MaskTerms& mask_terms) {
  if (catalog_matches_mask_term(mask_terms, bundle_id)) return std::nullopt;
  if (!team_id) return std::nullopt;
  if (catalog_matches_mask_term(mask_terms, *team_id)) return std::nullopt;
  for (const PublicApp& app : catalog.applications) {
    if (app.sensitive || app.bundle_id != bundle_id || app.team_id != *team_id) continue;
    if (catalog_matches_mask_term(mask_terms, app.label)) continue;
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
