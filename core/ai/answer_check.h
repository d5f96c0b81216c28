#pragma once

// The checks a model's answer passes before the core stores it. The answer is untrusted text
// that will be shown beside the user's own findings: it is bounded and read as an
// `Assessment`, and every free text in it goes through one check that lets nothing pass that
// could become a link, markup, a script or an identity the case does not hold. Texts and
// concerns that fail are dropped one by one; only a malformed or out-of-bounds answer is
// refused as a whole (ai.invalid_response).

#include <set>
#include <string>
#include <string_view>

#include "core/ai/ai_error.h"
#include "core/ai/answer_document.h"
#include "core/ai/case_document.h"
#include "core/ai/placeholder.h"

namespace velk::ai {

inline constexpr size_t kMaxAnswerBytes = 32'768;
inline constexpr size_t kMaxAnswerListItems = 8;
inline constexpr size_t kMaxAnswerTextChars = 512;
inline constexpr size_t kMaxEvidenceRefs = 20;

// Whether one text of an answer is kept. A kept text is replaced by its restored form (the
// placeholders the table holds put back); a dropped text is left as it was. Dropped: an empty
// text, more than 512 scalar values, a control character other than tab and line feed
// (U+007F to U+009F included), any of "http:", "https:", "www.", "javascript:", "](", "```",
// "&#", "&lt;" in its full lower-cased form, a placeholder not in `aliases`, a "<" directly
// followed by a letter, "!", "/" or "?", or a restored form over 4,096 bytes.
bool ai_response_check_text(std::string& text, const std::set<std::string>& aliases,
                            const Originals& restore);

// The answer text read, bounded and filtered against the case; `restore` empty keeps the
// placeholders (the redacted form). A suspicious verdict without a remaining concern becomes
// unknown with confidence 0.
AiResult<Assessment> ai_response_parse_assessment(std::string_view text, const Payload& payload,
                                                  const Originals& restore);

}  // namespace velk::ai
