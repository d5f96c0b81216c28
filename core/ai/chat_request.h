#pragma once

// The body of a request to the user's own chat-completions service, byte for byte: the fixed
// system prompt, the case JSON text as the user message, the model id and a strict
// JSON-schema answer format. The same configuration and case always give the same bytes; the
// session relies on that when it rebuilds the body before sending and compares.
//
// JSON written here is compact, object members in ascending byte order of their names,
// strings with `"` and `\` escaped, the five short control escapes (\b \t \n \f \r), other
// characters below U+0020 as \u00xx in lower-case hexadecimal, everything else (U+007F and
// non-ASCII included) as its UTF-8 bytes.

#include <string>
#include <string_view>

#include "core/ai/ai_error.h"
#include "core/ai/stored_session_records.h"
#include "core/ai/validate.h"

namespace velk::ai {

inline constexpr size_t kMaxChatRequestBytes = 65'536;

// The system message's content (2,295 bytes, eight lines each ended by a line feed).
std::string_view ai_wire_system_prompt();
// The answer schema as written in the body (757 bytes).
std::string_view ai_wire_answer_schema();
// The prompt version stored with every assessment.
inline constexpr std::string_view kPromptVersion = "velk-ai-2.7";

// Appends `text` as a JSON string (with its quotation marks) by the rules above.
void append_chat_json_string(std::string& out, std::string_view text);

// The body for the case JSON text: ai.disabled when AI is off, ai.service_unavailable for the
// maker's service, ai.invalid_request when the endpoint fails its rule or the body would be
// longer than 65,536 bytes.
AiResult<std::string> ai_wire_build_chat_request(const Configuration& configuration,
                                                 std::string_view case_json);
inline AiResult<std::string> ai_wire_build_chat_request(const Configuration& configuration,
                                                        const ValidatedCase& validated) {
  return ai_wire_build_chat_request(configuration, validated.text);
}

}  // namespace velk::ai
