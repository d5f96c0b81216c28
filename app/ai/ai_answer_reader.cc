#include "app/ai/ai_answer_reader.h"

#include <algorithm>
#include <cctype>

namespace velk::app::ai {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace

AiAnswerReader::AiAnswerReader(std::size_t limit)
    : reader_(limit, AiTransportError::responseTooLarge,
              [limit](const http::HttpAnswerHead& head) -> std::optional<AiTransportError> {
                if (!head.sawStatus || head.statusMalformed || head.status != 200) {
                  return AiTransportError::invalidResponse;
                }
                if (!head.contentType || head.contentTypeRepeated ||
                    lower(*head.contentType).rfind("application/json", 0) != 0) {
                  return AiTransportError::invalidResponse;
                }
                if (head.contentLengthMalformed) return AiTransportError::invalidResponse;
                // An answer that says it is longer than the limit is refused before any byte
                // is read, with the same error as one that turns out longer.
                if (head.contentLength && *head.contentLength > limit) {
                  return AiTransportError::responseTooLarge;
                }
                return std::nullopt;
              }) {}

}  // namespace velk::app::ai
