#pragma once

// Texts the screens share: locale-grouped counts and the case-insensitive "contains" test
// of the search fields.

#include <QLocale>
#include <QString>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velk::app::screens {

// A whole number with the digit grouping of the interface language's locale ("12,345").
std::string groupedInteger(int64_t value);
// A count with the digit grouping of `locale`, the one form for every count a screen shows
// beside others of its kind.
std::string groupedInteger(uint64_t value, const QLocale& locale);

// A search text prepared once and tested against many fields. An empty text matches
// everything; blanks are kept and searched for literally.
class SearchText {
 public:
  explicit SearchText(std::string_view text);
  bool empty() const { return needle_.isEmpty(); }
  // Whether the field contains the text, ignoring letter case (not diacritics or width);
  // canonically equivalent texts are the same text ("Café" with a combining accent finds
  // "Café").
  bool foundIn(std::string_view field) const;
  bool foundIn(const std::string& field) const { return foundIn(std::string_view(field)); }
  bool foundIn(const std::optional<std::string>& field) const {
    return field.has_value() && foundIn(*field);
  }

 private:
  QString needle_;
};

}  // namespace velk::app::screens
