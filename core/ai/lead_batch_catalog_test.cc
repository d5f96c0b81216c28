/*
 * Checks destination keys against the real suffix catalog instead of a test double. One table
 * pairs host names and addresses with the name expected after the program's id, and each row goes
 * through novelty_key_for_destination.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/ai/lead_batch.h"
#include "core/ai/public_catalog.h"

namespace velk::ai {
namespace {

core::ApplicationIdentity app_named(std::string stable_id) {
  core::ApplicationIdentity app;
  app.stable_id = std::move(stable_id);
  return app;
}

core::NetworkFlow flow_to(std::optional<std::string> host, IpAddress ip) {
  core::NetworkFlow f;
  f.application = app_named("com.example.app");
  f.destination.hostname = std::move(host);
  f.destination.ip_address = ip;
  return f;
}

// Destination keys through the shipped Public Suffix List: subdomains under a two-label suffix
// share the key of their registrable domain.
TEST(LeadBatchCatalogTest, DestinationKeysFollowThePublicSuffixList) {
  AiResult<const CaseCatalog*> catalog = ai_case_catalog();
  // The catalog may fail to load; stopping here avoids reading a value that is not there.
  ASSERT_TRUE(catalog.ok()) << ai_error_text(catalog.error());
  const IpAddress v4 = IpAddress::v4(192, 0, 2, 1);
  std::array<uint8_t, 16> v6{};
  // These bytes spell 2001:db8::1, the text expected where the address stands in for the domain.
  v6[0] = 0x20, v6[1] = 0x01, v6[2] = 0x0d, v6[3] = 0xb8, v6[15] = 1;
  // The zero byte is added as a char because a C string literal would end at it.
  const std::string app = std::string("com.example.app") + '\0';
  struct Case {
    std::optional<std::string> host;
    IpAddress ip;
    std::string name;
  } cases[] = {
      {"a.example.co.uk", v4, "example.co.uk"},
      {"b.example.co.uk", v4, "example.co.uk"},
      {"B.Example.CO.UK.", v4, "example.co.uk"},
      {"co.uk", v4, "192.0.2.1"},  // a public suffix itself has no registrable domain
      {std::nullopt, IpAddress::v6(v6), "2001:db8::1"},
      {"localhost", IpAddress::v6(v6), "2001:db8::1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host.value_or("(none)"));
    EXPECT_EQ(novelty_key_for_destination(flow_to(c.host, c.ip), *catalog.value()), app + c.name);
  }
}

}  // namespace
}  // namespace velk::ai
