#pragma once

// A destination host against the catalogue: its service category, whether it touches a
// sensitive area, whether its registrable domain is a popular public site that may be named
// outside the device, and whether it imitates such a site by one edit. None of these fails:
// an invalid host gives nothing or false.

#include <optional>
#include <string>
#include <string_view>

#include "core/catalog/app_lookup.h"
#include "core/catalog/catalog.h"

namespace velk::catalog {

// True when `name` (used as given) is in the public domains and is not sensitive.
bool catalog_is_public_domain(const CatalogData& catalog, std::string_view name);

// The registrable domain of the host when it may be disclosed: neither the normalized host
// nor its registrable domain matches a mask term, the domain is not sensitive, and it is a
// public domain.
std::optional<std::string> catalog_public_domain_for(const CatalogData& catalog,
                                                     std::string_view host,
                                                     const MaskTerms& mask_terms);

struct DomainCategoryRef {
  std::string_view key;       // the matching catalogue key
  std::string_view category;  // its service category
};

// The longest category key that equals the normalized host or is a dot-separated suffix of
// it. The views stay valid as long as the catalogue.
std::optional<DomainCategoryRef> catalog_domain_category_ref(const CatalogData& catalog,
                                                             std::string_view host);

// An owned copy of the category of catalog_domain_category_ref.
std::optional<std::string> catalog_domain_category(const CatalogData& catalog,
                                                   std::string_view host);

// True when the host's registrable domain is not itself public but lies one edit (one byte
// substituted, inserted or deleted, or two adjacent bytes swapped) from a public domain that
// is not sensitive.
bool catalog_imitates_public_domain(const CatalogData& catalog, std::string_view host);

}  // namespace velk::catalog
