/*
 * Decides whether Windows package identifiers are well formed, answering only yes or no and
 * leaving its input unchanged. The parse function splits the user model id at the first "!",
 * validates the package family name, compares the family part with it, and then decodes the rest
 * as UTF-8 to count UTF-16 units. That order matters: the closing length sum may use the family
 * part's byte count only because the part has matched a validated name.
 */
#include "core/risk/windows_app_id.h"

#include <unicode/utf8.h>

#include <climits>
#include <cstdint>
#include <optional>

#include "core/base/ascii.h"
#include "core/risk/text_rules.h"

namespace velk::risk {
namespace {

constexpr size_t kMinNameBytes = 3;
constexpr size_t kMaxNameBytes = 50;
constexpr size_t kPublisherIdLength = 13;
constexpr size_t kMaxApplicationIdUnits = 64;
// Equals the longest parts together: a family name of 50 + 1 + 13 = 64, one "!", and an
// application id of 64.
constexpr size_t kMaxUserModelIdUnits = 129;

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool is_name_character(char c) {
  return is_ascii_letter(c) || is_ascii_digit(c) || c == '-' || c == '.';
}

bool is_publisher_id_character(char c) {
  if (is_ascii_digit(c)) return true;
  if (!is_ascii_letter(c)) return false;
  // Lower-casing first lets one list of four excluded letters cover both cases.
  const char lower = ascii_lower(c);
  return lower != 'i' && lower != 'l' && lower != 'o' && lower != 'u';
}

// UTF-16 length of a UTF-8 text, or nothing when the text is not valid UTF-8. When
// `application_id` is set, every character is also checked against the application-id rules.
std::optional<size_t> utf16_length(std::string_view text, bool application_id) {
  // The decoding loop indexes with int32_t, so a longer size would not survive the cast below.
  if (text.size() > INT32_MAX) return std::nullopt;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t length = static_cast<int32_t>(text.size());
  size_t units = 0;
  int32_t offset = 0;
  while (offset < length) {
    UChar32 c;
    U8_NEXT(bytes, offset, length, c);
    // U8_NEXT moves offset past the sequence it read and yields a negative value when that
    // sequence is ill-formed.
    if (c < 0) return std::nullopt;
    if (application_id) {
      if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return std::nullopt;
      if (c == '!' || is_unicode_white_space(static_cast<uint32_t>(c))) return std::nullopt;
    }
    // A character above U+FFFF takes a surrogate pair in UTF-16: U+1F600 adds 2, "é" adds 1.
    units += c > 0xFFFF ? 2 : 1;
  }
  return units;
}

}  // namespace

bool windows_app_id_validate(std::string_view package_family_name) {
  // Splitting at the first "_" leaves any later one in the publisher id, whose character check
  // does not accept it.
  const size_t separator = package_family_name.find('_');
  if (separator == std::string_view::npos) return false;
  const std::string_view name = package_family_name.substr(0, separator);
  const std::string_view publisher_id = package_family_name.substr(separator + 1);
  if (name.size() < kMinNameBytes || name.size() > kMaxNameBytes) return false;
  for (char c : name) {
    if (!is_name_character(c)) return false;
  }
  // Every accepted character is one byte, so a byte count is the character count.
  if (publisher_id.size() != kPublisherIdLength) return false;
  for (char c : publisher_id) {
    if (!is_publisher_id_character(c)) return false;
  }
  return true;
}

bool windows_app_id_parse(std::string_view package_family_name,
                          std::string_view app_user_model_id) {
  const size_t separator = app_user_model_id.find('!');
  if (separator == std::string_view::npos) return false;
  if (!windows_app_id_validate(package_family_name)) return false;

  const std::string_view family_part = app_user_model_id.substr(0, separator);
  // Letter case never changes an ASCII text's length, so unequal sizes already rule out a match.
  if (family_part.size() != package_family_name.size()) return false;
  if (!ascii_equal_ignoring_case(family_part, package_family_name)) return false;

  const std::optional<size_t> application_units =
      utf16_length(app_user_model_id.substr(separator + 1), /*application_id=*/true);
  if (!application_units || *application_units < 1 || *application_units > kMaxApplicationIdUnits) {
    return false;
  }
  // The family part equals a validated family name, so it is ASCII: one unit per byte.
  return family_part.size() + 1 + *application_units <= kMaxUserModelIdUnits;
}

}  // namespace velk::risk
