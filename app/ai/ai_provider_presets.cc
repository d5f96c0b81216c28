#include "app/ai/ai_provider_presets.h"

#include <array>

namespace velk::app::ai {

std::span<const AiProviderPresets::Preset> AiProviderPresets::all() {
  // Each public provider's published base for the OpenAI-compatible API; the local Ollama
  // server on the IPv4 loopback address, which the core's endpoint rule takes over plain HTTP.
  static const std::array<Preset, 4> presets = {{
      {"openai", "https://api.openai.com/v1", ""},
      {"ark", "https://ark.cn-beijing.volces.com/api/v3", "kimi-k3"},
      {"deepseek", "https://api.deepseek.com/v1", ""},
      {"ollama", "http://127.0.0.1:11434/v1", "qwen3:14b"},
  }};
  return presets;
}

std::string AiProviderPresets::providerID(std::string_view endpoint) {
  constexpr std::string_view kChatPath = "/chat/completions";
  for (const Preset& preset : all()) {
    if (endpoint == preset.endpoint) return preset.id;
    if (endpoint.size() == preset.endpoint.size() + kChatPath.size() &&
        endpoint.substr(0, preset.endpoint.size()) == preset.endpoint &&
        endpoint.substr(preset.endpoint.size()) == kChatPath) {
      return preset.id;
    }
  }
  return "custom";
}

}  // namespace velk::app::ai
