#pragma once

// The catalogue as the flow rules read it (risk::CatalogLookup), over a built CatalogData.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core/catalog/catalog.h"
#include "core/risk/catalog_interface.h"

namespace velk::catalog {

class CatalogView final : public risk::CatalogLookup {
 public:
  // The catalogue must outlive the view.
  explicit CatalogView(const CatalogData& catalog) : catalog_(catalog) {}

  std::optional<std::span<const uint16_t>> find_app_usual_ports(
      std::string_view bundle_id, std::string_view team_id) const override;
  std::optional<std::string_view> domain_category(std::string_view host) const override;

 private:
  const CatalogData& catalog_;
};

// The process's catalogue for the rules: the view of catalog_get(), or null while the
// catalogue is unavailable (its build failed).
const risk::CatalogLookup* catalog_lookup_get();

// catalog_lookup_get as a rule's catalogue source.
risk::CatalogSource catalog_source();

}  // namespace velk::catalog
