// The readers of the maker's AI service's answers: the head and body reader, fed as libcurl
// feeds it (the input's lines up to the first empty one are the head, the rest the body in
// pieces sized by the body's own bytes), and the reader of the small JSON answers, fed the
// whole input. An accepted answer is exactly the body fed and within the limit; a refusal
// stays a refusal; an accepted JSON object reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "app/ai/ai_default_service_answer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using velk::app::ai::AiDefaultServiceAnswerReader;
  const std::string_view whole(reinterpret_cast<const char*>(data), size);

  if (const auto members = velk::app::ai::aiReadStringObject(whole)) {
    const auto parsed = nlohmann::json::parse(whole, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object() || parsed.size() != members->size()) {
      std::abort();
    }
    for (const auto& [name, value] : *members) {
      if (!parsed.contains(name) || parsed.at(name) != value) std::abort();
    }
  }

  std::string_view input = whole;
  constexpr size_t kLimit = 4096;  // small, so the fuzzer reaches it
  AiDefaultServiceAnswerReader reader(200, kLimit);
  while (!input.empty()) {
    const size_t end = input.find('\n');
    const std::string_view line =
        input.substr(0, end == std::string_view::npos ? input.size() : end + 1);
    input.remove_prefix(line.size());
    if (line == "\n" || line == "\r\n") break;
    reader.headLine(line);
  }
  std::string fed;
  bool refused = false;
  while (!input.empty()) {
    const size_t piece = std::min<size_t>(input.size(), 1 + static_cast<uint8_t>(input[0]) * 8);
    const std::string_view bytes = input.substr(0, piece);
    input.remove_prefix(piece);
    const bool kept = reader.body(bytes);
    if (refused && kept) std::abort();
    if (!kept) refused = true;
    if (kept) fed.append(bytes);
    if (kept == reader.error().has_value()) std::abort();
  }
  const auto outcome = reader.finish();
  if (const auto* body = std::get_if<std::string>(&outcome)) {
    if (refused || *body != fed || body->size() > kLimit) std::abort();
  } else if (!refused && !fed.empty()) {
    std::abort();
  }
  return 0;
}
