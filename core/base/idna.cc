/*
 * Converts a UTF-8 domain name to ASCII through ICU and folds the different kinds of failure into
 * an empty optional. The converter is made on first use and shared by later calls, while the
 * output string and error record belong to each call. ICU reports through two channels, a status
 * for the call and error bits for the name, and both must be checked before the output is used.
 */
#include "core/base/idna.h"

#include <unicode/bytestream.h>
#include <unicode/idna.h>
#include <unicode/stringpiece.h>
#include <unicode/uidna.h>

#include <cstdint>
#include <limits>

namespace velk {
namespace {

// The errors each caller decides with its own rule.
constexpr uint32_t kErrorsLeftToCallers =
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4 |
    UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_EMPTY_LABEL;

// One converter for the process: ICU's UTS #46 object is immutable and thread-safe once made.
const icu::IDNA* uts46() {
  static const icu::IDNA* const idna = []() -> const icu::IDNA* {
    UErrorCode status = U_ZERO_ERROR;
    icu::IDNA* made = icu::IDNA::createUTS46Instance(
        UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ, status);
    // A failed creation is stored as nullptr and not tried again, so every later conversion in the
    // process returns nothing.
    if (U_FAILURE(status)) {
      delete made;
      return nullptr;
    }
    return made;
  }();
  return idna;
}

}  // namespace

std::optional<std::string> uts46_to_ascii(std::string_view name) {
  // StringPiece takes an int32_t length, so a longer size must be refused before the cast below.
  if (name.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return std::nullopt;
  const icu::IDNA* idna = uts46();
  if (idna == nullptr) return std::nullopt;
  std::string out;
  icu::StringByteSink<std::string> sink(&out);
  icu::IDNAInfo info;
  UErrorCode status = U_ZERO_ERROR;
  idna->nameToASCII_UTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())), sink,
                         info, status);
  if (U_FAILURE(status)) return std::nullopt;
  // Masking out the callers' bits lets "-lead.example" and "a..b" through; a bidi or Punycode
  // error leaves a bit set and refuses the name.
  if ((info.getErrors() & ~kErrorsLeftToCallers) != 0) return std::nullopt;
  return out;
}

}  // namespace velk
