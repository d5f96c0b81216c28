#include "core/ai/endpoint.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ai/endpoint_url.h"

namespace velk::ai {
namespace {

struct NormalizeCase {
  std::string input;
  std::string expected;  // empty: refused
};

void PrintTo(const NormalizeCase& c, std::ostream* os) { *os << "\"" << c.input << "\""; }

class EndpointNormalizeTest : public ::testing::TestWithParam<NormalizeCase> {};

TEST_P(EndpointNormalizeTest, GivesTheChatCompletionsUrlOrRefuses) {
  const NormalizeCase& c = GetParam();
  AiResult<std::string> got = ai_endpoint_normalize(c.input);
  if (c.expected.empty()) {
    ASSERT_FALSE(got.ok()) << got.value();
    EXPECT_EQ(got.error(), AiErrorCode::kInvalidRequest);
  } else {
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got.value(), c.expected);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, EndpointNormalizeTest,
    ::testing::Values(
        NormalizeCase{"https://example.com", "https://example.com/v1/chat/completions"},
        NormalizeCase{"https://example.com/", "https://example.com/v1/chat/completions"},
        NormalizeCase{"https://example.com///", "https://example.com/v1/chat/completions"},
        NormalizeCase{"https://example.com/v1/", "https://example.com/v1/chat/completions"},
        NormalizeCase{"https://example.com/v1/chat/completions/",
                      "https://example.com/v1/chat/completions"},
        NormalizeCase{"https://example.com/chat/completions",
                      "https://example.com/chat/completions"},
        NormalizeCase{"https://example.com/openai", "https://example.com/openai/chat/completions"},
        NormalizeCase{"https://example.com/chat/completionsX",
                      "https://example.com/chat/completionsX/chat/completions"},
        NormalizeCase{"https://example.com/Chat/Completions",
                      "https://example.com/Chat/Completions/chat/completions"},
        NormalizeCase{"https://example.com/a/../v1/./", "https://example.com/v1/chat/completions"},
        NormalizeCase{"https://example.com/a/%2E%2e/v2", "https://example.com/v2/chat/completions"},
        NormalizeCase{"https://example.com/\xC3\xA9",
                      "https://example.com/%C3%A9/chat/completions"},
        NormalizeCase{"https://example.com/a\"b{c}",
                      "https://example.com/a%22b%7Bc%7D/chat/completions"},
        NormalizeCase{"https://example.com/a%20b", "https://example.com/a%20b/chat/completions"},
        NormalizeCase{"https:\\\\example.com\\v1", "https://example.com/v1/chat/completions"},
        NormalizeCase{"https:example.com", "https://example.com/v1/chat/completions"}));

INSTANTIATE_TEST_SUITE_P(
    SchemesHostsPorts, EndpointNormalizeTest,
    ::testing::Values(
        NormalizeCase{"HTTPS://API.Example.COM:443/V1",
                      "https://api.example.com/V1/chat/completions"},
        NormalizeCase{"https://example.com:8443", "https://example.com:8443/v1/chat/completions"},
        NormalizeCase{"https://example.com:", "https://example.com/v1/chat/completions"},
        NormalizeCase{"https://example.com:00443", "https://example.com/v1/chat/completions"},
        NormalizeCase{"https://example.com:80", "https://example.com:80/v1/chat/completions"},
        NormalizeCase{"https://B\xC3\xBC"
                      "cher.example/v1",
                      "https://xn--bcher-kva.example/v1/chat/completions"},
        NormalizeCase{"https://ex%41mple.com", "https://example.com/v1/chat/completions"},
        NormalizeCase{"https://[2001:DB8:0:0:0:0:0:1]:8443/",
                      "https://[2001:db8::1]:8443/v1/chat/completions"},
        NormalizeCase{"https://[1:0:0:2:0:0:0:3]", "https://[1:0:0:2::3]/v1/chat/completions"},
        NormalizeCase{"https://[::ffff:10.0.0.1]", "https://[::ffff:a00:1]/v1/chat/completions"},
        NormalizeCase{"https://10.1.2.3", "https://10.1.2.3/v1/chat/completions"},
        NormalizeCase{"https://0x0A.0.0.010", "https://10.0.0.8/v1/chat/completions"},
        NormalizeCase{"ftp://example.com", ""}, NormalizeCase{"file:///etc/passwd", ""},
        NormalizeCase{"javascript:alert(1)", ""}, NormalizeCase{"example.com/v1", ""},
        NormalizeCase{"https://", ""}, NormalizeCase{"https:///", ""},
        NormalizeCase{"https://:443/v1", ""}, NormalizeCase{"https://example.com:65536", ""},
        NormalizeCase{"https://example.com:4a", ""}, NormalizeCase{"https://exa<mple.com", ""},
        NormalizeCase{"https://exa%25mple.com", ""}, NormalizeCase{"https://999.1.1.1", ""},
        NormalizeCase{"https://1.2.3.4.5", ""}, NormalizeCase{"https://[::1", ""},
        NormalizeCase{"https://[1::2::3]", ""}, NormalizeCase{"https://[::1]x", ""},
        NormalizeCase{"https://\xFF.com", ""}, NormalizeCase{"https://a\xE2\x80\x8D.com", ""}));

INSTANTIATE_TEST_SUITE_P(
    PlainHttpOnlyToLoopback, EndpointNormalizeTest,
    ::testing::Values(
        NormalizeCase{"http://localhost:11434", "http://localhost:11434/v1/chat/completions"},
        NormalizeCase{"http://LOCALHOST/v1", "http://localhost/v1/chat/completions"},
        NormalizeCase{"http://127.0.0.1:8080/v1", "http://127.0.0.1:8080/v1/chat/completions"},
        NormalizeCase{"http://127.200.3.4", "http://127.200.3.4/v1/chat/completions"},
        NormalizeCase{"http://[::1]:8080", "http://[::1]:8080/v1/chat/completions"},
        NormalizeCase{"http://[0:0:0:0:0:0:0:1]", "http://[::1]/v1/chat/completions"},
        NormalizeCase{"http://localhost:80/x", "http://localhost/x/chat/completions"},
        NormalizeCase{"http://2130706433", "http://127.0.0.1/v1/chat/completions"},
        NormalizeCase{"http://0x7f.1", "http://127.0.0.1/v1/chat/completions"},
        NormalizeCase{"http://localhost.", ""}, NormalizeCase{"http://localhost.localdomain", ""},
        NormalizeCase{"http://192.168.1.10:8080", ""}, NormalizeCase{"http://10.0.0.1", ""},
        NormalizeCase{"http://128.0.0.1", ""}, NormalizeCase{"http://[::2]", ""},
        NormalizeCase{"http://[::ffff:127.0.0.1]", ""}, NormalizeCase{"http://example.com", ""}));

INSTANTIATE_TEST_SUITE_P(CredentialsQueriesWhiteSpace, EndpointNormalizeTest,
                         ::testing::Values(NormalizeCase{"https://user@example.com", ""},
                                           NormalizeCase{"https://user:secret@example.com", ""},
                                           NormalizeCase{"https://:secret@example.com", ""},
                                           NormalizeCase{"https://a@b@example.com", ""},
                                           NormalizeCase{"https://example.com/v1?", ""},
                                           NormalizeCase{"https://example.com/v1#", ""},
                                           NormalizeCase{"https://example.com?a=1", ""},
                                           NormalizeCase{"https://example.com#top", ""},
                                           NormalizeCase{" https://example.com", ""},
                                           NormalizeCase{"https://example.com ", ""},
                                           NormalizeCase{"https://example.com/a\tb", ""},
                                           NormalizeCase{"https://example.com/\n", ""},
                                           NormalizeCase{"https://example.com/\xC2\xA0", ""},
                                           NormalizeCase{"https://example.com/\xC2\x85", ""},
                                           NormalizeCase{"https://example.com/a\xE3\x80\x80"
                                                         "b",
                                                         ""},
                                           NormalizeCase{"https://example.com/\xE2\x80\xA8", ""},
                                           NormalizeCase{"", ""}));

TEST(EndpointNormalizeTest, LengthLimitComesBeforeParsing) {
  const std::string base = "https://example.com/";
  const std::string at_limit = base + std::string(kMaxEndpointBytes - base.size(), 'a');
  ASSERT_EQ(at_limit.size(), 2048u);
  AiResult<std::string> ok = ai_endpoint_normalize(at_limit);
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok.value(), at_limit + "/chat/completions");
  EXPECT_FALSE(ai_endpoint_normalize(at_limit + "a").ok());
}

TEST(EndpointNormalizeTest, SameTextSameResult) {
  const std::string input = "https://Example.com:8443/a/./b/";
  AiResult<std::string> first = ai_endpoint_normalize(input);
  ASSERT_TRUE(first.ok());
  // The result is itself a fixed point of the rule.
  AiResult<std::string> again = ai_endpoint_normalize(first.value());
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(first.value(), "https://example.com:8443/a/b/chat/completions");
  EXPECT_EQ(again.value(), first.value());
}

Configuration byos(std::string endpoint, std::string model = "gpt-4o-mini") {
  Configuration c = ai_configuration_default();
  c.enabled = true;
  c.provider = core::AiProvider::kByos;
  c.endpoint = std::move(endpoint);
  c.model_id = std::move(model);
  return c;
}

TEST(EndpointValidateTest, GateChecksInOrder) {
  Configuration off = byos("not a url");
  off.enabled = false;
  EXPECT_EQ(ai_endpoint_validate(off).error(), AiErrorCode::kDisabled);

  Configuration velk = byos("not a url");
  velk.provider = core::AiProvider::kVelk;
  EXPECT_EQ(ai_endpoint_validate(velk).error(), AiErrorCode::kServiceUnavailable);
  EXPECT_EQ(ai_error_text(AiErrorCode::kServiceUnavailable),
            "ai.service_unavailable: the default service is not ready");

  EXPECT_EQ(ai_endpoint_validate(byos("http://192.168.0.2")).error(), AiErrorCode::kInvalidRequest);
  AiResult<std::string> ok = ai_endpoint_validate(byos("https://api.example.com/openai"));
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok.value(), "https://api.example.com/openai/chat/completions");
}

TEST(ConfigurationValidateTest, DailyCaseLimitBounds) {
  for (uint32_t limit : {0u, 201u, 4'000'000'000u}) {
    Configuration c = byos("https://example.com");
    c.daily_case_limit = limit;
    EXPECT_EQ(ai_configuration_validate(c).error(), AiErrorCode::kInvalidRequest) << limit;
  }
  for (uint32_t limit : {1u, 200u}) {
    Configuration c = byos("https://example.com");
    c.daily_case_limit = limit;
    AiResult<Configuration> got = ai_configuration_validate(c);
    ASSERT_TRUE(got.ok()) << limit;
    EXPECT_EQ(got->daily_case_limit, limit);
  }
}

TEST(ConfigurationValidateTest, ModelIdOnlyForOwnService) {
  const std::string allowed = "azAZ09-./:_";
  std::string longest;
  while (longest.size() < 128) longest += allowed[longest.size() % allowed.size()];
  struct Case {
    std::string model;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {longest, true},    {"m", true},           {longest + "a", false}, {"", false},
      {"gpt 4", false},   {"gpt@4", false},      {"gpt+4", false},       {"gpt\xC3\xA9", false},
      {"model\n", false}, {"org/model:1", true},
  };
  for (const Case& c : cases) {
    AiResult<Configuration> got = ai_configuration_validate(byos("https://example.com", c.model));
    EXPECT_EQ(got.ok(), c.accepted) << c.model;
    if (got.ok()) {
      EXPECT_EQ(got->model_id, c.model);
    }
  }
}

TEST(ConfigurationValidateTest, OwnServiceEndpointIsNormalisedOrRefused) {
  AiResult<Configuration> got = ai_configuration_validate(byos("HTTPS://Example.com:443"));
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->endpoint, "https://example.com/v1/chat/completions");
  EXPECT_FALSE(ai_configuration_validate(byos("http://example.com")).ok());
}

TEST(ConfigurationValidateTest, StoredEndpointMustPassTheRuleAgain) {
  // 2,048 bytes pass the rule, but the normalised form (2,065 bytes) would not pass it again
  // when a request is prepared, so the configuration is refused rather than stored unusable.
  const std::string base = "https://example.com/";
  const std::string at_limit = base + std::string(kMaxEndpointBytes - base.size(), 'a');
  ASSERT_TRUE(ai_endpoint_normalize(at_limit).ok());
  EXPECT_EQ(ai_configuration_validate(byos(at_limit)).error(), AiErrorCode::kInvalidRequest);
  const std::string fits = base + std::string(kMaxEndpointBytes - base.size() - 17, 'a');
  AiResult<Configuration> got = ai_configuration_validate(byos(fits));
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->endpoint.size(), kMaxEndpointBytes);
  EXPECT_TRUE(ai_endpoint_validate(got.value()).ok());
}

TEST(ConfigurationValidateTest, MakersServiceGetsItsOriginAndNoModel) {
  Configuration c = byos("javascript: anything at all", "bad model id!");
  c.provider = core::AiProvider::kVelk;
  c.enabled = true;
  c.daily_leads_enabled = false;
  AiResult<Configuration> got = ai_configuration_validate(c);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->endpoint, kVelkServiceEndpoint);
  EXPECT_EQ(got->model_id, "");
  EXPECT_TRUE(got->enabled);
  EXPECT_FALSE(got->daily_leads_enabled);
}

TEST(ConfigurationValidateTest, MaskListKeptAsGiven) {
  Configuration c = byos("https://example.com");
  c.always_mask = {" Foo ", "foo", "Bar"};
  AiResult<Configuration> got = ai_configuration_validate(c);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->always_mask, c.always_mask);

  c.always_mask = {"ok", " \t\xE3\x80\x80 "};
  EXPECT_FALSE(ai_configuration_validate(c).ok());
  c.always_mask = {std::string(254, 'a')};
  EXPECT_FALSE(ai_configuration_validate(c).ok());
}

TEST(AlwaysMaskTermsTest, TrimsAndLowerCasesByUnicodeRules) {
  AiResult<MaskTerms> got = ai_always_mask_terms({" Foo ", "foo",
                                                  "\xE3\x80\x80"
                                                  "BAR\xC2\xA0",
                                                  "\xE1\xBA\x9E", "\xC4\xB0stanbul", "\xCE\xA3"});
  ASSERT_TRUE(got.ok());
  // U+1E9E lower-cases to U+00DF; U+0130 to "i" and a combining dot above (full mapping).
  const MaskTerms expected = {"bar", "foo", "\xC3\x9F", "i\xCC\x87stanbul", "\xCF\x83"};
  EXPECT_EQ(got.value(), expected);
}

TEST(AlwaysMaskTermsTest, LengthAndCountBounds) {
  EXPECT_TRUE(ai_always_mask_terms({" " + std::string(253, 'a') + " "}).ok());
  EXPECT_FALSE(ai_always_mask_terms({std::string(254, 'a')}).ok());
  // Lower-casing can lengthen a term: 85 U+0130 (170 bytes) become 255 bytes.
  std::string dotted;
  for (int i = 0; i < 85; ++i) dotted += "\xC4\xB0";
  EXPECT_FALSE(ai_always_mask_terms({dotted}).ok());
  EXPECT_FALSE(ai_always_mask_terms({""}).ok());
  EXPECT_FALSE(ai_always_mask_terms({"\xFF"}).ok());
  EXPECT_TRUE(ai_always_mask_terms({}).ok());

  std::vector<std::string> terms;
  for (int i = 0; i < 1024; ++i) terms.push_back("t" + std::to_string(i));
  EXPECT_TRUE(ai_always_mask_terms(terms).ok());
  std::vector<std::string> repeat_after_full = terms;
  repeat_after_full.push_back("t0");
  EXPECT_FALSE(ai_always_mask_terms(repeat_after_full).ok());
  std::vector<std::string> with_duplicate = terms;
  with_duplicate[1] = "T0";
  with_duplicate.push_back("extra");
  AiResult<MaskTerms> got = ai_always_mask_terms(with_duplicate);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->size(), 1024u);
}

TEST(WebUrlTest, HostKinds) {
  struct Case {
    std::string input;
    UrlHostKind kind;
    std::string host;
  };
  const std::vector<Case> cases = {
      {"https://Example.COM", UrlHostKind::kDomain, "example.com"},
      {"https://1.2.3.4", UrlHostKind::kIpv4, "1.2.3.4"},
      {"https://1.2.3.4.", UrlHostKind::kIpv4, "1.2.3.4"},
      {"https://0300.0250.1", UrlHostKind::kIpv4, "192.168.0.1"},
      {"https://4294967295", UrlHostKind::kIpv4, "255.255.255.255"},
      {"https://[::]", UrlHostKind::kIpv6, "[::]"},
      {"https://[1:2:3:4:5:6:7:8]", UrlHostKind::kIpv6, "[1:2:3:4:5:6:7:8]"},
      {"https://[1:0:2:0:0:3:0:0]", UrlHostKind::kIpv6, "[1:0:2::3:0:0]"},
      {"https://a..b", UrlHostKind::kDomain, "a..b"},
      {"https://-x-.example", UrlHostKind::kDomain, "-x-.example"},
  };
  for (const Case& c : cases) {
    std::optional<ParsedUrl> url = parse_web_url(c.input);
    ASSERT_TRUE(url.has_value()) << c.input;
    EXPECT_EQ(url->host_kind, c.kind) << c.input;
    EXPECT_EQ(url->host, c.host) << c.input;
  }
  EXPECT_FALSE(parse_web_url("https://4294967296").has_value());
  EXPECT_FALSE(parse_web_url("https://1.2.3.09").has_value());
  EXPECT_FALSE(parse_web_url("https://[1:2:3:4:5:6:7:8:9]").has_value());
  EXPECT_FALSE(parse_web_url("https://[1:2:3:4:5:6:1.2.3.4:5]").has_value());
}

}  // namespace
}  // namespace velk::ai
