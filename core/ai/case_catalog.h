#pragma once

// What the AI case layer reads of the public catalogue of applications and domains: which
// names may appear in clear, the version every case carries, and the look-ups behind the
// coarse host attributes. An interface so that the privacy layer does not depend on how
// the catalogue is built or loaded; the catalogue component provides the real one, tests
// a small fixture. Host-name operations normalise the name first (trailing dots removed,
// internationalised labels to ASCII, lower case, 1 to 253 bytes); a name that does not
// normalise gives nothing.

#include <optional>
#include <string>
#include <string_view>

#include "core/base/mask_terms.h"

namespace velk::ai {

// The user's always-mask terms as one ordered set.
using velk::MaskTerms;

class CaseCatalog {
 public:
  virtual ~CaseCatalog() = default;

  // The catalogue's version text, copied into every case as `allowlist_version`.
  virtual std::string_view version() const = 0;

  // The label of the first application that is not sensitive, whose bundle and team
  // identifiers equal the given ones and whose label matches no term; nothing without a
  // team identifier or when either identifier matches a term.
  virtual std::optional<std::string> public_app_label(std::string_view bundle_id,
                                                      std::optional<std::string_view> team_id,
                                                      const MaskTerms& terms) const = 0;
  // Whether some application that is not sensitive has exactly this label.
  virtual bool is_public_app_label(std::string_view label) const = 0;
  // Whether some application that is not sensitive carries this team identifier.
  virtual bool is_public_app_team_id(std::string_view team_id) const = 0;
  // Whether some application that is not sensitive carries this bundle identifier.
  virtual bool is_public_app_bundle_id(std::string_view bundle_id) const = 0;

  // The host's registrable domain when it is one of the public domains and neither the
  // name nor the domain matches a term or is sensitive; else nothing.
  virtual std::optional<std::string> public_domain_for(std::string_view host,
                                                       const MaskTerms& terms) const = 0;
  // Whether the name is exactly a public domain and not sensitive nor under a sensitive one.
  virtual bool is_public_domain(std::string_view name) const = 0;
  virtual std::optional<std::string> normalize_host(std::string_view host) const = 0;
  virtual std::optional<std::string> registrable_domain(std::string_view host) const = 0;
  // Whether the host's registrable domain is one character edit from a public domain.
  virtual bool imitates_public_domain(std::string_view host) const = 0;
  // The catalogue's category of the host, found by walking its suffixes.
  virtual std::optional<std::string> domain_category(std::string_view host) const = 0;
  // The last label of the normalised name when it is a known top-level label.
  virtual std::optional<std::string> lookup_domain_label(std::string_view host) const = 0;
};

// The always-mask test (the catalogue's look-ups use the same one): the text, lower-cased,
// equals a term, ends with "." and a term, or holds a term anywhere (in effect: holds a term;
// an empty term matches everything).
using velk::matches_mask_term;

}  // namespace velk::ai
