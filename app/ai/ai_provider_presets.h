#pragma once

// The ready-made OpenAI-compatible services the AI settings offer beside a custom endpoint,
// and the rule that tells which of them a stored endpoint is.

#include <span>
#include <string>
#include <string_view>

namespace velk::app::ai {

struct AiProviderPresets {
  struct Preset {
    std::string id;
    // The service's base, without a trailing slash and without the chat-completions path
    // (the core's endpoint rule appends "/chat/completions" when it is saved).
    std::string endpoint;
    // Empty when the model is the user's to name.
    std::string model;

    friend bool operator==(const Preset&, const Preset&) = default;
  };

  // In the order the settings list them: "openai", "ark", "deepseek", "ollama".
  static std::span<const Preset> all();

  // The id of the preset whose base is `endpoint`, or whose base followed by
  // "/chat/completions" is; else "custom". Texts are compared exactly: no trimming, no case
  // folding, no trailing-slash allowance.
  static std::string providerID(std::string_view endpoint);
};

}  // namespace velk::app::ai
