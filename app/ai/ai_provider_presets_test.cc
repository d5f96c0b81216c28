/*
 * Checks the preset table and the endpoint-to-id lookup against literal values. One test compares
 * the table entry by entry, one checks the form of each base address, and one runs the lookup over
 * endpoints that match or narrowly miss. The tests change no state, so their order does not
 * matter.
 */
#include "app/ai/ai_provider_presets.h"

#include <gtest/gtest.h>

namespace velk::app::ai {
namespace {

TEST(AiProviderPresetsTest, ListInOrderWithTheirModels) {
  const auto presets = AiProviderPresets::all();
  // Stops the test on a wrong count, because indexing a span is unchecked and a shorter table
  // would be read past its end.
  ASSERT_EQ(presets.size(), 4u);
  // The parentheses around the Preset keep the commas in its braces from splitting the macro's
  // arguments.
  EXPECT_EQ(presets[0], (AiProviderPresets::Preset{"openai", "https://api.openai.com/v1", ""}));
  EXPECT_EQ(presets[1], (AiProviderPresets::Preset{
                            "ark", "https://ark.cn-beijing.volces.com/api/v3", "kimi-k3"}));
  EXPECT_EQ(presets[2], (AiProviderPresets::Preset{"deepseek", "https://api.deepseek.com/v1", ""}));
  EXPECT_EQ(presets[3],
            (AiProviderPresets::Preset{"ollama", "http://127.0.0.1:11434/v1", "qwen3:14b"}));
}

TEST(AiProviderPresetsTest, EveryBaseIsOneTheEndpointRuleKeepsAsItIs) {
  for (const auto& preset : AiProviderPresets::all()) {
    SCOPED_TRACE(preset.id);
    const std::string& base = preset.endpoint;
    // https, or plain http only to the loopback address.
    EXPECT_TRUE(base.rfind("https://", 0) == 0 || base.rfind("http://127.0.0.1:", 0) == 0);
    // providerID appends "/chat/completions" to the base, so a trailing slash here would match
    // only endpoints with a double slash.
    EXPECT_NE(base.back(), '/');
    EXPECT_EQ(base.find("/chat/completions"), std::string::npos);
    EXPECT_EQ(base.find_first_of("?# \t"), std::string::npos);
    // Lower-case scheme and host, as the rule writes them; a mixed-case base would never match
    // what the core stored.
    const std::string origin = base.substr(0, base.find('/', base.find("://") + 3));
    for (char c : origin) EXPECT_FALSE(c >= 'A' && c <= 'Z') << origin;
  }
}

// A match needs the exact base or the exact base plus path, so one extra character, as in
// "completionsX", already gives "custom".
TEST(AiProviderPresetsTest, ProviderIdOfAnEndpoint) {
  struct Case {
    std::string endpoint;
    std::string id;
  } cases[] = {
      {"https://api.openai.com/v1", "openai"},
      {"https://api.openai.com/v1/chat/completions", "openai"},
      {"https://api.openai.com/v1/chat/completions/", "custom"},
      {"https://api.openai.com/v1/", "custom"},
      {"https://api.openai.com/v1/chat/completionsX", "custom"},
      {"https://api.openai.com/v1/v1/chat/completions", "custom"},
      {"https://ark.cn-beijing.volces.com/api/v3/chat/completions", "ark"},
      {"https://ark.cn-shanghai.volces.com/api/v3/chat/completions", "custom"},
      {"https://api.deepseek.com/v1/chat/completions", "deepseek"},
      {"https://API.DEEPSEEK.COM/v1/chat/completions", "custom"},
      {" https://api.deepseek.com/v1", "custom"},
      {"http://127.0.0.1:11434/v1", "ollama"},
      {"http://127.0.0.1:11434/v1/chat/completions", "ollama"},
      {"http://localhost:11434/v1/chat/completions", "custom"},
      {"http://[::1]:11434/v1/chat/completions", "custom"},
      {"http://127.0.0.2:11434/v1/chat/completions", "custom"},
      {"https://127.0.0.1:11434/v1/chat/completions", "custom"},
      {"/chat/completions", "custom"},
      {"", "custom"},
  };
  for (const Case& c : cases) {
    // The quotes make a leading space or an empty endpoint visible in the failure message.
    EXPECT_EQ(AiProviderPresets::providerID(c.endpoint), c.id)
        << "endpoint \"" << c.endpoint << "\"";
  }
}

}  // namespace
}  // namespace velk::app::ai
