#include "core/ai/case_catalog.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <climits>
#include <cstdint>
#include <string>

namespace velk::ai {

namespace {

std::string lower_case(std::string_view text) {
  // Texts beyond ICU's 32-bit lengths are folded byte-wise; no such text reaches a case.
  bool ascii = text.size() <= static_cast<size_t>(INT32_MAX);
  for (unsigned char c : text) {
    if (c >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  // Full Unicode lower-casing for names that carry non-ASCII letters.
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  unicode.toLower(icu::Locale::getRoot());
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

}  // namespace

bool matches_mask_term(const MaskTerms& terms, std::string_view text) {
  if (terms.empty()) return false;
  const std::string lowered = lower_case(text);
  for (const std::string& term : terms) {
    // Equality and a ".term" ending are both containment; one search covers all three.
    if (lowered.find(term) != std::string::npos) return true;
  }
  return false;
}

}  // namespace velk::ai
