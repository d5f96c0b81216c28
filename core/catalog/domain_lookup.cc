/*
 * Matches a destination name against the lists held in CatalogData. Functions that take a host
 * normalize it first and return nothing or false if that fails, while the two that take a name
 * compare its bytes as they come. The sensitive check is the shared gate: membership, disclosure
 * and lookalike detection each consult it, so a public entry that is also sensitive counts for
 * none of them.
 */
#include "core/catalog/domain_lookup.h"

#include "core/catalog/domain_name.h"

namespace velk::catalog {
namespace {

// Whether r lies exactly one edit from d (optimal string alignment limited to 1), given r != d
// and lengths within one byte of each other.
bool one_edit_apart(std::string_view r, std::string_view d) {
  // p stops at the first differing byte, or at the end of the shorter string when that is a prefix
  // of the other. For "abxd.t" and "abcd.t" p is 2, and the tails after it, "d.t", agree.
  size_t p = 0;
  const size_t shorter = std::min(r.size(), d.size());
  while (p < shorter && r[p] == d[p]) ++p;
  if (r.size() == d.size()) {
    if (p == r.size()) return false;  // equal
    if (r.substr(p + 1) == d.substr(p + 1)) return true;
    // A swap: "abdc.t" against "abcd.t" has p = 2, where "dc" faces "cd" and ".t" follows in both.
    // The bound comes first because p may be the last byte.
    return p + 1 < r.size() && r[p] == d[p + 1] && r[p + 1] == d[p] &&
           r.substr(p + 2) == d.substr(p + 2);
  }
  if (d.size() == r.size() + 1) return r.substr(p) == d.substr(p + 1);
  return r.substr(p + 1) == d.substr(p);  // r is one byte longer
}

}  // namespace

bool catalog_is_sensitive_domain(const CatalogData& catalog, std::string_view name) {
  for (const std::string& entry : catalog.sensitive_domains) {
    if (name == entry) return true;
    // The dot test keeps matches on label boundaries: entry "private.t" covers "a.private.t" but
    // not "xprivate.t". The strict size test keeps the index from wrapping below zero.
    if (name.size() > entry.size() && name.ends_with(entry) &&
        name[name.size() - entry.size() - 1] == '.') {
      return true;
    }
  }
  for (const std::string& pattern : catalog.sensitive_patterns) {
    if (name.find(pattern) != std::string_view::npos) return true;
  }
  return false;
}

bool catalog_is_public_domain(const CatalogData& catalog, std::string_view name) {
  return catalog.public_domains.contains(name) && !catalog_is_sensitive_domain(catalog, name);
}

std::optional<std::string> catalog_public_domain_for(const CatalogData& catalog,
                                                     std::string_view host,
                                                     const MaskTerms& mask_terms) {
  const std::optional<std::string> name = catalog_normalize_domain(host);
  if (!name) return std::nullopt;
  std::optional<std::string> registrable = registrable_domain_of_normalized(catalog, *name);
  if (!registrable) return std::nullopt;
  // The full name is tested too, since a term may sit in a label that the registrable domain
  // drops, as "secret" does in "secret.abcd.t".
  if (matches_mask_term(mask_terms, *name) || matches_mask_term(mask_terms, *registrable)) {
    return std::nullopt;
  }
  if (catalog_is_sensitive_domain(catalog, *registrable)) return std::nullopt;
  if (!catalog.public_domains.contains(*registrable)) return std::nullopt;
  return registrable;
}

std::optional<DomainCategoryRef> catalog_domain_category_ref(const CatalogData& catalog,
                                                             std::string_view host) {
  const std::optional<std::string> name = catalog_normalize_domain(host);
  if (!name || catalog.domain_categories.empty()) return std::nullopt;
  const std::string_view n = *name;
  std::optional<DomainCategoryRef> best;
  for (const auto& [key, category] : catalog.domain_categories) {
    const bool matches = n == key || (n.size() > key.size() && n.ends_with(key) &&
                                      n[n.size() - key.size() - 1] == '.');
    // Matching keys are all suffixes of n, so two different ones cannot have the same length and
    // iteration order does not matter. For "b.a.k.t", "a.k.t" (5 bytes) beats "k.t" (3).
    if (matches && (!best || key.size() > best->key.size()))
      best = DomainCategoryRef{key, category};
  }
  return best;
}

std::optional<std::string> catalog_domain_category(const CatalogData& catalog,
                                                   std::string_view host) {
  const std::optional<DomainCategoryRef> ref = catalog_domain_category_ref(catalog, host);
  if (!ref) return std::nullopt;
  return std::string(ref->category);
}

bool catalog_imitates_public_domain(const CatalogData& catalog, std::string_view host) {
  const std::optional<std::string> r = catalog_registrable_domain(catalog, host);
  if (!r) return false;
  if (catalog.public_domains.contains(*r)) return false;
  for (const std::string& d : catalog.public_domains) {
    // Sizes are unsigned, so the smaller is subtracted from the larger. one_edit_apart relies on a
    // gap of at most 1 and on unequal strings.
    const size_t gap = d.size() > r->size() ? d.size() - r->size() : r->size() - d.size();
    if (gap > 1 || d == *r) continue;
    if (one_edit_apart(*r, d) && !catalog_is_sensitive_domain(catalog, d)) return true;
  }
  return false;
}

}  // namespace velk::catalog
