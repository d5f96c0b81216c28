#pragma once

// The catalogue's applications: is this program a known public application (by bundle
// identifier and signing team), which label may be shown for it outside the device, and is a
// text the label of a public application. Every comparison of identifiers and labels is
// byte-exact; there is no lookup by bundle identifier alone.
//
// A mask-term set holds the terms a user asked to keep private; anything that matches one
// (velk::matches_mask_term, the rule the AI case builder shares) is withheld.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/mask_terms.h"
#include "core/catalog/catalog.h"

namespace velk::catalog {

using velk::MaskTerms;

// The first application whose bundle and team identifiers equal the arguments, sensitive
// ones included (the caller decides what to disclose); null when there is none.
const PublicApp* catalog_find_app(const CatalogData& catalog, std::string_view bundle_id,
                                  std::string_view team_id);

// The label that may be disclosed for the program: none when either identifier matches a
// mask term, when no team identifier is given, or when no public (not sensitive) application
// with both identifiers has a label free of mask terms.
std::optional<std::string> catalog_public_app_label(const CatalogData& catalog,
                                                    std::string_view bundle_id,
                                                    std::optional<std::string_view> team_id,
                                                    const MaskTerms& mask_terms);

// True when some application that is not sensitive has exactly this label.
bool catalog_is_public_app_label(const CatalogData& catalog, std::string_view text);

// The number of applications that are not sensitive.
size_t catalog_public_app_count(const CatalogData& catalog);

}  // namespace velk::catalog
