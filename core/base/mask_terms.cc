/*
 * Lower-cases the text once, then looks for each stored term in it and stops at the first one
 * found; the terms are compared exactly as they are stored.
 */
#include "core/base/mask_terms.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <cstdint>
#include <limits>

#include "core/base/ascii.h"

namespace velk {

std::string full_lower_case(std::string_view text) {
  bool ascii = true;
  for (unsigned char c : text) {
    if (c >= 0x80) {
      ascii = false;
      break;
    }
  }
  // The size test also guards the narrowing cast below: a length above 2147483647 would not fit
  // the int32_t that ICU takes.
  if (ascii || text.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
    return ascii_lowered(text);
  }
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  unicode.toLower(icu::Locale::getRoot());
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

bool matches_mask_term(const MaskTerms& terms, std::string_view text) {
  if (terms.empty()) return false;
  const std::string lowered = full_lower_case(text);
  for (const std::string& term : terms) {
    if (lowered.find(term) != std::string::npos) return true;
  }
  return false;
}

}  // namespace velk
