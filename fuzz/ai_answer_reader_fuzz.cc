// The reader of the answers of the user's own AI service, fed as libcurl feeds it: the input's
// lines up to the first empty one are the head, the rest is the body, cut into pieces whose
// sizes come from the body's own bytes. Whatever the bytes, an accepted answer is exactly the
// body fed and never longer than the limit, and a refusal stays a refusal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/ai/ai_answer_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using velk::app::ai::AiAnswerReader;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  constexpr std::size_t kLimit = 4096;  // small, so the fuzzer reaches it
  AiAnswerReader reader(kLimit);
  while (!input.empty()) {
    const std::size_t end = input.find('\n');
    const std::string_view line =
        input.substr(0, end == std::string_view::npos ? input.size() : end + 1);
    input.remove_prefix(line.size());
    if (line == "\n" || line == "\r\n") break;
    reader.headLine(line);
  }
  std::string fed;
  bool refused = false;
  while (!input.empty()) {
    const std::size_t piece =
        std::min<std::size_t>(input.size(), 1 + static_cast<uint8_t>(input[0]) * 8);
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
