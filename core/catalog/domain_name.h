#pragma once

// Host names in one canonical form, and the registrable domain of a host (the part a person
// or organisation registers, one label below its public suffix) from the suffix rules the
// catalogue loaded.
//
// A normalized name is 1 to 253 bytes of ASCII labels joined by single dots; each label is 1
// to 63 characters of a-z, 0-9 and "-", neither beginning nor ending with "-". No trailing
// dot, never an IP address; non-ASCII labels appear in Punycode ("xn--").

#include <optional>
#include <string>
#include <string_view>

#include "core/catalog/catalog.h"

namespace velk::catalog {

// Strips trailing ASCII full stops, converts with UTS #46 ToASCII (nontransitional),
// lower-cases and checks the result as above. Nothing when any step refuses the text.
std::optional<std::string> catalog_normalize_domain(std::string_view text);

// The same as catalog_normalize_domain; the catalogue is not consulted.
std::optional<std::string> catalog_normalize_host(const CatalogData& catalog,
                                                  std::string_view text);

// The registrable domain of the text, or nothing for an invalid name, an address, a
// single-label name, a public suffix itself, or a name under a top-level label that no rule
// names (the list's implicit "*" rule is not applied). Exception rules prevail over every
// normal or wildcard rule.
std::optional<std::string> catalog_registrable_domain(const CatalogData& catalog,
                                                      std::string_view text);

// The last label of the normalized text when that label is itself a normal suffix rule.
std::optional<std::string> catalog_lookup_domain_label(const CatalogData& catalog,
                                                       std::string_view text);

// The registrable domain of a name that is already normalized (no checks are repeated).
std::optional<std::string> registrable_domain_of_normalized(const CatalogData& catalog,
                                                            std::string_view name);

}  // namespace velk::catalog
