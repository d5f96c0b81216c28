/*
 * Reads a model's answer into an Assessment and filters it against the case it was asked about.
 * ai_response_parse_assessment first refuses an answer that is too large, malformed or out of
 * bounds, then collects the placeholders and evidence ids of the payload and tests the lists
 * against them. Free texts go through ai_response_check_text, which checks the redacted text and
 * only then puts the originals back. The verdict is settled last, because it depends on which
 * concerns are left.
 */
#include "core/ai/answer_check.h"

#include <unicode/utf8.h>

#include <array>
#include <cmath>

#include "core/ai/unicode_text.h"

namespace velk::ai {
namespace {

// Written in lower case because they are searched in the lower-cased text: "HtTpS:x" becomes
// "https:x" and matches.
constexpr std::array<std::string_view, 8> kRefusedFragments = {
    "http:", "https:", "www.", "javascript:", "](", "```", "&#", "&lt;"};

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Scalar count at most 512 and no control character but tab and line feed; false also for
// invalid UTF-8.
bool length_and_controls_ok(std::string_view text) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  size_t count = 0;
  while (i < length) {
    UChar32 c = 0;
    // Moves i past one whole scalar value and gives a negative c for malformed bytes, so the count
    // below is of scalars, not bytes.
    U8_NEXT(s, i, length, c);
    if (c < 0) return false;
    if (++count > kMaxAnswerTextChars) return false;
    if ((c < 0x20 && c != '\t' && c != '\n') || (c >= 0x7f && c <= 0x9f)) return false;
  }
  return true;
}

bool angle_brackets_ok(std::string_view text, const std::set<std::string>& aliases) {
  size_t i = 0;
  while (true) {
    const size_t open = text.find('<', i);
    if (open == std::string_view::npos) return true;
    const size_t close = text.find('>', open + 1);
    if (close != std::string_view::npos) {
      const std::string_view candidate = text.substr(open, close - open + 1);
      // A known placeholder is the one case where "<" may be followed by a letter, so it is tested
      // before the markup rule.
      if (pseudonym_parse_placeholder(candidate)) {
        if (aliases.find(std::string(candidate)) == aliases.end()) return false;
        i = close + 1;
        continue;
      }
    }
    if (open + 1 < text.size()) {
      const char next = text[open + 1];
      if (is_ascii_letter(next) || next == '!' || next == '/' || next == '?') return false;
    }
    // Goes on just behind this "<", not behind the next ">": in "3 <4 and <APP_1>" the first
    // candidate runs to the end of the text, and the placeholder inside it is found on the next
    // round.
    i = open + 1;
  }
}

bool evidence_ok(const std::vector<std::string>& refs, const std::set<std::string_view>& ids) {
  if (refs.empty() || refs.size() > kMaxEvidenceRefs) return false;
  for (const std::string& ref : refs) {
    // Ids match exactly, and a repeated id counts each time towards the limit.
    if (ids.find(ref) == ids.end()) return false;
  }
  return true;
}

void filter_texts(std::vector<std::string>& texts, const std::set<std::string>& aliases,
                  const Originals& restore) {
  std::vector<std::string> kept;
  kept.reserve(texts.size());
  for (std::string& text : texts) {
    if (ai_response_check_text(text, aliases, restore)) kept.push_back(std::move(text));
  }
  texts = std::move(kept);
}

}  // namespace

bool ai_response_check_text(std::string& text, const std::set<std::string>& aliases,
                            const Originals& restore) {
  if (text.empty()) return false;
  if (!length_and_controls_ok(text)) return false;
  const std::optional<std::string> lower = lower_case_full(text);
  if (!lower) return false;
  for (std::string_view fragment : kRefusedFragments) {
    if (lower->find(fragment) != std::string::npos) return false;
  }
  // Uses the text as written, since aliases match only in their exact case.
  if (!angle_brackets_ok(text, aliases)) return false;
  AiResult<std::string> restored = pseudonym_restore_placeholders(restore, text);
  if (!restored) return false;
  text = std::move(restored).value();
  return true;
}

AiResult<Assessment> ai_response_parse_assessment(std::string_view text, const Payload& payload,
                                                  const Originals& restore) {
  if (text.size() > kMaxAnswerBytes) return AiErrorCode::kInvalidResponse;
  Result<Assessment> read = ai_wire_assessment_parse(text);
  if (!read) return AiErrorCode::kInvalidResponse;
  Assessment assessment = std::move(read).value();
  const float confidence = assessment.confidence;
  if (!std::isfinite(confidence) || !(confidence >= 0.0f && confidence <= 1.0f)) {
    return AiErrorCode::kInvalidResponse;
  }
  // Counted before filtering, so nine items are refused even if some of them would be dropped.
  if (assessment.benign_explanations.size() > kMaxAnswerListItems ||
      assessment.concerns.size() > kMaxAnswerListItems ||
      assessment.verification_steps.size() > kMaxAnswerListItems) {
    return AiErrorCode::kInvalidResponse;
  }

  const std::set<std::string> aliases = ai_wire_collect_placeholders(payload);
  // Holds views into the payload's own strings, so it must not outlive the payload.
  std::set<std::string_view> evidence_ids;
  for (const Event& event : payload.events) evidence_ids.insert(event.id);
  for (const Finding& finding : payload.findings) evidence_ids.insert(finding.id);

  filter_texts(assessment.benign_explanations, aliases, restore);
  filter_texts(assessment.verification_steps, aliases, restore);
  std::vector<Concern> concerns;
  for (Concern& concern : assessment.concerns) {
    // The evidence decides first; a concern without valid evidence is not read further.
    if (!evidence_ok(concern.evidence_refs, evidence_ids)) continue;
    if (!ai_response_check_text(concern.text, aliases, restore)) continue;
    concerns.push_back(std::move(concern));
  }
  assessment.concerns = std::move(concerns);
  // Runs after filtering, so a list emptied by dropped concerns counts like one that came empty.
  if (assessment.verdict == Verdict::kSuspicious && assessment.concerns.empty()) {
    assessment.verdict = Verdict::kUnknown;
    assessment.confidence = 0;
  }
  return assessment;
}

}  // namespace velk::ai
