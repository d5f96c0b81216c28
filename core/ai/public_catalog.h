#pragma once

// The case layer's view of the process's public catalogue.

#include "core/ai/ai_error.h"
#include "core/ai/case_catalog.h"
#include "core/catalog/catalog.h"

namespace velk::ai {

// Answers the case layer's questions from one loaded catalogue, which must outlive it.
class PublicCaseCatalog final : public CaseCatalog {
 public:
  explicit PublicCaseCatalog(const catalog::CatalogData& data) : data_(&data) {}

  std::string_view version() const override;
  std::optional<std::string> public_app_label(std::string_view bundle_id,
                                              std::optional<std::string_view> team_id,
                                              const MaskTerms& terms) const override;
  bool is_public_app_label(std::string_view label) const override;
  bool is_public_app_team_id(std::string_view team_id) const override;
  bool is_public_app_bundle_id(std::string_view bundle_id) const override;
  std::optional<std::string> public_domain_for(std::string_view host,
                                               const MaskTerms& terms) const override;
  bool is_public_domain(std::string_view name) const override;
  std::optional<std::string> normalize_host(std::string_view host) const override;
  std::optional<std::string> registrable_domain(std::string_view host) const override;
  bool imitates_public_domain(std::string_view host) const override;
  std::optional<std::string> domain_category(std::string_view host) const override;
  std::optional<std::string> lookup_domain_label(std::string_view host) const override;

 private:
  const catalog::CatalogData* data_;
};

// The process's catalogue as the case layer sees it, built on first use; a catalogue that
// failed to load is ai.catalog_unavailable.
AiResult<const CaseCatalog*> ai_case_catalog();

}  // namespace velk::ai
