#pragma once

// The profile cache's view of the process's public catalogue.

#include "core/ai/profile_cache.h"
#include "core/catalog/catalog.h"

namespace velk::ai {

// Answers from one loaded catalogue, which must outlive it.
class PublicProfileCatalog final : public ProfileCatalog {
 public:
  explicit PublicProfileCatalog(const catalog::CatalogData& data) : data_(&data) {}

  std::string_view version() const override;
  std::optional<std::string> public_app_label(std::string_view bundle_id, std::string_view team_id,
                                              const MaskTerms& terms) const override;
  std::optional<std::string> app_category(std::string_view bundle_id,
                                          std::string_view team_id) const override;
  std::optional<std::string> public_domain_for(std::string_view host,
                                               const MaskTerms& terms) const override;
  std::optional<std::string> domain_category(std::string_view domain) const override;

 private:
  const catalog::CatalogData* data_;
};

}  // namespace velk::ai
