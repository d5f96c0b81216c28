/*
 * Checks the process's loaded catalogue through two views: the case layer's own catalogue, against
 * which a connection-test probe is built and pseudonymized, and a `PublicCaseCatalog` wrapped
 * directly around the same data. The second test compares that view's answers with the catalogue's
 * entries and lookup functions, then tries two identifiers it must not know.
 */
#include "core/ai/public_catalog.h"

#include <gtest/gtest.h>

#include "core/ai/case_builder.h"
#include "core/ai/probe_case.h"
#include "core/catalog/domain_lookup.h"

namespace velk::ai {
namespace {

// The shipped catalogue through the case layer's view: it loads, its version goes into
// every case, and the connection-test probe passes the outbound validation against it.
TEST(PublicCatalogTest, ShippedCatalogueServesTheProbeCase) {
  AiResult<const CaseCatalog*> catalog = ai_case_catalog();
  ASSERT_TRUE(catalog.ok()) << ai_error_text(catalog.error());
  const CaseCatalog& view = *catalog.value();
  ASSERT_NE(catalog::catalog_get(), nullptr);
  EXPECT_EQ(view.version(), catalog::catalog_get()->version);

  const MaskTerms terms;
  AiResult<BuiltCase> probe =
      pseudonymize_case(PseudonymTable(view, terms), ai_build_probe_case(1'765'000'000'000));
  ASSERT_TRUE(probe.ok()) << ai_error_text(probe.error());
  // Searching for the quoted key and value together ties the version to its member, so the same
  // text elsewhere in the case would not satisfy the test.
  EXPECT_NE(probe->text.find(std::string("\"allowlist_version\":\"") + std::string(view.version()) +
                             "\""),
            std::string::npos);
}

TEST(PublicCatalogTest, ViewAgreesWithTheCatalogueOnItsApplicationsAndDomains) {
  const catalog::CatalogData* data = catalog::catalog_get();
  ASSERT_NE(data, nullptr);
  const PublicCaseCatalog view(*data);
  const MaskTerms none;
  for (const catalog::PublicApp& app : data->applications) {
    SCOPED_TRACE(app.bundle_id);
    // A sensitive application passes whatever the view answers, so this demands a public bundle id
    // only from the others.
    EXPECT_EQ(view.is_public_app_bundle_id(app.bundle_id) || app.sensitive, true);
    if (!app.sensitive) {
      EXPECT_TRUE(view.is_public_app_team_id(app.team_id));
      EXPECT_TRUE(view.is_public_app_label(app.label));
    }
  }
  for (const std::string& domain : data->public_domains) {
    SCOPED_TRACE(domain);
    EXPECT_EQ(view.is_public_domain(domain), catalog::catalog_is_public_domain(*data, domain));
    // A host one label below a public domain must resolve the same way through the view and
    // through the direct lookup.
    EXPECT_EQ(view.public_domain_for("tenant." + domain, none),
              catalog::catalog_public_domain_for(*data, "tenant." + domain, none));
  }
  EXPECT_FALSE(view.is_public_app_team_id("NOT-A-TEAM"));
  EXPECT_FALSE(view.is_public_app_bundle_id("org.nobody.nothing"));
}

}  // namespace
}  // namespace velk::ai
